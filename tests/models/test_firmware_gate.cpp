// The firmware gate that every camera family puts in front of features newer firmware brings, and
// a QAPU board whose MCU reports a version text that is no number: the gate refuses it as older
// instead of letting the comparison's exception reach the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ModelBoards.h"
#include "harness/LogCapture.h"
#include "models/KvFirmwareGate.h"
#include "models/KvQAPUCamera.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FirmwareGate, OpensFromTheReferenceOnAndForNothingElse)
{
    struct Case {
        const char* version;
        bool open;
    };
    for (const Case& c : {Case{"24.07.01.00", true}, Case{"24.07.01.01", true}, Case{"25.01.00.00", true},
                          Case{"24.07.00.99", false}, Case{"00.00.00.00", false}, Case{"24.07.01", false},
                          Case{"", false}, Case{"ab.cd.ef.gh", false}, Case{"24.07.01.xx", false},
                          Case{"99999999999.07.01.00", false}}) {
        EXPECT_EQ(KvFirmwareAtLeast(c.version, "24.07.01.00"), c.open) << c.version;
    }
}

// A QAPU camera whose MCU firmware version reads as the given text.
class QapuWithVersion : public KvQAPUCamera {
public:
    QapuWithVersion(cameraInfo info, std::string version) : KvQAPUCamera(std::move(info)), version(std::move(version))
    {
    }
    int GetQAPUFirmwareVersion(std::string& text) override
    {
        text = version;
        return 0;
    }

private:
    std::string version;
};

class FirmwareGateBoard : public BoardsTest {};

TEST_F(FirmwareGateBoard, QapuProfileGateRefusesAVersionThatIsNoNumber)
{
    QapuWithVersion camera(MipiRecord(), "ab.cd.ef.gh");
    OpenQuietly(camera);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    KV_OSP_PROFILE_FLAG flag = DISABLED;
    std::string json = "unchanged";
    int result = 0;
    EXPECT_NO_THROW(result = camera.GetOSPProfileFlag(flag));
    EXPECT_EQ(result, -1);
    EXPECT_NO_THROW(result = camera.GetOSPProfileConfig(json));
    EXPECT_EQ(result, -1);
    EXPECT_NO_THROW(result = camera.SetOSPProfileFlag(ENABLED));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(flag, DISABLED);
    EXPECT_EQ(json, "unchanged");
    const std::string refusal = "OSP profile only support QAPU firmware version higher than 24.07.01.00.";
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre("[GetOSPProfileFlag] " + refusal,
                                                          "[GetOSPProfileConfig] " + refusal,
                                                          "[SetOSPProfileFlag] " + refusal));
    // Refused before the profile is looked at: nothing crossed the bus, the flag is untouched.
    EXPECT_THAT(bus->messages(), IsEmpty());
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kOspFlag), 0);
}

}  // namespace
