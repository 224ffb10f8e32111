// Runs pytest (a child process) inside a simulated machine, so that the installed Python module
// finds its cameras there:
//   kvtest_python_launcher <world> <python> <pytest arguments...>
// Worlds: "bare" (no camera), "uvc" (a UVC camera streaming the fake plugin's frames), "maker" (the
// maker's USB camera: bridge extension unit, MCU and AP1302 behind its I2C tunnel), "mipi" (a board
// with the maker's MIPI CSI-2 camera, its MCU on an i2c-dev bus), "multi" (four UVC cameras: one
// whose name the driver cut inside a character, one whose name holds a byte that is no UTF-8, one
// offering the raw formats of 32 and 24 bits per pixel, a frame taller than wide and two formats the
// library passes through by their fourcc, and one with sizes as a stepwise and a continuous
// range). The child gets
// the fake GStreamer plugin's environment and KAVELO_WORLD; the exit status is pytest's.
// "hotplug" is the "uvc" world with cameras that come and go at the test's word: the child writes
// "plug" or "unplug" lines into the FIFO KAVELO_HOTPLUG_FIFO names; "plug" adds a UVC camera "Desk
// Camera" (serial DESK0003) at port 1-3 on the next free video node (2, 3, ...), "unplug" takes the
// one plugged last away again.
#include <linux/videodev2.h>

#include <sys/stat.h>

#include <stdexcept>

#include <chrono>
#include <fstream>
#include <thread>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/CameraWorld.h"
#include "discovery/HotplugWorld.h"
#include "discovery/MakerUsbCamera.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"
#include "harness/FakeCommand.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/Testbed.h"
#include "harness/V4L2NodeModel.h"

namespace {

// The pattern seed of every fake camera source of the child; the tests compute frames from it.
constexpr unsigned kSeed = 29;

using NodeFormat = kvtest::V4L2NodeModel::Format;

// A format whose sizes are a range, at 25 fps.
NodeFormat RangeFormat(uint32_t fourcc, uint32_t type, v4l2_frmsize_stepwise range)
{
    return NodeFormat::Ranged(fourcc, type, range, {{1, 25}});
}

// The formats the tests rely on, in this order: YUYV 64x48 at 30 and 15, YUYV 16x8, YUYV 0x0,
// BGRA (ABGR32) 32x16, MJPG 128x96 and 640x480 (the latter's buffer large enough for the module
// to recycle frame memory).
void AddFormats(kvtest::V4L2NodeModel& node)
{
    node.addFormat(NodeFormat::Of(V4L2_PIX_FMT_YUYV, {{64, 48, {{1, 30}, {1, 15}}}, {16, 8, {{1, 30}}}, {0, 0, {{1, 30}}}}));
    node.addFormat(NodeFormat::Of(V4L2_PIX_FMT_ABGR32, {{32, 16, {{1, 30}}}}));
    node.addFormat(NodeFormat::Of(V4L2_PIX_FMT_MJPEG, {{128, 96, {{1, 30}}}, {640, 480, {{1, 30}}}}));
}

// What one world keeps alive while pytest runs.
struct World {
    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::unique_ptr<kvtest::CameraWorld> cameras;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> bridge;
    std::map<std::string, std::string> env;
};

void BuildUvc(kvtest::Testbed& bed, World& world)
{
    kvtest::UvcCamera camera;
    camera.card = "HD Webcam";
    world.node = world.cameras->addUvc(camera);
    AddFormats(*world.node);
    // What "udevadm info -q path" prints for the camera's capture node: the library finds the
    // camera's USB speed (480 Mbit/s in the tree) from it.
    const std::string sysfs = kvtest::CameraWorld::interfaceDir(camera.port);
    world.udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", sysfs.substr(4) + "/video4linux/video0\n");
}

// The name of the second camera: 33 bytes, of which the card field keeps 31, the first byte of the
// last "é" being the 31st.
constexpr const char* kCutCard = "Cam\xc3\xa9ra B\xc3\xbcro frontale int\xc3\xa9gr\xc3\xa9" "e";

void BuildMulti(kvtest::Testbed& bed, World& world)
{
    auto add = [&](const std::string& port, int node, const std::string& card) {
        kvtest::UvcCamera camera;
        camera.port = port;
        camera.node = node;
        camera.card = card;
        return world.cameras->addUvc(camera);
    };
    AddFormats(*add("1-1", 0, "HD Webcam"));
    AddFormats(*add("1-2", 2, kCutCard));
    // Formats in this order: BGRX (XBGR32) 32x16, RGB24 32x16, BGR24 32x16, YUYV 16x64, then two
    // the library passes through by their fourcc: GREY 32x16 and BX24 (XRGB32) 32x16.
    auto raw = add("1-3", 4, "Raw Formats Cam");
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_XBGR32, {{32, 16, {{1, 30}}}}));
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_RGB24, {{32, 16, {{1, 30}}}}));
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_BGR24, {{32, 16, {{1, 30}}}}));
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_YUYV, {{16, 64, {{1, 30}}}}));
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_GREY, {{32, 16, {{1, 30}}}}));
    raw->addFormat(NodeFormat::Of(V4L2_PIX_FMT_XRGB32, {{32, 16, {{1, 30}}}}));
    // A driver that writes its card name in Latin-1 (sysfs, which the simulation keeps as UTF-8
    // text, holds the name without it).
    auto latin1 = add("1-4", 6, "Camera Latin-1");
    latin1->setCapability("uvcvideo", "Cam\xe9ra Latin-1", kvtest::CameraWorld::busInfo("1-4"),
                          kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kvtest::kCaptureCaps);
    AddFormats(*latin1);
    // After those, sizes as ranges: NV12 stepwise from 16x16 to 640x480 in steps of 8x4, GREY
    // continuous from 2x2 to 64x64 (a driver leaves a continuous range's step empty).
    latin1->addFormat(RangeFormat(V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_STEPWISE, {16, 640, 8, 16, 480, 4}));
    latin1->addFormat(RangeFormat(V4L2_PIX_FMT_GREY, V4L2_FRMSIZE_TYPE_CONTINUOUS, {2, 64, 0, 2, 64, 0}));
}

