// The IMU's self-test: the readings of both sensors with the self-test off, with it positive and
// with it negative (KvEnableIMUSelfTestMode, then KvGetIMUSelfTestData), and the verdict: every
// axis moves, positive and negative alike, by an amount inside its sensor's limits. The self-test
// is switched off again afterwards, however the test ends.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

struct ImuSelfTestLimits {
    // How far each axis must move, in milli-g and degrees per second.
    float accMinimum = 50;
    float accMaximum = 1700;
    float gyrMinimum = 150;
    float gyrMaximum = 700;
};

struct ImuAxisCheck {
    std::string axis;  // "acc_x" ... "gyr_z"
    float positiveChange = 0;  // positive reading minus the normal one
    float negativeChange = 0;  // negative reading minus the normal one
    float minimum = 0;
    float maximum = 0;
    bool pass = false;
};

class ImuSelfTest {
public:
    static constexpr std::array<const char*, 6> kAxes = {"acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z"};

    ImuSelfTest(std::shared_ptr<KvCamera> camera, std::string cameraName)
        : camera_(std::move(camera)), cameraName_(std::move(cameraName))
    {
    }

    // Takes the three readings; stops early (false) when SIGINT or SIGTERM came. Throws
    // CommandError (kExitFailed) when the library fails.
    bool run();
    // The checks of every axis against `limits`, in kAxes order.
    std::vector<ImuAxisCheck> judge(const ImuSelfTestLimits& limits) const;

    const IMUSelfTest& normal() const { return normal_; }
    const IMUSelfTest& positive() const { return positive_; }
    const IMUSelfTest& negative() const { return negative_; }

    // The six values of a reading, in kAxes order.
    static std::array<float, 6> Values(const IMUSelfTest& reading);

private:
    IMUSelfTest read(KV_IMU_SELF_TEST_MODE mode, const char* name);

    std::shared_ptr<KvCamera> camera_;
    std::string cameraName_;
    IMUSelfTest normal_;
    IMUSelfTest positive_;
    IMUSelfTest negative_;
};

}  // namespace kavelo
