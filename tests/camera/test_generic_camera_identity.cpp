// Identity of generic cameras: the USB hardware ID and the USB speed found from the video node's
// sysfs path (through libudev, in the process) and libusb's device list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/KvGenericCamera.h"
#include "harness/FakeCommand.h"
#include "harness/TestbedTest.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace generic_camera_identity {

// Builds a USB camera record with the given IDs. The default node "/dev/video0" is only a
// placeholder for tests that never look the node up, such as the hardware-ID checks.
cameraInfo UsbRecord(uint16_t vendorId, uint16_t productId, const std::string& videoNode = "/dev/video0")
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productName = "USB Cam";
    info.videoNode = videoNode;
    info.vendorId = vendorId;
    info.productId = productId;
    return info;
}

// The hardware ID is "vid_XXXX&pid_XXXX" in lower-case hex, zero-padded to four digits, so product
// 0x1 gives "pid_0001". A zero vendor ID or zero product ID gives an empty string. So does a
// non-USB interface, even when both IDs are valid.
TEST(GenericCameraIdentity, HardwareIdFromTheUsbIds)
{
    struct Case {
        KV_CAMERA_INTERFACE_TYPE iface;
        uint16_t vendorId, productId;
        std::string expected;
    };
    const Case cases[] = {
        {INTERFACE_USB, 0x04B4, 0x00F3, "vid_04b4&pid_00f3"},
        {INTERFACE_USB, 0xABCD, 0x1, "vid_abcd&pid_0001"},
        {INTERFACE_USB, 0x04B4, 0x0000, ""},
        {INTERFACE_USB, 0x0000, 0x00F3, ""},
        {INTERFACE_MIPI_CSI2, 0x04B4, 0x00F3, ""},
    };
    // The fake udevadm prints nothing and stays in place for the whole loop. A result built from
    // udevadm output would therefore come out empty instead of matching the table.
    kvtest::FakeCommand udevadm("udevadm", "");
    for (const Case& c : cases) {
        cameraInfo info = UsbRecord(c.vendorId, c.productId);
        // The interface is overwritten after UsbRecord, so the MIPI case keeps valid IDs and only
        // its interface can make it fail.
        info.interfaceType = c.iface;
        KvGenericCamera camera(info);
        EXPECT_EQ(camera.GetHardwareID(), c.expected);
    }
}

// The product ID is printed as four lower-case hex digits: 0x0D3B gives "0d3b" and 0x0007 keeps
// its leading zeros as "0007".
TEST(GenericCameraIdentity, ProductIdAsFourLowerCaseDigits)
{
    kvtest::FakeCommand udevadm("udevadm", "");
    EXPECT_EQ(KvGenericCamera(UsbRecord(0x2b03, 0x0D3B)).GetProductID(), "0d3b");
    EXPECT_EQ(KvGenericCamera(UsbRecord(0x2b03, 0x0007)).GetProductID(), "0007");
}

// Each test gets a testbed from TestbedTest and a USB tree for bus 1. The speed tests build device
// folders and capture nodes in it, then ask KvGenericCamera for the speed.
class UsbSpeed : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // When the base fixture skips, the tree is not built, and gtest does not run the test body
        // after a skip in SetUp.
        if (IsSkipped())
            return;
        usb = std::make_unique<kvtest::UsbDeviceTree>(bed, 1);
    }

    // A capture node of the device at `port` (below its interface 0, as uvcvideo makes it); its path.
    std::string addNode(const std::string& port, kvtest::UsbDeviceTree& tree)
    {
        // Cutting the video path at "/video4linux/" leaves the folder the node hangs below, so the
        // node model is installed under that device's interface.
        const std::string video = tree.videoPath(port, "video" + std::to_string(nextNode));
        const std::string interface = video.substr(0, video.find("/video4linux/"));
        // The node number is postincremented on return, so each call gets a fresh /dev/videoN. The
        // models are kept in `nodes` for the life of the fixture.
        nodes.push_back(kvtest::V4L2NodeModel::install(bed, nextNode, "USB Cam", interface));
        return "/dev/video" + std::to_string(nextNode++);
    }
    std::string addNode(const std::string& port) { return addNode(port, *usb); }

    // The speed starts as UNKNOWN, so a call that fails without writing is seen as UNKNOWN. The
    // return code is checked against expectedResult, which is 0 unless a failure is expected.
    KV_USB_DEVICE_SPEED SpeedOf(const cameraInfo& info, int expectedResult = 0)
    {
        KvGenericCamera camera(info);
        KV_USB_DEVICE_SPEED speed = USB_DEVICE_SPEED_UNKNOWN;
        EXPECT_EQ(camera.GetUSBDeviceSpeed(speed), expectedResult);
        return speed;
    }

    std::unique_ptr<kvtest::UsbDeviceTree> usb;
    std::vector<std::shared_ptr<kvtest::V4L2NodeModel>> nodes;
    int nextNode = 0;
};

