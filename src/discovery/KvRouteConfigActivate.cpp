// Activation of a loaded route on the hardware (routing tables, formats, media links, entity
// formats) and the reset of the routing tables of the platform's media device.
#include <fcntl.h>
#include <linux/media-bus-format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

#include "discovery/KvRouteConfig.h"
#include "foundation/KvLogger.h"
#include "base/UniqueFd.h"

namespace {

// Routing table read by the reset.
constexpr size_t kResetRouteCapacity = 256;
// A sub-device reporting more routes than this is taken as unreadable.
constexpr uint32_t kMaxRoutes = 65536;

bool Contains(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

UniqueFd OpenReadWrite(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDWR));
}

template <class T>
uint64_t UserPointer(T* pointer)
{
    // The kernel's structures carry user-space array addresses as 64-bit integers, whatever the
    // pointer width.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The only format activation sets: 640x480 UYVY, progressive, sRGB.
v4l2_mbus_framefmt RouteFormat()
{
    v4l2_mbus_framefmt format;
    // Zeroing first leaves every reserved and unnamed field at 0, so only the fields set below
    // carry a value.
    std::memset(&format, 0, sizeof(format));
    format.width = 640;
    format.height = 480;
    format.code = MEDIA_BUS_FMT_UYVY8_1X16;
    format.field = V4L2_FIELD_NONE;
    format.colorspace = V4L2_COLORSPACE_SRGB;
    format.ycbcr_enc = V4L2_YCBCR_ENC_601;
    format.quantization = V4L2_QUANTIZATION_FULL_RANGE;
    format.xfer_func = V4L2_XFER_FUNC_SRGB;
    return format;
}

v4l2_subdev_routing ActiveRouting()
{
    v4l2_subdev_routing routing;
    std::memset(&routing, 0, sizeof(routing));
    // Only the active table is ever read or written here; zeroing also leaves len_routes,
    // num_routes and the array address at 0.
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    return routing;
}

// Empties the active routing table of an open sub-device; the ioctl result.
int ClearRouting(int fd)
{
    v4l2_subdev_routing routing = ActiveRouting();
    // With no routes and no array, the set request replaces the whole active table with an empty
    // one.
    return ioctl(fd, VIDIOC_SUBDEV_S_ROUTING, &routing);
}

// The items grouped by a text field, groups in order of first appearance, items in list order.
template <class Item>
std::vector<std::pair<std::string, std::vector<Item>>> GroupBy(const std::vector<Item>& items,
                                                               std::string Item::*key)
{
    std::vector<std::pair<std::string, std::vector<Item>>> groups;
    for (const Item& item : items) {
        // A linear search over the groups so far, so first-appearance order is kept. For example,
        // sub-devices A, B, A give A with items 1 and 3, then B with item 2.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& candidate) { return candidate.first == item.*key; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {item.*key, {}});
        group->second.push_back(item);
    }
    return groups;
}

}  // namespace

int KvRouteConfig::SetFormat(int fd, const activeFormat& fmt)
{
    v4l2_compat::subdev_format request;
    std::memset(&request, 0, sizeof(request));
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.pad = static_cast<uint32_t>(fmt.pad);
    request.stream = static_cast<uint32_t>(fmt.stream);
    request.format = fmt.format;
    // Any ioctl failure becomes -1, and errno stays as the kernel left it.
    return ioctl(fd, VIDIOC_SUBDEV_S_FMT, &request) < 0 ? -1 : 0;
}

