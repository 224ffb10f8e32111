// Hot-plug events on the simulated machine: cameras and bridges plugged and unplugged while a
// listener is registered, with udev's announcements as a real machine sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvDeviceApi.h"
#include "KvHotplugApi.h"
#include "discovery/CameraWorld.h"
#include "discovery/EventRecorder.h"
#include "discovery/HotplugWorld.h"
#include "harness/TestbedTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
