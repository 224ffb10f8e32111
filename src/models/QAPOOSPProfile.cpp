/*
 * Finds the QAPO profile in the boot-data EEPROM from the version-3 header and reads it bank by
 * bank. The image read and the flag read both pass the open-camera and header-version checks
 * first. Each then takes the address from ProfileAddress and reads through ReadEeprom; the flag is
 * the image's first byte. The checksum and the JSON rendering come from the base class.
 */
#include "models/QAPOOSPProfile.h"

#include <algorithm>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"

QAPOOSPProfile::QAPOOSPProfile(KvKaveloCamera* camera) : OSPProfile(camera) {}

QAPOOSPProfile::~QAPOOSPProfile() = default;

bool QAPOOSPProfile::ProfileAddress(const char* function, uint32_t& address) const
{
    std::unique_ptr<KvHeaderV3> header = std::make_unique<KvHeaderV3>();
    // A call that reports success but leaves the slot empty also counts as a failure.
    if (m_camera->GetBootdataHeaderV3(header) != 0 || !header) {
        KvLogger::error("[{}][{}] Get bootdata header fail", function, __LINE__);
        return false;
    }
    const uint16_t contentOffset = header->contentOffset;
    const uint32_t contentLen = header->contentLen;
    // The sum is taken in 64 bits so a large contentLen cannot wrap; the image must end at or
    // before 0x20000, so 0x20000 minus the image size is the last start accepted.
    const uint64_t start = static_cast<uint64_t>(contentOffset) + contentLen;
    // A header whose content runs past the memory names no profile the camera could hold.
    if (start + sizeof(KvSensorProfile) > kEepromSize) {
        KvLogger::error("[{}][{}] Profile address 0x{:X} lies beyond the boot-data EEPROM", function, __LINE__, start);
        return false;
    }
    address = static_cast<uint32_t>(start);
    return true;
}

int QAPOOSPProfile::ReadEeprom(uint32_t address, uint16_t length, uint8_t* buffer) const
{
    const uint8_t lowerBank = m_camera->GetBootDataDeviceAddress();
    while (length > 0) {
        const bool upper = address >= kBankSize;
        const uint32_t offset = address % kBankSize;
        // Each pass reads up to the end of the current bank: address 0xFFF0 with 80 bytes reads 16
        // at offset 0xFFF0 of the lower device, then 64 at offset 0 of the next; a zero length
        // makes no transfer and returns 0.
        const uint16_t part = static_cast<uint16_t>(std::min<uint32_t>(length, kBankSize - offset));
        const uint8_t device = static_cast<uint8_t>(lowerBank + (upper ? 1 : 0));
        if (m_camera->GenericI2CRead(device, 2, offset, part, buffer) != 0)
            return -1;
        address += part;
        buffer += part;
        length = static_cast<uint16_t>(length - part);
    }
    return 0;
}

int QAPOOSPProfile::GetOSPProfilePrivate(std::unique_ptr<KvSensorProfile>& profile)
{
    if (!CameraIsOpen("GetOSPProfilePrivate") || !HasHeaderV3("GetOSPProfilePrivate"))
        return -1;
    uint32_t address = 0;
    if (!ProfileAddress("GetOSPProfilePrivate", address))
        return -1;
    auto image = std::make_unique<KvSensorProfile>();
    if (ReadEeprom(address, sizeof(KvSensorProfile), reinterpret_cast<uint8_t*>(image.get())) != 0) {
        KvLogger::error("[{}][{}] Get profile check Failed", "GetOSPProfilePrivate", __LINE__);
        return -1;
    }
    const uint32_t sum = ProfileSum(*image);
    const uint16_t stored = image->checksum;
    // A mismatch is only logged; the image still goes into the slot and the call returns 0.
    if (sum != stored)
        KvLogger::warn("[{}] [{}] profile checksum mismatch, [0x{:04X} <-> 0x{:04X}", "GetOSPProfilePrivate", __LINE__,
                       sum, stored);
    profile = std::move(image);
    return 0;
}

int QAPOOSPProfile::GetOSPProfileConfig(std::string& text) { return RenderConfig(text, Family::QAPO); }

int QAPOOSPProfile::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag)
{
    if (!CameraIsOpen("GetOSPProfileFlag") || !HasHeaderV3("GetOSPProfileFlag"))
        return -1;
    uint32_t address = 0;
    if (!ProfileAddress("GetOSPProfileFlag", address))
        return -1;
    uint8_t value = 0;
    // The flag is the image's first byte, read alone.
    if (ReadEeprom(address, 1, &value) != 0) {
        KvLogger::error("[{}][{}] Check Profile Fail!", "GetOSPProfileFlag", __LINE__);
        return -1;
    }
    flag = static_cast<KV_OSP_PROFILE_FLAG>(value);
    return 0;
}