// Each sysfs speed string must map to its enum: "1.5" is LOW, "480" is HIGH and "10000" is
// SUPER_PLUS. The speed is streamed so a failing case names itself.
TEST_F(UsbSpeed, SysfsSpeedsMapToTheInterfaceValues)
{
    struct Case {
        std::string sysfsSpeed;
        KV_USB_DEVICE_SPEED expected;
    };
    const Case cases[] = {
        {"1.5", USB_DEVICE_SPEED_LOW},    {"12", USB_DEVICE_SPEED_FULL},
        {"480", USB_DEVICE_SPEED_HIGH},   {"5000", USB_DEVICE_SPEED_SUPER},
        {"10000", USB_DEVICE_SPEED_SUPER_PLUS},
    };
    // Every case goes on its own port, 1-1 up to 1-5, so no two devices share a folder and each
    // node resolves to exactly one speed.
    int port = 1;
    for (const Case& c : cases) {
        const std::string name = "1-" + std::to_string(port++);
        usb->add(name, 0x04B4, 0x00F3, c.sysfsSpeed);
        EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, addNode(name))), c.expected) << c.sysfsSpeed;
    }
}

// The node's folder comes from libudev in the process: no program runs, whatever the node's name holds.
TEST_F(UsbSpeed, NoProgramRunsForTheNodesFolder)
{
    usb->add("1-1", 0x04B4, 0x00F3, "480");
    const std::string node = addNode("1-1");
    // The marker name carries the process ID, so parallel runs do not see each other's file.
    const std::string marker = "/tmp/kvtest-udevadm-injection-" + std::to_string(getpid());
    // The fake udevadm would print the correct path, yet calls() must stay empty. So the HIGH
    // result below has to come from the in-process lookup, not from running udevadm.
    kvtest::FakeCommand udevadm("udevadm", usb->videoPath("1-1") + "\n");
    EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, node)), USB_DEVICE_SPEED_HIGH);
    // A node name with shell text appended is no node, so the call fails with -1. The marker file
    // is then checked to be absent, showing that the appended command was never run.
    EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, node + "; touch " + marker), -1), USB_DEVICE_SPEED_UNKNOWN);
    EXPECT_TRUE(udevadm.calls().empty());
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// Two cameras with the same IDs on ports 1-1 and 1-10: the port text 1-1 occurs in the path of
// 1-10 but is not one of its components.
TEST_F(UsbSpeed, PortMustBeAWholePathComponent)
{
    // Both devices share IDs, and the loop asks for 1-10 first, then 1-1. A lookup that matched
    // "1-1" as plain text would give 1-10's 5000 for the second case.
    usb->add("1-1", 0x04B4, 0x00F3, "480");
    usb->add("1-10", 0x04B4, 0x00F3, "5000");
    struct Case {
        std::string port;
        KV_USB_DEVICE_SPEED expected;
    };
    for (const Case& c : {Case{"1-10", USB_DEVICE_SPEED_SUPER}, Case{"1-1", USB_DEVICE_SPEED_HIGH}})
        EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, addNode(c.port))), c.expected) << c.port;
}

// The same on two buses, where libusb lists the twin on 1-2 before the camera on 11-2, whose path
// holds the text 1-2 inside the component 11-2.
TEST_F(UsbSpeed, PortOfAnotherBusInsideAComponentIsNoMatch)
{
    // A second tree for bus 11 under its own parent folder. Its device on 11-2 holds the text
    // "1-2", while the bus-1 twin runs at a different speed.
    kvtest::UsbDeviceTree early(bed, 11, "0000:00:0d.0");
    early.add("11-2", 0x04B4, 0x00F3, "5000");
    usb->add("1-2", 0x04B4, 0x00F3, "480");
    EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, addNode("11-2", early))), USB_DEVICE_SPEED_SUPER);
}