void BuildMaker(kvtest::Testbed& bed, World& world)
{
    kvtest::UvcCamera camera;
    camera.card = "DRO Cam";
    camera.serial = std::string("AB12345678\n");
    const kvtest::MakerUsbCamera maker = kvtest::addMakerUsbCamera(bed, *world.cameras, camera);
    world.env["KAVELOSDK_CONFIG_PATH"] = maker.configFolder;
    world.node = maker.node;
    world.bridge = maker.bridge;
    AddFormats(*world.node);
    maker.mcu->set(0x5000, kvtest::Bytes{0x12, 0x34});  // two known bytes for the register tests
    // The tool's screens: a stored profile flag of 2 and a frame counter at its top.
    maker.mcu->set(0x4100, kvtest::Bytes{2});
    maker.mcu->setFrameCount(255);
}

// An i.MX 8M Plus board with a QAPE camera (MCU on I2C bus 1) on its ISI capture pipeline, built
// as the board case builds it, with readings in the MCU's IMU block for the tool's IMU screens:
// an ISPU record of seven floats (x, y, z, w, yaw, pitch, roll as the camera stores them), a
// temperature word of 640 (25 + 640/256 = 27.5 degC) and a sensor time of 100000 ticks of 25 us
// (2.5 s), axis words for the accelerometer and gyroscope reads; the IMU's status reads ready.
void BuildMipi(kvtest::Testbed& bed, World& world)
{
    const kvtest::MipiBoardCase board = kvtest::imx8mPlusBoards().front();
    kvtest::installBoard(bed, board.board);
    kvtest::writeKernelRelease(bed, board.kernelRelease);
    kvtest::BoardBuilder builder(bed);
    const kvtest::MediaGraph media = kvtest::imx8mPlusMedia(builder);
    // One capture format, so that the camera streams (the dma-buf frame tests).
    media.videos.at("mxc_isi.0.capture")
        ->addFormat({V4L2_PIX_FMT_UYVY, "UYVY", {{64, 48, {{1, 30}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
    auto mcu = builder.mcu(1, 0x48, kvtest::bootDataHeaderV3("QAPE-AR0144", 'M'));
    builder.video("/dev/video1", 1,
                  {"vsi_v4l2", "vsi_v4l2dec", "platform:vsi_v4l2dec",
                   V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE | V4L2_CAP_STREAMING});
    builder.video("/dev/video2", 2, {"uvcvideo", "USB Camera", "usb-xhci-hcd.1.auto-1.2"});

    const float ispu[7] = {0.5f, -1.25f, 2.0f, 0.75f, -0.5f, 10.0f, 3.125f};
    kvtest::Bytes ispuBytes(sizeof(ispu));
    std::memcpy(ispuBytes.data(), ispu, sizeof(ispu));
    mcu->set(kvtest::MakerMcuModel::kImuIspu, ispuBytes);
    mcu->setLong(kvtest::MakerMcuModel::kImuTemperature, 640);
    mcu->setLong(kvtest::MakerMcuModel::kImuTime, 100000);
    // Axis words of the self-test reads: 256, -256 and 0 on each sensor.
    mcu->setImuAxes(kvtest::MakerMcuModel::kImuAccelerometer, {0x00000100, 0x0000FF00, 0x00000000});
    mcu->setImuAxes(kvtest::MakerMcuModel::kImuGyroscope, {0x00000100, 0x0000FF00, 0x00000000});
    // The IMU reports itself ready (status 8) after a mode command.
    mcu->scriptReads(kvtest::MakerMcuModel::kImuControl, kvtest::Bytes{8});
    world.env["KAVELOSDK_ENABLE_LIBCAMERASRC_AUTO_LINK"] = "0";
}

// Plugs and unplugs the Desk Camera on the child's word (see the top), until "quit".
class HotplugControl {
public:
    HotplugControl(kvtest::Testbed& bed, kvtest::CameraWorld& cameras, std::map<std::string, std::string>& env)
        : world_(bed, cameras), fifo_(bed.rootDir() + "/hotplug.fifo")
    {
        if (::mkfifo(fifo_.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make " + fifo_);
        env["KAVELO_HOTPLUG_FIFO"] = fifo_;
        thread_ = std::thread([this] { Serve(); });
    }
    ~HotplugControl()
    {
        std::ofstream(fifo_) << "quit\n";
        thread_.join();
    }

private:
    void Serve()
    {
        // Opened for reading and writing: no end of file when a writer closes it.
        std::fstream commands(fifo_, std::ios::in | std::ios::out);
        std::string command;
        int node = 2;
        std::vector<kvtest::UvcCamera> plugged;
        while (std::getline(commands, command) && command != "quit") {
            if (command == "plug") {
                kvtest::UvcCamera camera;
                camera.port = "1-3";
                camera.node = node++;
                camera.card = "Desk Camera";
                camera.interfaceName = camera.card + "\n";
                camera.serial = std::string("DESK0003\n");
                AddFormats(*world_.plugUvc(camera));
                plugged.push_back(camera);
            } else if (command == "unplug" && !plugged.empty()) {
                world_.unplugCamera(plugged.back());
                plugged.pop_back();
            }
        }
    }

    kvtest::HotplugWorld world_;
    std::string fifo_;
    std::thread thread_;
};

int Run(const std::string& name, const std::vector<std::string>& pytest)
{
    kvtest::Testbed bed;
    World world;
    world.cameras = std::make_unique<kvtest::CameraWorld>(bed);
    std::unique_ptr<HotplugControl> hotplug;
    if (name == "uvc" || name == "hotplug") {
        BuildUvc(bed, world);
    } else if (name == "maker") {
        BuildMaker(bed, world);
    } else if (name == "mipi") {
        BuildMipi(bed, world);
    } else if (name == "multi") {
        BuildMulti(bed, world);
    } else if (name != "bare") {
        std::cerr << "unknown world: " << name << "\n";
        return 2;
    }
    // Elsewhere udevadm finds nothing, so cameras report no USB speed.
    if (!world.udevadm)
        world.udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
    if (name == "hotplug")
        hotplug = std::make_unique<HotplugControl>(bed, *world.cameras, world.env);
    world.env["KAVELO_WORLD"] = name;
    world.env["KAVELO_FAKE_SEED"] = std::to_string(kSeed);

    const kvtest::ProcessResult result = bed.runProcess(pytest, world.env, std::chrono::minutes(10));
    std::cout << result.out << std::flush;
    std::cerr << result.err << std::flush;
    if (result.timedOut)
        std::cerr << "pytest did not finish in time\n";
    return result.exitCode < 0 ? 1 : result.exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <bare|uvc|hotplug|maker|mipi|multi> <python> [pytest arguments...]\n";
        return 2;
    }
    // Before the test bed's worker thread exists: it reads the environment while it runs.
    kvtest::UseFakeGstPlugins();
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed)).c_str(), 1);

    // Isolated mode: neither the working directory nor PYTHON* variables can put a source tree
    // in front of the installed package.
    std::vector<std::string> pytest = {argv[2], "-I", "-B", "-m", "pytest", "-p", "no:cacheprovider"};
    for (int i = 3; i < argc; ++i)
        pytest.emplace_back(argv[i]);
    return Run(argv[1], pytest);
}
