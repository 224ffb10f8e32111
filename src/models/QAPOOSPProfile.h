// On-sensor profile of the QAPO family (the DRA USB camera): the image lies in the boot-data
// EEPROM right behind the content its version-3 header describes, at contentOffset + contentLen.
// The EEPROM answers in two 64 KiB banks, the lower at the boot-data device address and the upper
// at the next address; a read that crosses from one bank into the other goes as two transfers.
#pragma once

#include <cstdint>

#include "models/OSPProfile.h"

class QAPOOSPProfile : public OSPProfile {
public:
    static constexpr uint32_t kBankSize = 0x10000;
    static constexpr uint32_t kEepromSize = 2 * kBankSize;

    explicit QAPOOSPProfile(KvKaveloCamera* camera);
    ~QAPOOSPProfile() override;

    int GetOSPProfilePrivate(std::unique_ptr<KvSensorProfile>& profile) override;
    int GetOSPProfileConfig(std::string& text) override;
    // No wait after the read.
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override;

private:
    // The profile's EEPROM address from the boot-data header; false after an error when the
    // header cannot be read or the whole image would not lie inside the EEPROM.
    bool ProfileAddress(const char* function, uint32_t& address) const;
    // Reads `length` bytes from EEPROM address `address` (inside the EEPROM), one transfer per bank.
    int ReadEeprom(uint32_t address, uint16_t length, uint8_t* buffer) const;
};
