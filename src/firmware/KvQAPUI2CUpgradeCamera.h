// The camera object of a headless MCU upgrade: a QAPU board on a known I2C bus, reached without
// discovery. It switches the MCU's boot loader through V4L2 control 0x982900 of the sensor
// sub-device when there is one, otherwise (or when that fails) through the caller's hook command,
// run by /bin/sh with I2C_BUS set to the bus number in the command's own environment. A hook still
// running after kHookLimitUs is ended with its whole process group and counts as timed out.
#pragma once

#include <cstdint>
#include <string>

#include "camera/KvKaveloMIPICamera.h"

class KvQAPUI2CUpgradeCamera : public KvKaveloMIPICamera {
public:
    static constexpr uint32_t kBSLModeControl = 0x982900;
    // How long a hook command may run: two minutes.
    static constexpr uint64_t kHookLimitUs = 120ull * 1000000;

    KvQAPUI2CUpgradeCamera(cameraInfo info, uint8_t address, const std::string& hookCommand);
    ~KvQAPUI2CUpgradeCamera() override;

    // Always 0; the mode read from the sub-device, or 0 when there is none.
    int GetBSLMode(uint8_t& mode) override;
    // Always 0; whether the board switched shows in the boot loader's next answer.
    int SetBSLMode(uint8_t mode) override;

private:
    int RunBSLHookCommand();

    std::string hookCommand;
    uint8_t i2cBus;
};
