// A failed MCU query reads as unknown: whatever the caller's holders held before (here what a
// running TI MCU reads as), a camera without a board MCU, a null camera and a board the I2C road
// cannot reach leave KvMcuState::Unknown and KV_MCU_UNKNOWN, never a state or kind of a real MCU.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestCameras.h"
#include "KaveloSDK.h"
#include "harness/TestbedTest.h"

namespace {

using apitest::BareCamera;
using apitest::BareMakerCamera;
using apitest::Record;

class McuQueryFailure : public kvtest::TestbedTest {};

struct NoMcuCase {
    const char* what;
    std::shared_ptr<KvCamera> camera;
};

std::vector<NoMcuCase> CamerasWithoutABoardMcu()
{
    return {
        {"null camera", nullptr},
        {"camera of another class", std::make_shared<BareCamera>(Record(INTERFACE_USB, KVCAM_PRODUCT_TYPE_NONE_CAMERA, "Bare"))},
        {"maker USB camera without a board MCU",
         std::make_shared<BareMakerCamera>(Record(INTERFACE_USB, KVCAM_PRODUCT_TYPE_QAPO, "QAPO-X"))},
        {"maker MIPI camera of a product without a board MCU",
         std::make_shared<BareMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_OV5640, "OV5640-X"))},
    };
}

TEST_F(McuQueryFailure, CameraWithoutABoardMcuReadsUnknown)
{
    for (const NoMcuCase& c : CamerasWithoutABoardMcu()) {
        SCOPED_TRACE(c.what);
        KvMcuState state = KvMcuState::Running;
        KV_MCU_TYPE type = KV_MCU_TI;
        EXPECT_EQ(KvGetMCUState(c.camera, state, type), -1);
        EXPECT_EQ(state, KvMcuState::Unknown);
        EXPECT_EQ(type, KV_MCU_UNKNOWN);

        KV_MCU_TYPE kind = KV_MCU_NXP;
        EXPECT_EQ(KvGetMCUType(c.camera, kind), -1);
        EXPECT_EQ(kind, KV_MCU_UNKNOWN);
    }
}

TEST_F(McuQueryFailure, BoardTheI2cRoadCannotReachReadsUnknown)
{
    for (const std::string subdev : {"/nonexistent/v4l-subdev0", "/dev/null"}) {
        SCOPED_TRACE(subdev);
        KvMcuState state = KvMcuState::Running;
        KV_MCU_TYPE type = KV_MCU_TI;
        EXPECT_EQ(KvGetMCUStateByI2C(1, subdev, 0x48, state, type), -1);
        EXPECT_EQ(state, KvMcuState::Unknown);
        EXPECT_EQ(type, KV_MCU_UNKNOWN);
    }
}

// The values stored before Unknown was added keep their numbers.
TEST_F(McuQueryFailure, EarlierValuesKeepTheirNumbers)
{
    EXPECT_EQ(static_cast<int>(KvMcuState::Running), 0);
    EXPECT_EQ(static_cast<int>(KvMcuState::NoAnswer), 4);
    EXPECT_EQ(static_cast<int>(KvMcuState::Unknown), 5);
    EXPECT_EQ(KV_MCU_OTHER, 2);
    EXPECT_EQ(KV_MCU_UNKNOWN, 3);
}

}  // namespace
