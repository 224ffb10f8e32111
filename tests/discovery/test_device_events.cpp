// Hot-plug events on the simulated machine: cameras and bridges plugged and unplugged while a
// listener is registered, with udev's announcements as a real machine sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvDeviceApi.h"
#include "KvHotplugApi.h"
#include "discovery/CallbackGate.h"
#include "discovery/CameraWorld.h"
#include "discovery/EventRecorder.h"
#include "discovery/HotplugWorld.h"
#include "harness/SleepLog.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The parts of a record a reader checks, in one line.
std::string Describe(const KvDeviceEvent& event)
{
    const KvDeviceRecord& d = event.device;
    char ids[16];
    std::snprintf(ids, sizeof(ids), "%04x:%04x", d.vendorId, d.productId);
    return std::string(event.kind == KvDeviceEventKind::Added ? "added " : "removed ") +
           (d.kind == KvDeviceKind::Camera ? "camera " : "bridge ") + std::to_string(d.index) + " " + d.productName +
           " | " + d.displayName + " | " + d.node + " | " + d.serial + " | " + d.usbLocation + " | " + ids +
           " | type " + std::to_string(static_cast<int>(d.productType)) + " | bridge " +
           std::to_string(static_cast<int>(d.bridgeType));
}

std::vector<std::string> Described(const std::vector<KvDeviceEvent>& events)
{
    std::vector<std::string> lines;
    for (const KvDeviceEvent& event : events)
        lines.push_back(Describe(event));
    return lines;
}

std::string Describe(const KvDeviceRecord& record)
{
    KvDeviceEvent event;
    event.device = record;
    return Describe(event).substr(6);  // without "added "
}

class DeviceEvents : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        // The maker's camera is known by name from the settings file, read when the library
        // first lists cameras: it is there before any camera comes.
        configFolder = bed.rootDir() + "/kvconfig";
        std::filesystem::create_directories(configFolder);
        std::ofstream(configFolder + "/KvConfig.conf") << "[DRO]\nproducts = " << makerCamera.card << "\n";
        setenv("KAVELOSDK_CONFIG_PATH", configFolder.c_str(), 1);
        world = std::make_unique<kvtest::CameraWorld>(bed);
        hotplug = std::make_unique<kvtest::HotplugWorld>(bed, *world);
    }
    void TearDown() override
    {
        unsetenv("KAVELOSDK_CONFIG_PATH");
        kvtest::TestbedTest::TearDown();
    }

    static kvtest::UvcCamera Uvc()
    {
        kvtest::UvcCamera camera;  // HD Webcam, 1-1, /dev/video0, SN0001
        return camera;
    }
    static kvtest::UvcCamera Maker()
    {
        kvtest::UvcCamera camera;
        camera.port = "1-3";
        camera.node = 2;
        camera.card = "DRO Simulated";
        camera.interfaceName = camera.card + "\n";
        camera.serial = std::string("SIM0000002\n");
        return camera;
    }

    kvtest::UvcCamera uvcCamera = Uvc();
    kvtest::UvcCamera makerCamera = Maker();
    std::string configFolder;
    std::unique_ptr<kvtest::CameraWorld> world;
    std::unique_ptr<kvtest::HotplugWorld> hotplug;
};

const char* const kUvcAdded =
    "added camera 0 HD Webcam | HD Webcam (/dev/video0) | /dev/video0 | SN0001 | 1-1 | 046d:0825 | type 1 | bridge 0";
const char* const kMakerAdded =
    "added camera 1 DRO Simulated | DRO Simulated-00002 (/dev/video2) | /dev/video2 | SIM0000002 | 1-3 | 2b03:1234 | "
    "type 2 | bridge 0";
const char* const kBridgeAdded =
    "added bridge 0 FX3 BootLoader |  | /dev/bus/usb/001/004 |  | 1-4 | 04b4:00f3 | type 0 | bridge 2";

