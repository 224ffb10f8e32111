// The MCU of the maker's camera boards as an I2C chip: a byte register map behind a 16-bit register
// pointer (boot-data header at 0x4000, sensor-format registers 0x3100/0x3102/0x3104, ...), and a
// window onto the AP1302: a message that starts with the 4-byte address 0xF000xxxx goes to AP1302
// register xxxx (writes carry the 16-bit values that follow; the next read message reads there).
#pragma once

#include "harness/RegisterChip.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kvtest {

class MakerMcuModel : public RegisterChip {
public:
    explicit MakerMcuModel(std::shared_ptr<I2cChip> ap1302 = nullptr);

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;
    void stop() override;

    // Test side: writes a 16-bit value big-endian at `address` (two registers).
    void setWord(std::uint32_t address, std::uint16_t value);

private:
    std::shared_ptr<I2cChip> ap1302_;
    std::mutex modeMutex_;
    bool forwarding_ = false;
};

}  // namespace kvtest
