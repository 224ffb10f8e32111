// Runs a program on a machine with one simulated UVC camera, for a first run where no camera is
// plugged in: the camera is the test harness's (a USB camera whose capture node answers as
// uvcvideo does) and its frames come from the fake GStreamer camera source of the tests.
//
//   tests/umockdev-run <build>/tests/kavelo_simulated_camera <program> [arguments...]
//
// The program's output is passed on and its exit status returned.
#include <linux/videodev2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/CameraWorld.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/Testbed.h"
#include "harness/V4L2NodeModel.h"

namespace {

constexpr auto kProgramTimeout = std::chrono::seconds(60);

kvtest::V4L2NodeModel::Format NodeFormat(uint32_t fourcc, const char* description,
                                         std::vector<kvtest::V4L2NodeModel::Size> sizes)
{
    kvtest::V4L2NodeModel::Format format;
    format.pixelformat = fourcc;
    format.description = description;
    format.sizes = std::move(sizes);
    return format;
}

void AddCamera(kvtest::Testbed& bed)
{
    kvtest::CameraWorld world(bed);
    kvtest::UvcCamera camera;
    camera.card = "Simulated UVC Camera";
    camera.interfaceName = camera.card + "\n";
    auto node = world.addUvc(camera);
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}}));
    node->addFormat(NodeFormat(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720, {{1, 30}}}}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    // GStreamer of this process and of the program finds only the fake capture elements. Set
    // before the test bed starts its worker thread.
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);

    kvtest::Testbed bed;
    if (!bed.mocked()) {
        std::fprintf(stderr, "%s needs the umockdev preload: start it through tests/umockdev-run\n", argv[0]);
        return 2;
    }
    AddCamera(bed);

    const kvtest::ProcessResult result = bed.runProcess({argv + 1, argv + argc}, {}, kProgramTimeout);
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    if (result.timedOut)
        std::fprintf(stderr, "%s did not finish within %lld seconds\n", argv[1],
                     static_cast<long long>(kProgramTimeout.count()));
    return result.exitCode >= 0 ? result.exitCode : 1;
}
