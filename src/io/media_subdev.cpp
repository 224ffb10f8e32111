// MediaDevice's sub-device requests (formats, routing) and its walks from an entity towards the
// camera sensor. Every request opens the entity's node, issues its ioctls and closes it again.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <regex>
#include <utility>

#include "io/MediaDevice.h"

namespace libCamera {

namespace {

constexpr uint32_t kBusCodeNV12 = 0x3231564E;  // the NV12 pixel format code, used as the bus code

// A sub-device node opened read-write for one request sequence.
class SubdevNode {
public:
    explicit SubdevNode(const MediaEntity* entity) : m_fd(::open(("/dev/" + entity->deviceNode()).c_str(), O_RDWR))
    {
    }
    ~SubdevNode()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SubdevNode(const SubdevNode&) = delete;
    SubdevNode& operator=(const SubdevNode&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

uint32_t busCode(KV_IMAGE_FORMAT format)
{
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2:
        return MEDIA_BUS_FMT_YUYV8_2X8;
    case KV_IMAGE_FORMAT_UYVY:
        return MEDIA_BUS_FMT_UYVY8_1X16;
    case KV_IMAGE_FORMAT_NV12:
        return kBusCodeNV12;
    case KV_IMAGE_FORMAT_MJPG:
        return MEDIA_BUS_FMT_JPEG_1X8;
    default:
        std::cout << "Invalid format" << std::endl;
        return MEDIA_BUS_FMT_FIXED;
    }
}

// The pattern searched anywhere in the name; compiled anew for every entity the walks test.
bool nameMatches(const std::string& pattern, const std::string& name)
{
    return std::regex_search(name, std::regex(pattern, std::regex::ECMAScript));
}

// The route leaves the entity through pad `padIndex` on `stream` (any stream when negative).
bool routeLeavesBy(const v4l2_subdev_route& route, uint32_t padIndex, int stream)
{
    return route.source_pad == padIndex && (stream < 0 || route.source_stream == static_cast<uint32_t>(stream));
}

// The pad at a route's pad number, taken by position in the entity's pad list; none beyond it.
MediaPad* padAtPosition(const MediaEntity* entity, uint32_t position)
{
    const auto& pads = entity->pads();
    return position < pads.size() ? pads[position] : nullptr;
}

// A request naming a stream above 0 needs the streams client capability on its descriptor; the
// kernel takes the stream of a client without it as 0. 0 or -errno.
int enableStreamsFor(int fd, unsigned stream)
{
    if (stream == 0)
        return 0;
    v4l2_subdev_client_capability cap{};
    cap.capabilities = V4L2_SUBDEV_CLIENT_CAP_STREAMS;
    if (ioctl(fd, VIDIOC_SUBDEV_S_CLIENT_CAP, &cap) < 0)
        return -errno;
    return (cap.capabilities & V4L2_SUBDEV_CLIENT_CAP_STREAMS) ? 0 : -EINVAL;
}

// A format request for (which, pad, stream), its format still empty.
v4l2_compat::subdev_format formatRequest(v4l2_subdev_format_whence which, unsigned pad, unsigned stream)
{
    v4l2_compat::subdev_format request{};
    request.which = which;
    request.pad = pad;
    request.stream = stream;
    return request;
}

// A route by which a walk towards the sensor goes on: its sink end and the pad it names.
struct UpstreamRoute {
    const v4l2_subdev_route* route;
    MediaPad* sinkPad;
};

// The routes of `entity` that leave it through the pad with id `padId`, when that pad has links,
// on `stream` (any stream when negative), in pad and table order; routes whose sink pad the
// entity does not have are left out.
std::vector<UpstreamRoute> routesLeaving(const MediaEntity* entity, const std::vector<v4l2_subdev_route>& routes,
                                         unsigned padId, int stream)
{
    std::vector<UpstreamRoute> leaving;
    for (const MediaPad* pad : entity->pads()) {
        if (pad->links().empty() || pad->id() != padId)
            continue;
        for (const v4l2_subdev_route& route : routes) {
            if (!routeLeavesBy(route, pad->index(), stream))
                continue;
            if (MediaPad* sinkPad = padAtPosition(entity, route.sink_pad))
                leaving.push_back({&route, sinkPad});
        }
    }
    return leaving;
}

// The first link of the first pad that has links, or none.
MediaLink* firstLink(const MediaEntity* entity)
{
    for (MediaPad* pad : entity->pads()) {
        if (!pad->links().empty())
            return pad->links().front();
    }
    return nullptr;
}

}  // namespace

int MediaDevice::v4l2_subdev_get_format(MediaEntity* entity, v4l2_mbus_framefmt* format, unsigned pad,
                                        unsigned stream, v4l2_subdev_format_whence which)
{
    if (!entity || !format)
        return -EINVAL;

    std::cout << "deviceNode: " << entity->deviceNode() << std::endl;
    SubdevNode node(entity);
    if (!node.isOpen()) {
        int error = errno;
        std::cout << "open failed: " << strerror(error) << std::endl;
        return -error;
    }
    int ret = enableStreamsFor(node.fd(), stream);
    if (ret < 0)
        return ret;

    v4l2_compat::subdev_format request = formatRequest(which, pad, stream);
    if (ioctl(node.fd(), VIDIOC_SUBDEV_G_FMT, &request) < 0)
        return -errno;
    *format = request.format;
    return 0;
}

int MediaDevice::v4l2_subdev_set_format(MediaEntity* entity, KvFormat format, unsigned pad, unsigned stream,
                                        v4l2_subdev_format_whence which)
{
    if (!entity)
        return -EINVAL;

    SubdevNode node(entity);
    if (!node.isOpen())
        return -errno;
    int ret = enableStreamsFor(node.fd(), stream);
    if (ret < 0)
        return ret;

    v4l2_compat::subdev_format request = formatRequest(which, pad, stream);
    request.format.width = format.width;
    request.format.height = format.height;
    request.format.code = busCode(format.format);
    request.format.field = V4L2_FIELD_NONE;
    if (ioctl(node.fd(), VIDIOC_SUBDEV_S_FMT, &request) < 0)
        return -errno;
    return 0;
}

int MediaDevice::v4l2_subdev_get_routing(MediaEntity* entity, std::vector<v4l2_subdev_route>& routes)
{
    routes.clear();
    if (!entity)
        return -EINVAL;

    SubdevNode node(entity);
    if (!node.isOpen()) {
        int error = errno;
        std::cout << "open failed: " << strerror(error) << std::endl;
        return -error;
    }

    v4l2_subdev_routing routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    if (ioctl(node.fd(), VIDIOC_SUBDEV_G_ROUTING, &routing) < 0 && errno != ENOSPC) {
        int error = errno;
        std::cout << "VIDIOC_SUBDEV_G_ROUTING failed: " << strerror(error) << std::endl;
        return -error;
    }
    if (routing.num_routes == 0)
        return 0;

    std::vector<v4l2_subdev_route> table;
    try {
        table.assign(routing.num_routes, v4l2_subdev_route{});
    } catch (const std::bad_alloc&) {
        std::cout << "calloc failed" << std::endl;
        return -ENOMEM;
    }

    // The table's room is its length; the answer may report more routes than that (the table
    // grew since the first read), of which only the room's worth was copied.
    routing.len_routes = static_cast<uint32_t>(table.size());
    routing.routes = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table.data()));
    if (ioctl(node.fd(), VIDIOC_SUBDEV_G_ROUTING, &routing) < 0) {
        int error = errno;
        std::cout << "VIDIOC_SUBDEV_G_ROUTING failed: " << strerror(error) << std::endl;
        return -1;
    }
    table.resize(std::min<size_t>(routing.num_routes, table.size()));
    routes = std::move(table);
    return 0;
}

