// The MAX96717 GMSL2 serializer as a RegisterChip (16-bit register addresses), on an I2cBusModel
// or behind MakerXuModel's tunnel, transmitting on a GmslLink:
//   0x000D       device ID 0xBF
//   0x14C8       forward TX amplitude code; the wire carries code * 5.35 - 174.5 mV (rounded)
//                (power-on code 0x6D, 409 mV)
//   0x0022       reverse-channel error counter: read and cleared; while the deserializer's signal
//                is below the link's reverse error floor every read finds at least one new error
// Every other register stores what is written (adaptation, FFE, replica and EOM controls).
// set(0x0022, n) leaves n errors for the next read.
#pragma once

#include "harness/GmslLink.h"
#include "harness/RegisterChip.h"

#include <memory>

namespace kvtest {

class Max96717Model : public RegisterChip {
public:
    static constexpr std::uint8_t kDeviceId = 0xBF;
    static constexpr std::uint16_t kIdRegister = 0x000D;
    static constexpr std::uint16_t kTxAmplitude = 0x14C8;
    static constexpr std::uint16_t kErrorCount = 0x0022;
    static constexpr std::uint8_t kPowerOnAmplitudeCode = 0x6D;

    explicit Max96717Model(std::shared_ptr<GmslLink> link);

    // The amplitude in mV a TX amplitude code stands for on the wire.
    static int amplitudeOfCode(std::uint8_t code);

protected:
    std::uint8_t registerRead(std::uint32_t address) override;
    void registerWritten(std::uint32_t address, std::uint8_t value) override;

private:
    std::shared_ptr<GmslLink> link_;
};

}  // namespace kvtest
