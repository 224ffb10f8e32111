// Finds the V4L2 capture nodes under /dev and groups them by the device they belong to.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace v4l2 {
namespace devices {

// One V4L2 device; several capture nodes may share it.
struct DEVICE_INFO {
    std::string card;
    std::string busInfo;
    std::string driver;
    std::vector<std::string> nodes;  // "/dev/videoN" paths in natural order
};

// What one look at a video node learned: its capability answer and, for a capture node, the node
// itself, held open (read-write, non-blocking) for whoever goes on to use it.
struct NODE_LOOK {
    bool capture = false;
    std::string card;
    std::string busInfo;
    std::string driver;
    std::shared_ptr<UniqueFd> node;
};
// The looks of one walk over the devices, by node path.
using NodeLooks = std::map<std::string, NODE_LOOK>;

// Appends one entry per V4L2 capture device found, ordered by bus info. Nodes in `excluded`
// are left out. Each node is opened once; with `looks`, a node looked at already in this walk is
// not opened again, and each new look is added to it. Never throws: errors are logged.
void list(std::vector<DEVICE_INFO>& devices, std::set<std::string> excluded, NodeLooks* looks = nullptr);

// True when `a` orders before `b` with digit runs compared by value.
bool naturalCompare(const std::string& a, const std::string& b);

// True when the sysfs device of the video node `name` (such as "video3") is a codec.
bool IsCodecDevice(const std::string& name);

}  // namespace devices
}  // namespace v4l2
