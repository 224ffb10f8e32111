// A GMSL2 deserializer as a RegisterChip (16-bit register addresses), on an I2cBusModel or behind
// MakerXuModel's tunnel, in one of four models that differ in ID and link count:
//
//   model       ID    links  lock (bit 3)                   error counters        TX amplitude
//   MAX9296A    0x94  A, B   A 0x0013, B 0x5009             A 0x0022, B 0x0023    0x1495 + 0x100 * link
//   MAX96716A   0xBE  A, B   as MAX9296A                    as MAX9296A
//   MAX96714    0xC9  A      A 0x0013                       A 0x0022
//   MAX96724    0xA2  A..D   A 0x001A, B..D 0x000A..0x000C  A..D 0x0035..0x0038
//
// Each link may be connected to a GmslLink (connect()). Its lock bit is set while the serializer's
// forward amplitude is at or above the link's lock floor (never on an unconnected link; the other
// bits of the register keep what is stored). Its error counter is read and cleared; while the
// forward amplitude is below the link's error floor every read finds at least one new error
// (set(counter, n) leaves n errors for the next read). Its TX amplitude register drives the
// reverse channel: bit 7 set sends (bits 0..5) * 10 mV, bit 7 clear the automatic 250 mV.
// 0x000D answers the device ID; every other register stores what is written.
#pragma once

#include "harness/GmslLink.h"
#include "harness/RegisterChip.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kvtest {

class GmslDeserializerModel : public RegisterChip {
public:
    enum class Model { MAX9296A, MAX96716A, MAX96714, MAX96724 };

    explicit GmslDeserializerModel(Model model);

    void connect(int link, std::shared_ptr<GmslLink> cable);
    static std::uint8_t deviceId(Model model);
    static std::string name(Model model);
    // Registers of one link of this model: lock, error counter, TX amplitude.
    std::uint16_t lockRegister(int link) const;
    std::uint16_t errorRegister(int link) const;
    static std::uint16_t txAmplitudeRegister(int link);
    int linkCount() const;

protected:
    std::uint8_t registerRead(std::uint32_t address) override;
    void registerWritten(std::uint32_t address, std::uint8_t value) override;

private:
    // The link whose register of the given kind sits at `address`, or -1.
    int linkOfLock(std::uint32_t address) const;
    int linkOfErrors(std::uint32_t address) const;
    int linkOfTxAmplitude(std::uint32_t address) const;
    std::shared_ptr<GmslLink> cable(int link) const;

    Model model_;
    mutable std::recursive_mutex cablesMutex_;
    std::map<int, std::shared_ptr<GmslLink>> cables_;
};

}  // namespace kvtest
