// The sysfs folder of a device node, found in the process through libudev: the folder
// `udevadm info -q path -n <node>` prints, for every node of the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/SimulatedMachine.h"
#include "foundation/UdevDevicePath.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace {

class UdevDevicePathTest : public kvtest::TestbedTest {};

std::string Udevadm(const kvtest::Testbed& bed, const std::string& node)
{
    const kvtest::ProcessResult result = bed.runProcess({"/usr/bin/udevadm", "info", "-q", "path", "-n", node});
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return result.exitCode == 0 ? out : std::string();
}

TEST_F(UdevDevicePathTest, SameFolderAsUdevadmForEveryNode)
{
    kvtest::SimulatedMachine machine(bed, true);
    // A camera behind a hub, a capture node of a platform driver, a bridge's usbfs node.
    machine.world().usb().add("1-4", 0x05e3, 0x0610, "480");
    machine.world().usb().add("1-4.2", 0x046d, 0x0825, "480");
    kvtest::V4L2NodeModel::install(bed, 3, "Hub Cam",
                                   "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2:1.0");
    machine.world().addPlatformNode(5, "rkisp1", "rkisp1_mainpath", "platform:rkisp1");
    machine.world().usb().add("1-5", 0x04b4, 0x00f3, "480");

    struct Case {
        std::string node;
        std::string folder;  // as the test bed made it
    };
    const Case cases[] = {
        {"/dev/video0", "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/video4linux/video0"},
        {"/dev/video1", "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video1"},
        {"/dev/video3", "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2:1.0/video4linux/video3"},
        {"/dev/video5", "/devices/platform/kvtest-video.5/video4linux/video5"},
        {machine.world().usb().node("1-5"), "/devices/pci0000:00/0000:00:14.0/usb1/1-5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UdevDevicePath(c.node), c.folder) << c.node;
        EXPECT_EQ(Udevadm(bed, c.node), c.folder) << c.node;
    }
}

TEST_F(UdevDevicePathTest, NothingForWhatIsNoDeviceNode)
{
    kvtest::SimulatedMachine machine(bed, false);
    bed.writeFile("/dev/video6", "");
    for (const std::string node : {"", "/dev/video7", "/dev/video6", "/dev/video0; true", "video0"})
        EXPECT_EQ(UdevDevicePath(node), "") << node;
}

}  // namespace
