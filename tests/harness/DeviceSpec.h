// A sysfs device, optionally with a character device node, for Testbed::addDevice().
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct DeviceSpec {
    // Directory under /sys, e.g. "/sys/devices/platform/soc/video0" ("/devices/..." works too).
    std::string sysfsPath;
    // "video4linux", "media", "i2c-dev", "i2c", ... (the class or bus link and SUBSYSTEM).
    std::string subsystem;
    // "/dev/video0"; empty for a device without node. Needs major and minor.
    std::string devnode;
    unsigned major = 0;
    unsigned minor = 0;
    // Attribute files, written byte for byte: end text attributes with "\n" as the kernel does.
    // Names may contain "/" for attribute subdirectories. "dev" is not given here: a device with a
    // node gets "major:minor\n" (umockdev derives the node's numbers from it).
    std::vector<std::pair<std::string, std::string>> attributes;
    // uevent properties besides SUBSYSTEM, DEVNAME, MAJOR and MINOR, which are derived.
    std::vector<std::pair<std::string, std::string>> properties;
    // Symbolic links inside the device directory, e.g. {"device", "../../../i2c-3"} (relative targets).
    std::vector<std::pair<std::string, std::string>> links;
};

}  // namespace kvtest
