// Direct requests on media-controller and sub-device nodes that discovery makes without building
// a graph model: the entity list of a media node and the active routing table of a sub-device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "io/v4l2_subdev_compat.h"

namespace mipi_discovery {

// The largest routing table read from a sub-device.
constexpr uint32_t kMaxRoutes = 256;

// Opens a node read-write (close-on-exec); invalid when it cannot be opened.
UniqueFd OpenReadWrite(const std::string& path);

// MEDIA_IOC_G_TOPOLOGY twice: the number of entities, then that many zeroed entity records.
// False when either request fails.
bool ReadTopologyEntities(int mediaFd, std::vector<media_v2_entity>& entities);

// VIDIOC_SUBDEV_G_ROUTING (active table) with room for no route: true with the number of routes
// when the sub-device has a routing table. A kernel that answers ENOSPC for a table larger than
// the room still reports the number, so that answer counts too.
bool QueryRouteCount(int subdevFd, uint32_t& count);

// The active routing table, with room for `count` routes (at most kMaxRoutes); false when the
// request fails. Holds as many routes as the kernel copied.
bool ReadActiveRoutes(int subdevFd, uint32_t count, std::vector<v4l2_subdev_route>& routes);

// The entity's name as the kernel gives it (up to its terminating NUL).
std::string EntityName(const media_v2_entity& entity);

}  // namespace mipi_discovery
