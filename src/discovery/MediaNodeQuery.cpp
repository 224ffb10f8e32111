/*
 * Queries kernel media and sub-device nodes directly with ioctls. Each read follows the same
 * two-step pattern: first ask for the count, then fetch into a buffer of that size, trimmed to
 * what the kernel reported. The callers pass in file descriptors they already hold; only
 * OpenReadWrite opens one.
 */
#include "discovery/MediaNodeQuery.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/FixedText.h"

namespace mipi_discovery {

UniqueFd OpenReadWrite(const std::string& path)
{
    // Close-on-exec keeps the descriptor out of any program the process later executes.
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

bool ReadTopologyEntities(int mediaFd, std::vector<media_v2_entity>& entities)
{
    entities.clear();
    media_v2_topology topology{};
    // This first request has no entity array, so it only fills in the entity count.
    if (::ioctl(mediaFd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0)
        return false;

    std::vector<media_v2_entity> records(topology.num_entities);
    media_v2_topology request{};
    request.num_entities = static_cast<uint32_t>(records.size());
    request.ptr_entities = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(records.data()));
    // The second request passes records sized to the first count, so the kernel has room to copy
    // them.
    if (::ioctl(mediaFd, MEDIA_IOC_G_TOPOLOGY, &request) < 0)
        return false;
    // The graph may have shrunk between the two reads; only what was reported is valid.
    records.resize(std::min<size_t>(records.size(), request.num_entities));
    entities = std::move(records);
    return true;
}

bool QueryRouteCount(int subdevFd, uint32_t& count)
{
    v4l2_subdev_routing routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    count = 0;
    // With no room (len_routes 0), a sub-device that has routes answers ENOSPC but still sets
    // num_routes.
    if (::ioctl(subdevFd, VIDIOC_SUBDEV_G_ROUTING, &routing) < 0 && errno != ENOSPC)
        return false;
    count = routing.num_routes;
    return true;
}

bool ReadActiveRoutes(int subdevFd, uint32_t count, std::vector<v4l2_subdev_route>& routes)
{
    // The room is capped at 256. For example, a count of 300 gets 256 zeroed slots.
    routes.assign(std::min(count, kMaxRoutes), v4l2_subdev_route{});
    v4l2_subdev_routing routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    routing.len_routes = static_cast<uint32_t>(routes.size());
    routing.routes = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(routes.data()));
    if (::ioctl(subdevFd, VIDIOC_SUBDEV_G_ROUTING, &routing) < 0) {
        routes.clear();
        return false;
    }
    // The vector shrinks when fewer routes came back than there was room for, and never grows past
    // its room.
    routes.resize(std::min<size_t>(routes.size(), routing.num_routes));
    return true;
}

std::string EntityName(const media_v2_entity& entity)
{
    return FixedFieldText(entity.name);
}

}  // namespace mipi_discovery