int KvRouteConfig::FindActiveRoute(int fd, v4l2_subdev_routing& routing, std::vector<v4l2_subdev_route>& table)
{
    // The first read uses whatever len_routes the caller set. ENOSPC means the table was too
    // small, but num_routes still gives the real count, so only other errors fail.
    routing.routes = UserPointer(table.data());
    if (ioctl(fd, VIDIOC_SUBDEV_G_ROUTING, &routing) < 0 && errno != ENOSPC)
        return -1;
    // No routes: success, with nothing to read again and the table untouched.
    if (routing.num_routes == 0)
        return 0;
    // The count comes from the kernel and sizes a vector next, so an implausible count is refused
    // rather than allocated.
    if (routing.num_routes > kMaxRoutes)
        return -1;

    // The second read must never let the kernel write past the table.
    if (routing.num_routes > table.size())
        table.resize(routing.num_routes);
    // For example, a table of 256 and a report of 300 routes: the table grows to 300, then the
    // read is repeated with that room and the new array address, since resize may move the data.
    routing.len_routes = routing.num_routes;
    routing.routes = UserPointer(table.data());
    return ioctl(fd, VIDIOC_SUBDEV_G_ROUTING, &routing) < 0 ? -1 : 0;
}

int KvRouteConfig::SetActiveRoute(const std::string& subdevice, const std::vector<KvMediaRoute>& routes)
{
    UniqueFd fd = OpenReadWrite(subdevice);
    if (!fd) {
        KvLogger::error("[{}][{}] Failed to open subdevice {}", "SetActiveRoute", __LINE__, subdevice);
        return -1;
    }

    v4l2_subdev_client_capability capability;
    std::memset(&capability, 0, sizeof(capability));
    // Without the streams client capability the kernel refuses routing requests and ignores the
    // stream field of format requests, so this must come before either.
    capability.capabilities = V4L2_SUBDEV_CLIENT_CAP_STREAMS;
    if (ioctl(fd.get(), VIDIOC_SUBDEV_S_CLIENT_CAP, &capability) < 0) {
        KvLogger::error("[{}][{}] Failed to enable multi-streams setting.", "SetActiveRoute", __LINE__);
        return -1;
    }

    // One table entry per route. All routes of this sub-device go in a single set request, because
    // setting the routing replaces the whole table.
    std::vector<v4l2_subdev_route> table(routes.size());
    std::vector<activeFormat> formats;
    const v4l2_mbus_framefmt format = RouteFormat();
    for (size_t i = 0; i < routes.size(); ++i) {
        const KvMediaRoute& route = routes[i];
        std::memset(&table[i], 0, sizeof(table[i]));
        table[i].sink_pad = static_cast<uint32_t>(route.sinkPad);
        table[i].sink_stream = static_cast<uint32_t>(route.sinkStream);
        table[i].source_pad = static_cast<uint32_t>(route.sourcePad);
        table[i].source_stream = static_cast<uint32_t>(route.sourceStream);
        table[i].flags = V4L2_SUBDEV_ROUTE_FL_ACTIVE;
        // Each route needs a format on both ends. For example, route 0/0 to 1/0 queues pad 0
        // stream 0, then pad 1 stream 0, all with the one 640x480 format.
        formats.push_back({route.sinkPad, route.sinkStream, format});
        formats.push_back({route.sourcePad, route.sourceStream, format});
    }

    // The active table is emptied before the new one is written; this failure is logged with its
    // errno text.
    if (ClearRouting(fd.get()) < 0) {
        const int error = errno;
        KvLogger::error("[{}][{}] {} failed to clear routes {}", "SetActiveRoute", __LINE__, subdevice,
                        ErrorText(error));
        return -1;
    }

    v4l2_subdev_routing routing = ActiveRouting();
    // len_routes gives the room of the array and num_routes the routes in it; both equal the
    // group's size.
    routing.len_routes = static_cast<uint32_t>(table.size());
    routing.num_routes = static_cast<uint32_t>(table.size());
    routing.routes = UserPointer(table.data());
    if (ioctl(fd.get(), VIDIOC_SUBDEV_S_ROUTING, &routing) < 0) {
        KvLogger::error("[{}][{}] Fail to set route.", "SetActiveRoute", __LINE__);
        return -1;
    }

    // Formats are set only after the routing succeeded, because the pad and stream pairs exist
    // only while their routes are active. The first failure stops the loop and leaves earlier
    // formats in place.
    for (const activeFormat& fmt : formats) {
        if (SetFormat(fd.get(), fmt) != 0) {
            KvLogger::error("[{}][{}] Fail to set format on pad[{}] streamId[{}]", "SetActiveRoute", __LINE__, fmt.pad,
                            fmt.stream);
            return -1;
        }
    }
    return 0;
}