TEST_F(DeviceEvents, EachArrivalAndDepartureOnceInOrderWithItsRecord)
{
    kvtest::EventRecorder recorder;
    ASSERT_GE(recorder.id(), 1);

    hotplug->plugUvc(uvcCamera);
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    hotplug->plugMaker(makerCamera);
    ASSERT_EQ(recorder.waitFor(2).size(), 2u);
    hotplug->plugBridge("1-4", 0x04b4, 0x00f3);
    ASSERT_EQ(recorder.waitFor(3).size(), 3u);
    hotplug->unplugCamera(makerCamera);
    ASSERT_EQ(recorder.waitFor(4).size(), 4u);
    hotplug->unplugBridge("1-4");
    ASSERT_EQ(recorder.waitFor(5).size(), 5u);
    hotplug->unplugCamera(uvcCamera);

    const std::string makerRemoved = "removed" + std::string(kMakerAdded).substr(5);
    const std::string bridgeRemoved = "removed" + std::string(kBridgeAdded).substr(5);
    const std::string uvcRemoved = "removed" + std::string(kUvcAdded).substr(5);
    EXPECT_THAT(Described(recorder.waitFor(6)),
                ElementsAre(kUvcAdded, kMakerAdded, kBridgeAdded, makerRemoved, bridgeRemoved, uvcRemoved));
    // An event that changes nothing (the root hub) announces nothing; the camera plugged again
    // after it is the next event, and the only one.
    hotplug->uevents().send("/sys/devices/pci0000:00/0000:00:14.0/usb1", "change");
    kvtest::UvcCamera again = uvcCamera;
    again.node = 4;
    hotplug->plugUvc(again);
    const auto all = recorder.waitFor(7);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(Describe(all.back()), "added camera 0 HD Webcam | HD Webcam (/dev/video4) | /dev/video4 | SN0001 | 1-1 | "
                                    "046d:0825 | type 1 | bridge 0");
}

}  // namespace

namespace {

// A capture node of another driver leaves and a UVC camera's node comes up under its number: the
// list drops the other driver's camera and finds the UVC camera, though it passed the number over
// while the other driver had it.
TEST_F(DeviceEvents, ANodeNumberAnotherDriverLeftIsListedForTheUvcCameraThatTakesIt)
{
    auto node = world->addPlatformNode(3, "rkisp1", "rkisp1_mainpath", "platform:rkisp1");
    const std::string path = "/sys/devices/platform/kvtest-video.3/video4linux/video3";
    kvtest::EventRecorder recorder;
    hotplug->plugUvc(uvcCamera);
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    // The platform device goes; a UVC camera's node takes /dev/video3 (the test bed keeps the
    // records and the node file, so only what the node answers changes) and is announced.
    hotplug->uevents().send(path, "remove");
    node->setCapability("uvcvideo", "Second Webcam", "usb-0000:00:14.0-7", kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS,
                        kvtest::kCaptureCaps);
    hotplug->uevents().send(path, "add");
    const auto events = recorder.waitFor(3);
    EXPECT_THAT(Described(events),
                ElementsAre("added camera 1 HD Webcam | HD Webcam (/dev/video0) | /dev/video0 | SN0001 | 1-1 | "
                            "046d:0825 | type 1 | bridge 0",  // after the platform camera
                            "removed camera 0 rkisp1_mainpath | rkisp1_mainpath (/dev/video3) | /dev/video3 |  |  | "
                            "0000:0000 | type 1 | bridge 0",
                            "added camera 1 Second Webcam | Second Webcam (/dev/video3) | /dev/video3 |  |  | "
                            "0000:0000 | type 1 | bridge 0"));
    std::vector<std::string> names;
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, ElementsAre("HD Webcam (/dev/video0)", "Second Webcam (/dev/video3)"));
}

}  // namespace

