// The on-sensor profile of a maker camera: the 80-byte image of its start-up settings and the flag
// byte that tells the camera firmware whether to use it. Writing the flag is the same for every
// family; reading the flag and the image is family business (QAPUOSPProfile, QAPOOSPProfile).
// The object belongs to its camera and reaches it only through the camera's boot-data header,
// generic I2C and control channel; every operation needs an open camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KvTypes.h"
#include "models/KvSensorProfile.h"

class KvKaveloCamera;

class OSPProfile {
public:
    // MCU register whose first byte takes the flag on MIPI boards.
    static constexpr uint16_t kFlagRegister = 0x3178;
    // Extension-unit selector of the flag on USB bridges.
    static constexpr uint8_t kFlagSelector = 7;

    // Bound to its camera (not owned); touches no device.
    explicit OSPProfile(KvKaveloCamera* camera);
    virtual ~OSPProfile();
    OSPProfile(const OSPProfile&) = delete;
    OSPProfile& operator=(const OSPProfile&) = delete;

    // Reads the profile image into a new record placed in the slot; the slot is untouched on -1.
    virtual int GetOSPProfilePrivate(std::unique_ptr<KvSensorProfile>& profile) = 0;
    // Renders the stored profile as compact JSON text; the text is untouched on -1.
    virtual int GetOSPProfileConfig(std::string& text) = 0;
    // The flag byte as the camera holds it, unchecked.
    virtual int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) = 0;

    // Header version 3 or newer, then the MIPI or the USB write.
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag);
    // Read-modify-write of the first byte of MCU register 0x3178.
    int SetOSPProfileFlagMIPI(KV_OSP_PROFILE_FLAG flag);
    // One SET_CUR of the flag's low byte on extension-unit selector 7.
    int SetOSPProfileFlagUVC(KV_OSP_PROFILE_FLAG flag);

    // Sum of bytes 0 to 77 of the image, the value its checksum field should hold.
    static uint32_t ProfileSum(const KvSensorProfile& profile);

protected:
    // Which "ISPProfiles" layout a family renders.
    enum class Family { QAPU, QAPO };

    // False (after an error naming the function) when the camera has no control channel.
    bool CameraIsOpen(const char* function) const;
    // False (after the header error naming the function) below boot-data header version 3; an
    // unreadable version counts as 0.
    bool HasHeaderV3(const char* function) const;
    // The rendering shared by the families: the once-only YUY2 check on MIPI cameras, the image
    // read through GetOSPProfilePrivate, the JSON text.
    int RenderConfig(std::string& text, Family family);

    KvKaveloCamera* m_camera;
    bool m_yuy2 = false;
    bool m_formatListRead = false;

private:
    void CheckFormatList();
};
