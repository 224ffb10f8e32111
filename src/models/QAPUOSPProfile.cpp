/*
 * Reads the QAPU profile from register kProfileRegister of the boot-data device, either the whole
 * image or just its first byte as the flag, each in one transfer. Both reads pass the open-camera
 * and header-version checks first; rendering goes through the base class with the QAPU table.
 */
#include "models/QAPUOSPProfile.h"

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

constexpr uint32_t kFlagReadSettleUs = 100000;

}  // namespace

QAPUOSPProfile::QAPUOSPProfile(KvKaveloCamera* camera) : OSPProfile(camera) {}

QAPUOSPProfile::~QAPUOSPProfile() = default;

int QAPUOSPProfile::GetOSPProfilePrivate(std::unique_ptr<KvSensorProfile>& profile)
{
    if (!CameraIsOpen("GetOSPProfilePrivate") || !HasHeaderV3("GetOSPProfilePrivate"))
        return -1;
    auto image = std::make_unique<KvSensorProfile>();
    // The whole image comes in one I2C read, with no bank split.
    if (m_camera->GenericI2CRead(m_camera->GetBootDataDeviceAddress(), 2, kProfileRegister, sizeof(KvSensorProfile),
                                 reinterpret_cast<uint8_t*>(image.get())) != 0) {
        KvLogger::error("[{}][{}] Get profile from EEPROM fail", "GetOSPProfilePrivate", __LINE__);
        return -1;
    }
    const uint32_t sum = ProfileSum(*image);
    const uint16_t stored = image->checksum;
    // A checksum mismatch only warns; the image is still handed over and 0 returned.
    if (sum != stored)
        KvLogger::warn("[{}][{}] Profile checksum mismatch, [0x{:04X}] <-> [0x{:04X}]", "GetOSPProfilePrivate",
                       __LINE__, sum, stored);
    profile = std::move(image);
    return 0;
}

int QAPUOSPProfile::GetOSPProfileConfig(std::string& text) { return RenderConfig(text, Family::QAPU); }

int QAPUOSPProfile::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag)
{
    if (!CameraIsOpen("GetOSPProfileFlag") || !HasHeaderV3("GetOSPProfileFlag"))
        return -1;
    uint8_t value = 0;
    if (m_camera->GenericI2CRead(m_camera->GetBootDataDeviceAddress(), 2, kProfileRegister, 1, &value) != 0) {
        KvLogger::error("[{}][{}] Check Profile Fail!", "GetOSPProfileFlag", __LINE__);
        return -1;
    }
    flag = static_cast<KV_OSP_PROFILE_FLAG>(value);
    // The wait happens after the flag has already been stored.
    KvSleepMicroseconds(kFlagReadSettleUs);
    return 0;
}
