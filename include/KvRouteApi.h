// Route family: media routes loaded from YAML files and applied to the platform's media graph.
#pragma once

#include "KvExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One route to set in a sub-device's routing table.
struct KvMediaRoute {
    std::string subdevice;  // "/dev/v4l-subdevN"
    int32_t sinkPad = 0;
    int32_t sinkStream = 0;
    int32_t sourcePad = 0;
    int32_t sourceStream = 0;
};

// One media link to enable.
struct KvMediaLink {
    std::string mediaNode;  // "/dev/mediaN"
    uint32_t sourceEntity = 0;
    int32_t sourcePad = 0;
    uint32_t sinkEntity = 0;
    int32_t sinkPad = 0;
};

// A loaded route file.
struct KvRoute {
    std::string path;
    std::vector<KvMediaRoute> routes;
    std::vector<KvMediaLink> links;
};

// Bounds of a route file. A file past any of them is refused with a "Read YAML file error: " line
// that names the bound and the number found, and gives no route. The counts stop the reading as
// soon as a bound is passed, so no file costs more than the bounds allow.
//
// The file's size: a larger one is refused by its size, unread. The YAML library keeps a few
// hundred bytes of memory for each node it reads, and one node can take one byte of text: 64 KiB
// costs at most some 50 MB and a fraction of a second, all under the camera manager's lock. A
// route file names a few dozen routes in well under 1 KiB; 64 KiB hold more than a thousand routes
// written out in full, and aliases stand for more.
inline constexpr std::size_t KvRouteFileMaxBytes = 65536;
// Routes for one sub-device, all route entries that name it together: activation sets them as one
// routing table, and the kernel takes at most 256 routes in one table (VIDIOC_SUBDEV_S_ROUTING
// answers E2BIG past that), so a file with more can never be activated.
inline constexpr std::size_t KvRouteMaxRoutesPerSubdevice = 256;
// Entries the reading visits in all: route entries, route links and media links, enabled or not,
// each counted every time the file uses it (an alias counts as what it stands for: "*links" in 100
// route entries counts the links 100 times). Activation sets one routing table per sub-device, and
// the kernel numbers at most 256 V4L2 device nodes in a system (video, sub-device and other nodes
// together), so no file can apply more than 256 tables of 256 routes: 65,536. Route entries and
// media links count against the same bound; a file of any use holds far fewer of them than routes.
// A reading that reaches the bound makes at most 65,536 records of a few dozen bytes each.
inline constexpr std::size_t KvRouteFileMaxEntries = 65536;
// Keys in one route entry, route link or media link, and bytes in one value of "device", "enable",
// "src" or "dst". An entry is read as often as aliases repeat it, so each reading must stay small:
// an entry needs two or three keys (others are ignored, so notes fit), and the longest value
// needed is an entity name (at most 63 bytes in the media controller) with a pad number.
inline constexpr std::size_t KvRouteEntryMaxKeys = 16;
inline constexpr std::size_t KvRouteValueMaxBytes = 256;

// Clears the routing tables of the platform's media device. 0 or -1.
KAVELO_API int KvResetActiveRoutes();
// Loads a route file; empty when nothing exists at `path`, the file is not a valid route file, it
// is not a regular file, or it passes a bound above.
// A path whose existence cannot be determined (a name too long, a link loop, a folder that may not
// be searched) counts as missing: empty, with the same logged error as a missing file; nothing is
// thrown.
KAVELO_API std::shared_ptr<KvRoute> KvLoadRouteYaml(const std::string& path);
// Why a route file was not loaded.
enum class KvRouteLoadReason : int {
    None = 0,         // loaded
    Missing = 1,      // nothing at the path, or its existence cannot be determined
    FileRefused = 2,  // not a valid route file: not a regular file, its YAML, an entry or value that does
                      // not fit, or a bound above passed
    Platform = 3,     // the file may be right, but not on this machine: its media device or entities
                      // cannot be had, or it names an entity the platform lacks
};
// The same, with `reason` telling why it gave nothing (None when it loaded); the logged error says
// it in words.
KAVELO_API std::shared_ptr<KvRoute> KvLoadRouteYaml(const std::string& path, KvRouteLoadReason& reason);
// Applies a loaded route (routing tables, links, formats) and rescans the cameras. 0 or -1.
KAVELO_API int KvActivateYamlRoutes(std::shared_ptr<KvRoute> route);