namespace {

// A camera of a platform driver (no USB parent, no serial number) unbound from its driver and bound
// again, in the order the kernel announces it through udev: the video node's removal, the platform
// device's unbind; then a video node's addition, the platform device's bind. Bound again while no
// one holds the old node, the camera comes back on its node; while a program still holds it open,
// the kernel gives the camera a new node on the same device. Each step is announced once.
TEST_F(DeviceEvents, APlatformCameraUnboundAndBoundAgainIsAnnouncedGoingAndComingBack)
{
    auto node = world->addPlatformNode(1, "vivid", "vivid", "platform:vivid-000");
    const std::string device = "/sys/devices/platform/kvtest-video.1";
    const std::string path = device + "/video4linux/video1";
    kvtest::EventRecorder recorder;
    ASSERT_GE(recorder.id(), 1);
    const auto unbind = [&] {
        node->failNext(std::numeric_limits<int>::max(), ENODEV);
        hotplug->uevents().send(path, "remove");
        hotplug->uevents().send(device, "unbind");
    };
    std::vector<std::string> names;

    unbind();
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, IsEmpty());
    node->clearFaults();
    hotplug->uevents().send(path, "add");
    hotplug->uevents().send(device, "bind");
    ASSERT_EQ(recorder.waitFor(2).size(), 2u);
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, ElementsAre("vivid (/dev/video1)"));

    // The old node stays held (its model fails on), the camera comes as video2 below the same device.
    unbind();
    ASSERT_EQ(recorder.waitFor(3).size(), 3u);
    world->addPlatformNode(2, "vivid", "vivid", "platform:vivid-000", kvtest::kCaptureCaps, device);
    hotplug->uevents().send(device, "bind");
    ASSERT_EQ(recorder.waitFor(4).size(), 4u);
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, ElementsAre("vivid (/dev/video2)"));

    const std::string first = "camera 0 vivid | vivid (/dev/video1) | /dev/video1 |  |  | 0000:0000 | type 1 | bridge 0";
    const std::string second = "camera 0 vivid | vivid (/dev/video2) | /dev/video2 |  |  | 0000:0000 | type 1 | bridge 0";
    EXPECT_THAT(Described(recorder.waitFor(5, std::chrono::milliseconds(200))),
                ElementsAre("removed " + first, "added " + first, "removed " + first, "added " + second));
}

}  // namespace

namespace {

// A recorder whose first callback waits at a gate: the event thread is busy (a slow machine, a
// slow listener) while the devices go and come; the test opens the gate once they have.
class HeldRecorder {
public:
    HeldRecorder()
        : recorder([this](const KvDeviceEvent&) {
              if (first.exchange(false)) {
                  inside = true;
                  gate.wait();
              }
          })
    {
    }
    // True once the event thread waits at the gate (at most 10 s).
    bool held()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!inside && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return inside;
    }

    kvtest::CallbackGate gate;
    std::atomic<bool> first{true};
    std::atomic<bool> inside{false};
    kvtest::EventRecorder recorder;
};

// As a program that adds a listener for each step hears a platform camera unbound and bound again
// on a loaded machine: each listener is a new one (the first one's event thread is gone), and the
// camera's removal and return reach udev's socket while the event thread is still busy with an
// earlier event, so that they come to it together. Each listener hears each step once, in order.
TEST_F(DeviceEvents, APlatformCameraGoingAndComingWhileTheEventThreadIsBusyIsAnnouncedToEachNewListener)
{
    auto node = world->addPlatformNode(1, "vivid", "vivid", "platform:vivid-000");
    const std::string device = "/sys/devices/platform/kvtest-video.1";
    const std::string path = device + "/video4linux/video1";
    const auto goAndCome = [&] {
        node->failNext(std::numeric_limits<int>::max(), ENODEV);
        hotplug->uevents().send(path, "remove");
        hotplug->uevents().send(device, "unbind");
        node->clearFaults();
        hotplug->uevents().send(path, "add");
        hotplug->uevents().send(device, "bind");
    };
    const std::string vivid = "camera 0 vivid | vivid (/dev/video1) | /dev/video1 |  |  | 0000:0000 | type 1 | bridge 0";
    const std::string webcam =
        "camera 1 HD Webcam | HD Webcam (/dev/video0) | /dev/video0 | SN0001 | 1-1 | 046d:0825 | type 1 | bridge 0";

    {
        HeldRecorder first;  // busy with the webcam's arrival
        ASSERT_GE(first.recorder.id(), 1);
        hotplug->plugUvc(uvcCamera);
        ASSERT_TRUE(first.held());
        goAndCome();
        first.gate.open();
        EXPECT_THAT(Described(first.recorder.waitFor(3)),
                    ElementsAre("added " + webcam, "removed " + vivid, "added " + vivid));
    }
    {
        HeldRecorder second;  // busy with the webcam's departure
        ASSERT_GE(second.recorder.id(), 1);
        hotplug->unplugCamera(uvcCamera);
        ASSERT_TRUE(second.held());
        goAndCome();
        second.gate.open();
        EXPECT_THAT(Described(second.recorder.waitFor(4, std::chrono::milliseconds(500))),
                    ElementsAre("removed " + webcam, "removed " + vivid, "added " + vivid));
    }
    std::vector<KvDeviceRecord> devices;
    ASSERT_EQ(KvListDevices(devices), 1);
    EXPECT_EQ(Describe(devices[0]), vivid);
}

