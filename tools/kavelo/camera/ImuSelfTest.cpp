/*
 * Runs the IMU self-test as three steps, normal, positive and negative, and keeps the readings for
 * judge. Each step switches the mode and then reads the six values. A guard made at the start of
 * run switches the mode back to NORMAL however run ends, whether it returns or throws. judge
 * subtracts the normal reading from each excited reading per axis and passes an axis only when
 * both changes lie within its sensor's limits.
 */
#include "camera/ImuSelfTest.h"

#include <cmath>

#include "common/CommandError.h"
#include "output/LibraryReason.h"
#include "output/Output.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// Switches the self-test off when it goes, whatever ended the test.
class SelfTestOff {
public:
    explicit SelfTestOff(std::shared_ptr<KvCamera> camera) : camera_(std::move(camera)) {}
    ~SelfTestOff()
    {
        // A destructor must not throw, so a failure here can only be warned about.
        if (KvEnableIMUSelfTestMode(camera_, NORMAL) != 0)
            Output::Error("warning: cannot switch the IMU's self-test off again; run kavelo imu self-test once more");
    }
    SelfTestOff(const SelfTestOff&) = delete;
    SelfTestOff& operator=(const SelfTestOff&) = delete;

private:
    std::shared_ptr<KvCamera> camera_;
};

bool Inside(float change, float minimum, float maximum)
{
    // The sign is ignored: a change of -200 passes gyroscope limits 150 to 700 just as 200 does.
    const float size = std::fabs(change);
    return size >= minimum && size <= maximum;
}

}  // namespace

std::array<float, 6> ImuSelfTest::Values(const IMUSelfTest& reading)
{
    return {reading.accX, reading.accY, reading.accZ, reading.gyrX, reading.gyrY, reading.gyrZ};
}

IMUSelfTest ImuSelfTest::read(KV_IMU_SELF_TEST_MODE mode, const char* name)
{
    IMUSelfTest reading;
    if (KvEnableIMUSelfTestMode(camera_, mode) != 0)
        throw CommandError(kExitFailed, std::string("cannot switch the IMU's self-test to ") + name + " on camera " +
                                            cameraName_ + ": " + LibraryReason::Last());
    if (KvGetIMUSelfTestData(camera_, reading) != 0)
        throw CommandError(kExitFailed, std::string("cannot read the IMU's ") + name + " self-test values of camera " +
                                            cameraName_ + ": " + LibraryReason::Last());
    return reading;
}

bool ImuSelfTest::run()
{
    // Made before the first read, so a throw from read, or an early return, still restores NORMAL.
    SelfTestOff off(camera_);
    normal_ = read(NORMAL, "normal");
    // Checked between steps; readings not yet taken keep their default values.
    if (Signals::Interrupted())
        return false;
    positive_ = read(POSITIVE, "positive");
    if (Signals::Interrupted())
        return false;
    negative_ = read(NEGATIVE, "negative");
    return !Signals::Interrupted();
}

std::vector<ImuAxisCheck> ImuSelfTest::judge(const ImuSelfTestLimits& limits) const
{
    const auto normal = Values(normal_);
    const auto positive = Values(positive_);
    const auto negative = Values(negative_);
    std::vector<ImuAxisCheck> checks;
    for (size_t i = 0; i < kAxes.size(); ++i) {
        // The first three names of kAxes are the accelerometer's and take its limits; the rest are
        // the gyroscope's.
        const bool acc = i < 3;
        ImuAxisCheck check;
        check.axis = kAxes[i];
        check.positiveChange = positive[i] - normal[i];
        check.negativeChange = negative[i] - normal[i];
        check.minimum = acc ? limits.accMinimum : limits.gyrMinimum;
        check.maximum = acc ? limits.accMaximum : limits.gyrMaximum;
        check.pass = Inside(check.positiveChange, check.minimum, check.maximum) &&
                     Inside(check.negativeChange, check.minimum, check.maximum);
        checks.push_back(check);
    }
    return checks;
}

}  // namespace kavelo