std::unordered_map<std::string, MediaEntity*> MediaDevice::getEntityByVideoNodes(const std::set<std::string>& nodes)
{
    std::map<std::pair<unsigned, unsigned>, std::string> pathByNumbers;
    for (const std::string& path : nodes) {
        unsigned major = 0;
        unsigned minor = 0;
        if (get_char_device(path.c_str(), &major, &minor) != 0)
            continue;
        pathByNumbers[{major, minor}] = path;
    }

    std::unordered_map<std::string, MediaEntity*> result;
    for (MediaEntity* entity : m_entities) {
        if (entity->type() != MediaEntity::Type::V4L2VideoDevice)
            continue;
        auto it = pathByNumbers.find({entity->deviceMajor(), entity->deviceMinor()});
        if (it != pathByNumbers.end())
            result[it->second] = entity;
    }
    return result;
}

bool MediaDevice::markVisited(const MediaEntity* entity)
{
    return entity && m_walkMarks.insert(entity->id()).second;
}

int MediaDevice::getSensorEntityIdxByEntity(const std::string& pattern, MediaEntity* entity)
{
    m_walkMarks.clear();
    return getSensorEntityIdxByEntityHelper(pattern, entity);
}

int MediaDevice::getSensorEntityIdxByEntityHelper(const std::string& pattern, MediaEntity* entity)
{
    if (!markVisited(entity))
        return -1;
    if (entity->pads().empty())
        return -1;

    for (MediaPad* pad : entity->pads()) {
        for (MediaLink* link : pad->links()) {
            MediaPad* source = link->source();
            if (!source)
                continue;
            int found = getSensorEntityIdxByEntityHelper(pattern, source->entity());
            if (found >= 0)
                return found;
        }
    }
    return nameMatches(pattern, entity->name()) ? static_cast<int>(entity->id()) : -1;
}