TEST_F(UsbSpeed, CameraBehindAHub)
{
    // The hub at 1-2 runs at 480 and has its own IDs. The camera below it at 1-2.4 must report its
    // own 5000, not the hub's speed.
    usb->add("1-2", 0x05E3, 0x0610, "480");
    usb->add("1-2.4", 0x04B4, 0x00F3, "5000");
    EXPECT_EQ(SpeedOf(UsbRecord(0x04B4, 0x00F3, addNode("1-2.4"))), USB_DEVICE_SPEED_SUPER);
}

TEST_F(UsbSpeed, NoMatchingDeviceLeavesTheSpeedUnknown)
{
    usb->add("1-1", 0x04B4, 0x00F3, "480");
    usb->add("1-2", 0x04B4, 0x00F3, "20000");  // a speed libusb does not know
    // A node on a platform device, outside USB.
    kvtest::V4L2NodeModel::install(bed, 9, "platform");
    // A file in /dev that is no device node.
    bed.writeFile("/dev/video8", "");
    // The cases array is built before the loop, so addNode runs for 1-1 and then 1-2, giving
    // video0 and video1. Video7 is never created.
    struct Case {
        const char* what;
        cameraInfo info;
    };
    const Case cases[] = {
        {"other product", UsbRecord(0x04B4, 0x00F4, addNode("1-1"))},
        {"node outside USB", UsbRecord(0x04B4, 0x00F3, "/dev/video9")},
        {"no such node", UsbRecord(0x04B4, 0x00F3, "/dev/video7")},
        {"not a device node", UsbRecord(0x04B4, 0x00F3, "/dev/video8")},
        {"unknown speed", UsbRecord(0x04B4, 0x00F3, addNode("1-2"))},
    };
    for (const Case& c : cases) {
        // The speed is preset to LOW so each failing case is also shown to leave the output
        // untouched.
        KV_USB_DEVICE_SPEED speed = USB_DEVICE_SPEED_LOW;
        KvGenericCamera camera(c.info);
        EXPECT_EQ(camera.GetUSBDeviceSpeed(speed), -1) << c.what;
        EXPECT_EQ(speed, USB_DEVICE_SPEED_LOW) << c.what;
    }
}

TEST_F(UsbSpeed, FoundWithoutUdevadmOnThePath)
{
    usb->add("1-1", 0x04B4, 0x00F3, "480");
    const std::string node = addNode("1-1");
    // PATH is saved as an empty string when unset. It is cut off only while the camera is
    // constructed and is restored before the speed query.
    const char* path = getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", "/nonexistent-kvtest", 1);
    KV_USB_DEVICE_SPEED speed = USB_DEVICE_SPEED_LOW;
    KvGenericCamera camera(UsbRecord(0x04B4, 0x00F3, node));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(camera.GetUSBDeviceSpeed(speed), 0);
    EXPECT_EQ(speed, USB_DEVICE_SPEED_HIGH);
}

// A MIPI camera, even with a valid USB node and a fake udevadm that would print its path, fails
// the speed query, gets an empty hardware ID and runs no program.
TEST_F(UsbSpeed, NonUsbCamerasRunNothing)
{
    usb->add("1-1", 0x04B4, 0x00F3, "480");
    kvtest::FakeCommand udevadm("udevadm", usb->videoPath("1-1") + "\n");
    cameraInfo info = UsbRecord(0x04B4, 0x00F3, addNode("1-1"));
    info.interfaceType = INTERFACE_MIPI_CSI2;
    KvGenericCamera camera(info);
    KV_USB_DEVICE_SPEED speed = USB_DEVICE_SPEED_LOW;
    EXPECT_EQ(camera.GetUSBDeviceSpeed(speed), -1);
    EXPECT_EQ(camera.GetHardwareID(), "");
    EXPECT_TRUE(udevadm.calls().empty());
}

}  // namespace generic_camera_identity
}  // namespace
