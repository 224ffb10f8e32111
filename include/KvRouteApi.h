// Route family: media routes loaded from YAML files and applied to the platform's media graph.
#pragma once

#include "KvExport.h"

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

// Clears the routing tables of the platform's media device. 0 or -1.
KAVELO_API int KvResetActiveRoutes();
// Loads a route file; empty when nothing exists at `path` or the file is not a valid route file.
// A path whose existence cannot be determined (a name too long, a link loop, a folder that may not
// be searched) counts as missing: empty, with the same logged error as a missing file; nothing is
// thrown.
KAVELO_API std::shared_ptr<KvRoute> KvLoadRouteYaml(const std::string& path);
// Applies a loaded route (routing tables, links, formats) and rescans the cameras. 0 or -1.
KAVELO_API int KvActivateYamlRoutes(std::shared_ptr<KvRoute> route);
