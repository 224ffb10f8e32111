// The -c that advice names a camera by: one that names the same camera after a replug, and is
// read as a serial number or a port by the selector (digits alone are an index first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/StableSelector.h"

namespace {
namespace stable_selector {

struct Named {
    const char* name;
    std::string serial, location, node;
    std::string selector;
};

TEST(StableSelector, NamesTheCameraBySerialElseByPortElseByNode)
{
    const std::string location = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::vector<Named> rows = {
        {"a serial number", "SIM0000001", location, "/dev/video1", "-c SIM0000001"},
        {"no serial number", "", location, "/dev/video1", "-c 1-2"},
        {"a camera behind a hub", "", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "/dev/video4",
         "-c 1-2.3"},
        {"a serial number of digits, read as an index", "123456", location, "/dev/video1", "-c 1-2"},
        {"a serial number of ten digits, too long for an index", "1234567890", location, "/dev/video1",
         "-c 1234567890"},
        {"a serial number a shell splits", "SIM 01", location, "/dev/video1", "-c 1-2"},
        {"a serial number of unprintable bytes", "SIM\x01", location, "/dev/video1", "-c 1-2"},
        {"a MIPI camera: its node", "", "", "/dev/video0", "-c /dev/video0"},
        {"nothing to name it by", "", "", "", ""},
    };
    for (const Named& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kavelo::StableSelector::Of(row.serial, row.location, row.node), row.selector);
    }
}

}  // namespace stable_selector
}  // namespace
