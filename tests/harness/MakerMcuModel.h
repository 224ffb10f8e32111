// The MCU of the maker's QAPU boards as an I2C chip: a byte register map behind a 16-bit register
// pointer, and a window onto the AP1302. One object may sit on an I2cBusModel and behind a
// MakerXuModel's tunnel at once, so both paths see the same registers.
//
// Registers the library shares across its parts (values big-endian), with test-side setters:
//   0x3000  4 bytes   firmware version: year, month, revision, build
//   0x3006  2 bytes   check state (high byte), check setup (low byte)
//   0x3008  2 bytes   sensor chip ID
//   0x300A  2 bytes   sensor customer ID
//   0x3020  2 bytes   MCU type in the second byte (0 TI, 1 NXP)
//   0x3100/0x3102/0x3104  width, height, pixel format (low byte)
//   0x3108  2 bytes   throughput
//   0x312A  4 bytes   current exposure (0x312A upper half, 0x312C lower half)
//   0x312E  2 bytes   current gain in the second byte
//   0x3176  1 byte    work mode: non-zero working, zero standby
//   0x4000  boot-data header (version 3), on-sensor profile at 0x4100
//
// AP1302 window: a write message whose 4-byte register address is 0xF000xxxx goes to AP1302
// register xxxx (with the 16-bit values that follow, if any); the next read message reads there.
// A message that starts in the window region (first byte 0xF0) with a shorter address, or with a
// second address byte other than 0x00, is not acknowledged (EREMOTEIO), nor is any window access
// without an AP1302 behind it.
#pragma once

#include "harness/RegisterChip.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kvtest {

class MakerMcuModel : public RegisterChip {
public:
    static constexpr std::uint32_t kFirmwareVersion = 0x3000;
    static constexpr std::uint32_t kCheckState = 0x3006;
    static constexpr std::uint32_t kSensorChipId = 0x3008;
    static constexpr std::uint32_t kSensorCustomId = 0x300A;
    static constexpr std::uint32_t kMcuType = 0x3020;
    static constexpr std::uint32_t kWidth = 0x3100;
    static constexpr std::uint32_t kHeight = 0x3102;
    static constexpr std::uint32_t kPixelFormat = 0x3104;
    static constexpr std::uint32_t kThroughput = 0x3108;
    static constexpr std::uint32_t kCurrentExposure = 0x312A;
    static constexpr std::uint32_t kCurrentGain = 0x312E;
    static constexpr std::uint32_t kWorkMode = 0x3176;
    static constexpr std::uint32_t kBootDataHeader = 0x4000;

    explicit MakerMcuModel(std::shared_ptr<I2cChip> ap1302 = nullptr);

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;
    void stop() override;

    // Test side: writes a 16-bit value big-endian at `address` (two registers).
    void setWord(std::uint32_t address, std::uint16_t value);
    std::uint16_t word(std::uint32_t address) const;

    void setFirmwareVersion(const std::array<std::uint8_t, 4>& version);
    void setCheckState(std::uint8_t state, std::uint8_t setup);
    void setSensorChipId(std::uint16_t id);
    void setSensorCustomId(std::uint16_t id);
    void setMcuType(std::uint8_t type);
    void setSensorFormat(std::uint16_t width, std::uint16_t height, std::uint8_t pixelFormat);
    void setThroughput(std::uint16_t throughput);
    void setCurrentExposure(std::uint32_t exposure);
    void setCurrentGain(std::uint8_t gain);
    void setWorkMode(bool working);
    void setBootDataHeader(const Bytes& header);

private:
    std::shared_ptr<I2cChip> ap1302_;
    std::mutex modeMutex_;
    bool forwarding_ = false;
};

}  // namespace kvtest