// A platform camera leaves while no listener runs (no removal is heard) and comes back on a new
// node of the same device once a program listens: the list no longer holds the camera that left,
// and the listener hears the camera come back.
TEST_F(DeviceEvents, APlatformCameraThatLeftWhileNoOneListenedIsAnnouncedWhenItComesBack)
{
    auto node = world->addPlatformNode(1, "vivid", "vivid", "platform:vivid-000");
    const std::string device = "/sys/devices/platform/kvtest-video.1";
    std::vector<std::string> names;
    KvDiscoverCameraDevices(names);
    ASSERT_THAT(names, ElementsAre("vivid (/dev/video1)"));

    // Unbound while a program holds the node: its name leaves /dev and sysfs, the node fails on.
    node->failNext(std::numeric_limits<int>::max(), ENODEV);
    hotplug->uevents().removed({device + "/video4linux/video1"});
    ::unlink((bed.rootDir() + "/dev/video1").c_str());
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, IsEmpty());

    kvtest::EventRecorder recorder;
    ASSERT_GE(recorder.id(), 1);
    world->addPlatformNode(2, "vivid", "vivid", "platform:vivid-000", kvtest::kCaptureCaps, device);
    hotplug->uevents().send(device, "bind");
    EXPECT_THAT(Described(recorder.waitFor(2, std::chrono::milliseconds(500))),
                ElementsAre("added camera 0 vivid | vivid (/dev/video2) | /dev/video2 |  |  | 0000:0000 | type 1 | "
                            "bridge 0"));
    KvDiscoverCameraDevices(names);
    EXPECT_THAT(names, ElementsAre("vivid (/dev/video2)"));
}

}  // namespace

namespace {

// The descriptors of this process that are sockets.
std::set<int> Sockets()
{
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0)
            sockets.insert(std::stoi(entry.path().filename().string()));
    }
    return sockets;
}

// A pipe of which one end is closed: the other end then reports an error (the write end) or a
// hang-up (the read end) to poll, and never data.
int BrokenPipeEnd(bool writeEnd)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    ::close(writeEnd ? ends[0] : ends[1]);
    return writeEnd ? ends[1] : ends[0];
}

// How the monitor's socket fails: its descriptor becomes a pipe's end that reports an error (the
// write end) or a hang-up (the read end).
struct SocketFailure {
    const char* name;
    bool writeEnd;
};

void PrintTo(const SocketFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class MonitorSocketFailure : public DeviceEvents, public ::testing::WithParamInterface<SocketFailure> {};

// udev's monitor socket fails under the event thread (poll reports an error or a hang-up and no
// data): the thread listens on a new socket, after a pause through the library's sleep function,
// and rescans for what it may have missed: the camera that came meanwhile is heard, and so is the
// next one.
TEST_P(MonitorSocketFailure, IsReplacedAndWhatCameMeanwhileIsHeard)
{
    const std::set<int> before = Sockets();
    kvtest::EventRecorder recorder;
    ASSERT_GE(recorder.id(), 1);
    std::vector<int> added;
    for (int fd : Sockets())
        if (before.count(fd) == 0)
            added.push_back(fd);
    ASSERT_EQ(added.size(), 1u) << "the monitor's socket";

    kvtest::clearSleeps();
    const int broken = BrokenPipeEnd(GetParam().writeEnd);
    ASSERT_GE(broken, 0);
    ASSERT_EQ(::dup2(broken, added.front()), added.front());
    ::close(broken);
    // The camera's announcements wake the thread from its wait on the socket it had.
    hotplug->plugUvc(uvcCamera);
    EXPECT_THAT(Described(recorder.waitFor(1)), ElementsAre(kUvcAdded));
    EXPECT_THAT(kvtest::recordedSleeps(), Not(IsEmpty()));
    hotplug->plugMaker(makerCamera);
    EXPECT_THAT(Described(recorder.waitFor(2)), ElementsAre(kUvcAdded, kMakerAdded));
}

INSTANTIATE_TEST_SUITE_P(DeviceEvents, MonitorSocketFailure,
                         ::testing::Values(SocketFailure{"Error", true}, SocketFailure{"HangUp", false}),
                         [](const ::testing::TestParamInfo<SocketFailure>& info) { return info.param.name; });

}  // namespace
