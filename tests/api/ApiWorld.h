// The simulated machine of the public-interface tests: GStreamer pointed at the fake capture
// plugin before anything starts it, UVC cameras that discovery finds and that stream the fake
// camera's frames, and "udevadm" answered by a stand-in.
#pragma once

#include <linux/videodev2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "discovery/CameraWorld.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/FakeCommand.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace apitest {

constexpr uint32_t kSeed = 29;
constexpr uint16_t kWidth = 64;
constexpr uint16_t kHeight = 48;
constexpr size_t kYuyvFrameBytes = size_t{kWidth} * kHeight * 2;

// Set during static initialisation, before main and before any thread exists.
inline const bool kApiFakeGst = [] {
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;  // test listing outside CTest: nothing runs GStreamer
    kvtest::UseFakeGstPlugins();
    // Every fake camera source of this process and its children draws the same pattern. Set here,
    // before umockdev's worker thread exists: adding a variable while it runs races its getenv().
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed)).c_str(), 1);
    return true;
}();

class ApiWorldTest : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kApiFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        world = std::make_unique<kvtest::CameraWorld>(bed);
    }

    // A UVC camera on USB port `port` with capture node /dev/video<node> offering YUYV and MJPG.
    std::shared_ptr<kvtest::V4L2NodeModel> AddCamera(const std::string& port, int node, const std::string& card)
    {
        kvtest::UvcCamera camera;
        camera.port = port;
        camera.node = node;
        camera.card = card;
        auto model = world->addUvc(camera);
        model->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{kWidth, kHeight, {{1, 30}, {1, 15}}}}));
        model->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_MJPEG, {{kWidth * 2, kHeight * 2, {{1, 30}}}}));
        return model;
    }

    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::unique_ptr<kvtest::CameraWorld> world;
};

}  // namespace apitest