int KvRouteConfig::SetMediaLink(const std::string& mediaNode, const std::vector<KvMediaLink>& links)
{
    UniqueFd fd = OpenReadWrite(mediaNode);
    if (!fd) {
        KvLogger::error("[{}][{}] Fail to open Media Device", "SetMediaLink", __LINE__);
        return -1;
    }

    // Links are enabled one at a time in file order. A failure returns -1 at once, and the links
    // enabled before it stay enabled.
    for (const KvMediaLink& link : links) {
        media_link_desc desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.source.entity = link.sourceEntity;
        desc.source.index = static_cast<uint16_t>(link.sourcePad);
        desc.sink.entity = link.sinkEntity;
        desc.sink.index = static_cast<uint16_t>(link.sinkPad);
        desc.flags = MEDIA_LNK_FL_ENABLED;
        if (ioctl(fd.get(), MEDIA_IOC_SETUP_LINK, &desc) < 0) {
            const int error = errno;
            KvLogger::error("[{}][{}] Fail to set media link: {} (errno: {})", "SetMediaLink", __LINE__,
                            ErrorText(error), error);
            return -1;
        }
    }
    return 0;
}

int KvRouteConfig::SetEntityFormat()
{
    // The device is populated again here: ReadRouteConfig drops its device, and ActivateLinkGroup
    // or ChooseEntityFormatDevice leaves only the object behind.
    if (mediaDevice->populate() != 0) {
        KvLogger::error("[{}][{}] MediaDevice can't populate.", "SetEntityFormat", __LINE__);
        Drop(mediaDevice);
        return -1;
    }

    // The pipes of the image-sensing interface (not their capture or output nodes) and every
    // other entity with a single pad, the sensors among them.
    std::vector<std::string> paths;
    for (const libCamera::MediaEntity* entity : mediaDevice->entities()) {
        const std::string& name = entity->name();
        // For example, an entity named "isi.0" is taken but "isi.0.capture" is not; an entity
        // without "isi" in its name is taken only if it has exactly one pad.
        const bool taken = Contains(name, "isi") ? !Contains(name, "capture") && !Contains(name, "output")
                                                 : entity->pads().size() == 1;
        if (taken)
            paths.push_back("/dev/" + entity->deviceNode());
    }

    // Every chosen entity gets the route format on pad 0, stream 0.
    const activeFormat fmt{0, 0, RouteFormat()};
    for (const std::string& path : paths) {
        // An entity without a node gives the path "/dev/", the directory itself: never a sub-device.
        UniqueFd fd = path.size() > std::strlen("/dev/") ? OpenReadWrite(path) : UniqueFd();
        if (!fd) {
            KvLogger::error("[{}][{}] Fail to open sub device {}", "SetEntityFormat", __LINE__, path);
            return -1;
        }
        if (SetFormat(fd.get(), fmt) != 0) {
            KvLogger::error("[{}][{}] Fail to set format on {}", "SetEntityFormat", __LINE__, path);
            return -1;
        }
    }

    // Reached only when every entity took the format; the device object stays in mediaDevice.
    mediaDevice->release();
    return 0;
}

int KvRouteConfig::ActivateLinkGroup(const std::string& mediaNode, const std::vector<KvMediaLink>& links)
{
    // Each link group replaces the device of the group before it, so after the loop mediaDevice
    // holds the last group's node, which the entity-format step then uses.
    Drop(mediaDevice);
    mediaDevice = std::make_unique<libCamera::MediaDevice>(mediaNode);
    const int result = mediaDevice->populate();
    if (result != 0) {
        LogPopulateFailure("ActivateConfigRoutes", __LINE__, mediaNode, result);
        Drop(mediaDevice);
        return -1;
    }
    const std::string& model = mediaDevice->model();
    // Only a Raspberry Pi front end that is not also one of the other camera front ends sets the
    // flag, and nothing in this file clears it.
    if (IsRaspberryPiFrontEnd(model) && !IsCameraFrontEnd(model))
        isRaspberryPi = true;
    return SetMediaLink(mediaNode, links);
}

