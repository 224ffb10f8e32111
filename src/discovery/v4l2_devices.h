// Finds the V4L2 capture nodes under /dev and groups them by the device they belong to.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace v4l2 {
namespace devices {

// One V4L2 device; several capture nodes may share it.
struct DEVICE_INFO {
    std::string card;
    std::string busInfo;
    std::string driver;
    std::vector<std::string> nodes;  // "/dev/videoN" paths in natural order
};

// Appends one entry per V4L2 capture device found, ordered by bus info. Nodes in `excluded`
// are left out. Never throws: errors are logged.
void list(std::vector<DEVICE_INFO>& devices, std::set<std::string> excluded);

// True when `a` orders before `b` with digit runs compared by value.
bool naturalCompare(const std::string& a, const std::string& b);

// True when the sysfs device of the video node `name` (such as "video3") is a codec.
bool IsCodecDevice(const std::string& name);

}  // namespace devices
}  // namespace v4l2