MediaPad* MediaDevice::startRouteWalk(MediaEntity* entity)
{
    m_walkMarks.clear();
    if (!markVisited(entity))
        return nullptr;
    MediaLink* link = firstLink(entity);
    return link ? link->source() : nullptr;
}

int MediaDevice::getSendorEntityIdByRoute(const std::string& pattern, MediaEntity* entity)
{
    MediaPad* start = startRouteWalk(entity);
    if (!start)
        return -1;
    return getSendorEntityIdByRouteHelper(pattern, start->entity(), start->id(), -1);
}

int MediaDevice::getSendorEntityIdByRouteHelper(const std::string& pattern, MediaEntity* entity, unsigned padId,
                                                int stream)
{
    if (!markVisited(entity))
        return -1;
    if (nameMatches(pattern, entity->name()))
        return static_cast<int>(entity->id());
    if (entity->pads().empty())
        return -1;

    std::vector<v4l2_subdev_route> routes;
    if (v4l2_subdev_get_routing(entity, routes) < 0)
        return -1;

    for (const UpstreamRoute& step : routesLeaving(entity, routes, padId, stream)) {
        for (MediaLink* link : step.sinkPad->links()) {
            MediaPad* upstream = link->source();
            if (!upstream)
                continue;
            int found = getSendorEntityIdByRouteHelper(pattern, upstream->entity(), upstream->id(),
                                                       static_cast<int>(step.route->sink_stream));
            if (found >= 0)
                return found;
        }
    }
    return -1;
}

int MediaDevice::setFormatbyEntityID(const std::string& pattern, MediaEntity* entity, KvFormat format)
{
    MediaPad* start = startRouteWalk(entity);
    if (!start)
        return -1;
    return setFormatbyEntityIDHelper(pattern, start->entity(), start->id(), -1, format);
}

int MediaDevice::setFormatbyEntityIDHelper(const std::string& pattern, MediaEntity* entity, unsigned padId,
                                           int stream, KvFormat format)
{
    bool failed = false;
    int ret = setFormatAlongRoutes(pattern, entity, padId, stream, format, failed);
    return failed ? -1 : ret;
}

// A failed request ends the whole walk (`failed`); a dead end (an entity already visited or
// without pads) only ends its branch, and the walk goes on with the next link.
int MediaDevice::setFormatAlongRoutes(const std::string& pattern, MediaEntity* entity, unsigned padId, int stream,
                                      KvFormat format, bool& failed)
{
    if (!markVisited(entity))
        return -1;

    if (nameMatches(pattern, entity->name())) {
        int ret = v4l2_subdev_set_format(entity, format, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE);
        if (ret < 0) {
            std::cout << "Failed to set format: " << strerror(-ret) << std::endl;
            failed = true;
            return -1;
        }
        return 0;
    }
    if (entity->pads().empty())
        return -1;

    std::vector<v4l2_subdev_route> routes;
    int ret = v4l2_subdev_get_routing(entity, routes);
    if (ret < 0) {
        std::cout << "Failed to get routing: " << strerror(-ret) << std::endl;
        failed = true;
        return -1;
    }

    for (const UpstreamRoute& step : routesLeaving(entity, routes, padId, stream)) {
        const v4l2_subdev_route& route = *step.route;
        for (MediaLink* link : step.sinkPad->links()) {
            ret = v4l2_subdev_set_format(entity, format, route.sink_pad, route.sink_stream,
                                         V4L2_SUBDEV_FORMAT_ACTIVE);
            if (ret >= 0)
                ret = v4l2_subdev_set_format(entity, format, route.source_pad, route.source_stream,
                                             V4L2_SUBDEV_FORMAT_ACTIVE);
            if (ret < 0) {
                std::cout << "Failed to set format: " << strerror(-ret) << std::endl;
                failed = true;
                return -1;
            }
            MediaPad* upstream = link->source();
            if (!upstream)
                continue;
            int found = setFormatAlongRoutes(pattern, upstream->entity(), upstream->id(),
                                             static_cast<int>(route.sink_stream), format, failed);
            if (failed)
                return -1;
            if (found >= 0)
                return 0;
        }
    }
    return 0;
}

}  // namespace libCamera