int KvRouteConfig::ChooseEntityFormatDevice()
{
    if (CreateMediaDevice() != 0) {
        KvLogger::error("[{}][{}] Failed to create MediaDevice", "ActivateConfigRoutes", __LINE__);
        return -1;
    }
    const std::string& model = mediaDevice->model();
    if (IsRaspberryPiFrontEnd(model) && !IsCameraFrontEnd(model))
        isRaspberryPi = true;
    return 0;
}

int KvRouteConfig::ActivateConfigRoutes(std::shared_ptr<KvRoute> route)
{
    if (!route) {
        KvLogger::error("[{}][{}] The YAML route is empty.", "ActivateConfigRoutes", __LINE__);
        return -1;
    }

    // Grouping by sub-device gives one routing write per sub-device, so the routes of one
    // sub-device cannot overwrite each other.
    for (const auto& group : GroupBy(route->routes, &KvMediaRoute::subdevice)) {
        if (SetActiveRoute(group.first, group.second) != 0)
            return -1;
    }
    for (const auto& group : GroupBy(route->links, &KvMediaLink::mediaNode)) {
        if (ActivateLinkGroup(group.first, group.second) != 0)
            return -1;
    }

    // A route without media links leaves no device behind (a load drops its own): the entity
    // formats then go to the platform's media device.
    if (!mediaDevice && ChooseEntityFormatDevice() != 0)
        return -1;
    // Raspberry Pi front ends skip the entity-format step and succeed as soon as their routes and
    // links are set.
    if (isRaspberryPi)
        return 0;
    return SetEntityFormat() == 0 ? 0 : -1;
}

void KvRouteConfig::ResetSubdeviceRoutes(const std::string& path)
{
    UniqueFd fd = OpenReadWrite(path);
    if (!fd) {
        KvLogger::warn("[{}][{}] Failed to open {}.", "ResetActiveRoutes", __LINE__, path);
        return;
    }

    // The table starts with room for 256 routes; FindActiveRoute grows it if the sub-device
    // reports more.
    std::vector<v4l2_subdev_route> table(kResetRouteCapacity);
    std::memset(table.data(), 0, table.size() * sizeof(v4l2_subdev_route));
    v4l2_subdev_routing routing = ActiveRouting();
    // num_routes starts at the table's size; the first read in FindActiveRoute replaces it with
    // the count the sub-device reports.
    routing.num_routes = static_cast<uint32_t>(table.size());
    // Sub-devices without routing support (video nodes, plain sensors) fail here and are left alone.
    if (FindActiveRoute(fd.get(), routing, table) != 0)
        return;
    // The table is cleared only if it holds routes. A failure to clear is only a warning, so the
    // reset moves on to the next entity.
    if (routing.num_routes > 0 && ClearRouting(fd.get()) < 0)
        KvLogger::warn("[{}][{}] {} failed to clear routes.", "ResetActiveRoutes", __LINE__, path);
}

int KvRouteConfig::ResetActiveRoutes()
{
    if (CreateMediaDevice() != 0) {
        KvLogger::error("[{}][{}] Failed to create MediaDevice", "ResetActiveRoutes", __LINE__);
        return -1;
    }

    for (const libCamera::MediaEntity* entity : mediaDevice->entities()) {
        // Entities with "isi" in their name keep their routing tables.
        if (Contains(entity->name(), "isi"))
            continue;
        // An entity without a device node ends the whole reset with -1, and no later entity is
        // reset.
        if (entity->deviceNode().empty()) {
            KvLogger::error("[{}][{}] Failed to retrieve the device path.", "ResetActiveRoutes", __LINE__);
            return -1;
        }
        ResetSubdeviceRoutes("/dev/" + entity->deviceNode());
    }

    // Reached only when every entity was handled; failures on single sub-devices do not change the
    // 0 result.
    Drop(mediaDevice);
    return 0;
}
