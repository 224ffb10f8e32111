// On-sensor profile of the QAPU family (the QAPU MIPI boards and the DRO USB camera): the image
// and its flag byte at MCU register 0x4100 of the camera's boot-data device.
#pragma once

#include "models/OSPProfile.h"

class QAPUOSPProfile : public OSPProfile {
public:
    static constexpr uint16_t kProfileRegister = 0x4100;

    explicit QAPUOSPProfile(KvKaveloCamera* camera);
    ~QAPUOSPProfile() override;

    int GetOSPProfilePrivate(std::unique_ptr<KvSensorProfile>& profile) override;
    int GetOSPProfileConfig(std::string& text) override;
    // Waits 100 ms after a successful read.
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override;
};
