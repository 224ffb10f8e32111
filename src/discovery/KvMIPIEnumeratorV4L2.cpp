/*
 * Builds MIPI CSI-2 camera records from V4L2 video nodes. The constructor selects and opens the
 * media device. Enumerate reads the platform and kernel version, and SearchActivePaths picks a
 * platform walk that fills activeDevice entries. Each entry holds a media path, a sensor node, a
 * video node and a route index. Active mode is set only for the platforms that have a walk.
 * AddCameraRecords then lists the V4L2 devices, skips UVC ones, and in active mode keeps only
 * nodes found by a walk. It fills each record's product data before the graph is released. The
 * walks are: a route-following depth-first search from the CSI receivers (i.MX 95, TI), a
 * sensor-to-bridge search (Beagle, Synaptics), and a direct read of receiver links (Raspberry Pi).
 */
#include "discovery/KvMIPIEnumeratorV4L2.h"

#include <dirent.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <regex>
#include <utility>

#include "discovery/MediaNodeQuery.h"
#include "discovery/ProductType.h"
#include "discovery/KvNodeOpenReport.h"
#include "discovery/v4l2_devices.h"
#include "foundation/KvLogger.h"
#include "io/KvPlatform.h"

using libCamera::MediaDevice;
using libCamera::MediaEntity;
using libCamera::MediaLink;
using libCamera::MediaPad;
using mipi_discovery::OpenReadWrite;

namespace {

constexpr const char* kUpStream = "UpStream";
// Searched within entity names, so any name containing one of these texts counts as a sensor.
constexpr const char* kSensorNames = "(qapo|qapu|ov5640)";
// /dev/media0 to /dev/media9 are tried whether or not they exist; a node that fails to populate is
// skipped.
constexpr int kMediaNodesTried = 10;
constexpr int32_t kByteMax = 255;

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::string DevPath(const MediaEntity* entity)
{
    return "/dev/" + (entity ? entity->deviceNode() : std::string());
}

MediaEntity* SinkEntity(const MediaLink* link)
{
    return link->sink() ? link->sink()->entity() : nullptr;
}

MediaEntity* SourceEntity(const MediaLink* link)
{
    return link->source() ? link->source()->entity() : nullptr;
}

bool IsSource(const MediaPad* pad)
{
    return (pad->flags() & MEDIA_PAD_FL_SOURCE) != 0;
}

bool IsSink(const MediaPad* pad)
{
    return (pad->flags() & MEDIA_PAD_FL_SINK) != 0;
}

bool IsEnabled(const MediaLink* link)
{
    return (link->flags() & MEDIA_LNK_FL_ENABLED) != 0;
}

// Out-of-range values saturate to 255 in both directions: 3 stays 3, while 300 and -1 both become
// 255.
uint8_t ClampToByte(int64_t value)
{
    return (value < 0 || value > kByteMax) ? kByteMax : static_cast<uint8_t>(value);
}

// The number of the node: the first run of digits in its path, 0 when there is none.
int32_t NodeIndex(const std::string& path)
{
    // The first digit run in the whole path is used, so "/dev/video12" gives 12 but
    // "/dev/v4l-subdev3" gives 4. A run too long for int makes std::stoi throw, which Enumerate's
    // catch turns into -1.
    static const std::regex digits("[0-9]+", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(path, match, digits))
        return 0;
    return std::stoi(match.str(), nullptr, 10);
}

// Whether an entity of this name is a CSI-2 receiver on the board.
bool IsCSIReceiver(const std::string& name, int32_t platform)
{
    // "csidev" and "csi-bridge" count on every platform. "unicam-image" counts only on the RPi 4,
    // and exact names like "csi1" only on the RPi 5, so "csi0" on an RPi 4 is not a receiver.
    static const std::regex csiName("^csi[0-9]+$", std::regex::ECMAScript);
    if (Contains(name, "csidev"))
        return true;
    if (platform == PLATFORM_RPI4 && Contains(name, "unicam-image"))
        return true;
    if (platform == PLATFORM_RPI5 && std::regex_match(name, csiName))
        return true;
    return Contains(name, "csi-bridge");
}

// The route a walk follows through an entity. Upstream the walk arrived at a source pad, downstream
// at a sink pad; without a matching route (and at the start of a walk) the route slot decides.
size_t ChooseRoute(const std::vector<v4l2_subdev_route>& routes, int32_t routeSlot, int32_t pad, int32_t stream,
                   bool upstream)
{
    const size_t n = routes.size();
    // An out-of-range or negative slot falls back to route 0. The caller must pass a non-empty
    // list, since the result is used as an index.
    const size_t fallback = (routeSlot >= 0 && static_cast<size_t>(routeSlot) < n) ? static_cast<size_t>(routeSlot) : 0;
    if (pad < 0)
        return fallback;

    const auto arrivalPad = [upstream](const v4l2_subdev_route& r) { return upstream ? r.source_pad : r.sink_pad; };
    const auto arrivalStream = [upstream](const v4l2_subdev_route& r) {
        return upstream ? r.source_stream : r.sink_stream;
    };
    const auto upad = static_cast<uint32_t>(pad);
    // An exact pad-and-stream match is preferred; a pad-only match is the second choice. With
    // routes {0/0→1/0, 0/1→2/0} and an upstream arrival at pad 2, stream 0, the result is route 1.
    if (stream >= 0) {
        for (size_t i = 0; i < n; ++i) {
            if (arrivalPad(routes[i]) == upad && arrivalStream(routes[i]) == static_cast<uint32_t>(stream))
                return i;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (arrivalPad(routes[i]) == upad)
            return i;
    }
    return fallback;
}

// The pad at a position of the entity's pad list, or null.
MediaPad* PadAt(const MediaEntity* entity, uint32_t position)
{
    const auto& pads = entity->pads();
    // Route pad numbers are used as positions in the entity's pad list; a number past the end
    // gives null and ends the walk.
    return position < pads.size() ? pads[position] : nullptr;
}

// Behind a sensor: over its enabled links to the bridge, and from the bridge's linked source pads
// the entity at the end of the last enabled link that does not lead to a stepped-over entity.
MediaEntity* FindBridgeOutput(const MediaEntity* sensor, const std::string& steppedOver)
{
    for (const MediaPad* pad : sensor->pads()) {
        if (!IsSource(pad))
            continue;
        for (const MediaLink* link : pad->links()) {
            // Only enabled links from the sensor's source pads lead to a bridge.
            const MediaEntity* bridge = IsEnabled(link) ? SinkEntity(link) : nullptr;
            if (!bridge)
                continue;
            for (const MediaPad* bridgePad : bridge->pads()) {
                if (!IsSource(bridgePad) || bridgePad->links().empty())
                    continue;
                // Among a bridge pad's links, the last enabled one whose sink is not a
                // stepped-over entity wins. The first bridge pad that yields such a sink is
                // returned.
                MediaEntity* output = nullptr;
                for (const MediaLink* out : bridgePad->links()) {
                    MediaEntity* candidate = SinkEntity(out);
                    if (IsEnabled(out) && candidate && !Contains(candidate->name(), steppedOver.c_str()))
                        output = candidate;
                }
                if (output)
                    return output;
            }
        }
    }
    return nullptr;
}

// True when the active format of the sub-device's pad has a size.
bool HasActiveFormat(int fd, uint32_t pad)
{
    v4l2_compat::subdev_format format{};
    format.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    format.pad = pad;
    if (::ioctl(fd, VIDIOC_SUBDEV_G_FMT, &format) < 0)
        return false;
    // A failed query and a zero width or height both count as no active format.
    return format.format.width != 0 && format.format.height != 0;
}

}  // namespace

KvMIPIEnumeratorV4L2::KvMIPIEnumeratorV4L2(const ConfigMap& map) : productMap(map)
{
    // Cleared so that an empty path after GetMediaDevice means no device was found; no graph is
    // then opened.
    mediaInfo.path.clear();
    GetMediaDevice(mediaInfo);
    if (!mediaInfo.path.empty())
        OpenMediaDevice();
}

KvMIPIEnumeratorV4L2::~KvMIPIEnumeratorV4L2() = default;

int KvMIPIEnumeratorV4L2::Enumerate(std::vector<cameraInfo>& cameras)
{
    try {
        // Stored before the walks because IsCSIReceiver and the platform branches read it.
        platform = GetPlatform();
        const bool k66 = IsKernelVersionAtLeast(GetKernelVersion(), 6, 6);
        const bool k612 = IsKernelVersionAtLeast(GetKernelVersion(), 6, 12);

        std::vector<activeDevice> paths;
        // On this failure, and when an exception is caught, the graph is not released here; it
        // stays held until destruction.
        if (!SearchActivePaths(k66, k612, paths)) {
            KvLogger::error("[{}][{}] Failed to get video nodes from active topology.", "Enumerate", __LINE__);
            return -1;
        }
        AddCameraRecords(paths, k66, cameras);
        ReleaseMediaDevice();
        return 0;
    } catch (const std::exception& e) {
        KvLogger::error("KvMIPIEnumeratorV4L2::Enumerate error: {}", e.what());
        return -1;
    }
}

bool KvMIPIEnumeratorV4L2::SearchActivePaths(bool k66, bool k612, std::vector<activeDevice>& paths)
{
    const int32_t type = mediaInfo.type;
    // The platform checks run in this order, so a Raspberry Pi media type wins over every platform
    // test. A TI receiver on a 6.6 kernel has no walk here. For such boards activeMode is false
    // and every listed node is read without a path.
    activeMode = true;
    if (type == MEDIA_DEVICE_RASPBERRY_PI)
        return GetRaspberryActiveVideo(paths) == 0;
    if (platform == PLATFORM_BEAGLEY_AI || platform == PLATFORM_BEAGLEPLAY)
        return GetBeagleActiveVideo(paths) == 0;
    if (platform == PLATFORM_SYNAPTICS_SL2619 || type == MEDIA_DEVICE_SYNAPTICS)
        return GetSynapticsActiveVideo(paths) == 0;
    if ((platform == PLATFORM_IMX95 && k66) || (type == MEDIA_DEVICE_TI_CSI2RX && k612))
        return GetActiveVideo(paths) == 0;
    activeMode = false;
    return true;
}

void KvMIPIEnumeratorV4L2::AddCameraRecords(const std::vector<activeDevice>& paths, bool k66,
                                            std::vector<cameraInfo>& cameras)
{
    std::vector<v4l2::devices::DEVICE_INFO> devices;
    // Receives the accumulated knownNodes along with the output list.
    v4l2::devices::list(devices, knownNodes, walkLooks);

    for (const auto& device : devices) {
        // Devices whose driver name contains "uvc" make no records.
        if (Contains(device.driver, "uvc"))
            continue;
        for (const std::string& node : device.nodes) {
            const activeDevice* path = nullptr;
            // In active mode a node gets a record only when some walk entry has it as its video
            // node; the first matching entry is used. When the walks found nothing, no records are
            // made at all.
            if (activeMode) {
                const auto found = std::find_if(paths.begin(), paths.end(),
                                                [&node](const activeDevice& p) { return p.videoNode == node; });
                if (found == paths.end())
                    continue;
                path = &*found;
            }

            // The set keeps growing across records, and nodeEntities is recomputed from the whole
            // set each time a node is added.
            knownNodes.insert(node);
            if (mediaDevice)
                nodeEntities = mediaDevice->getEntityByVideoNodes(knownNodes);

            cameraInfo record;
            record.index = NodeIndex(node);
            record.interfaceType = INTERFACE_MIPI_CSI2;
            record.cardName = device.card;
            record.productName = device.card;
            record.videoNode = node;
            record.productType = GetProductTypeByDeviceName(record.productName, productMap);
            record.mediaDevicePath = mediaInfo.path;
            record.mediaDeviceType = mediaInfo.type;

            int result = 0;
            if (path) {
                record.mediaDevicePath = path->mediaPath;
                record.subdevNode = path->sensorNode;
                // Every record carries the total number of walk entries, not a per-device count,
                // clamped to a byte.
                record.activePathCount = ClampToByte(static_cast<int64_t>(paths.size()));
                record.activeRouteIndex = ClampToByte(path->routeIndex);
                result = GetActiveNodeMIPIProductInfo(record);
            } else {
                result = ReadProductInfo(record, k66);
            }
            // A negative result drops the record, but its node stays in knownNodes.
            if (result < 0)
                continue;

            // Only QAPU records are probed further, before being appended.
            if (record.productType == KVCAM_PRODUCT_TYPE_QAPU)
                ProbeQAPE(record);
            cameras.push_back(std::move(record));
        }
    }
}

int KvMIPIEnumeratorV4L2::ReadProductInfo(cameraInfo& record, bool k66)
{
    // The first matching case decides: any known media type uses the graph, then an "i.MX6S" card,
    // then an i.MX 8M Mini on a 6.6 kernel. Otherwise the record keeps only its basic fields.
    if (mediaInfo.type != MEDIA_DEVICE_NONE)
        return GetMIPIProductInfoFromMediaDevice(record);
    if (Contains(record.cardName, "i.MX6S"))
        return GetIMX6SMIPIProductInfo(record);
    if (platform == PLATFORM_IMX8MM && k66)
        return GetIMX8MMMIPIProductInfo(record);
    return 0;
}

void KvMIPIEnumeratorV4L2::ReleaseMediaDevice()
{
    // The entity lookups are cleared before the graph they were taken from is released.
    nodeEntities.clear();
    if (mediaDevice) {
        mediaDevice->release();
        mediaDevice.reset();
    }
}

// ---- The CSI receivers -----------------------------------------------------------------------------

int KvMIPIEnumeratorV4L2::GetCSIEntity(CSIEntityMap& map)
{
    static const std::regex mediaName("^media[0-9]+$", std::regex::ECMAScript);
    DirHandle directory(::opendir("/dev/"));
    if (!directory)
        return -1;

    while (const dirent* entry = ::readdir(directory.get())) {
        if (!std::regex_match(entry->d_name, mediaName))
            continue;
        const std::string path = std::string("/dev/") + entry->d_name;
        // Unlike the base class listing, a media node that cannot be opened aborts the whole scan
        // with -1.
        UniqueFd fd = OpenReadWrite(path);
        if (!fd)
            return -1;

        std::vector<media_v2_entity> entities;
        // A node whose topology cannot be read is skipped, not treated as an error.
        if (!mipi_discovery::ReadTopologyEntities(fd.get(), entities))
            continue;

        std::vector<std::string> names;
        bool hasContext = false;
        // Receiver names are collected in topology order. Any other entity containing "context"
        // marks the node as one with capture contexts.
        for (const media_v2_entity& entity : entities) {
            const std::string name = mipi_discovery::EntityName(entity);
            if (IsCSIReceiver(name, platform))
                names.push_back(name);
            else if (Contains(name, "context"))
                hasContext = true;
        }
        // The J721E serves its cameras only through the receiver that has capture contexts.
        if (mediaInfo.type == MEDIA_DEVICE_TI_CSI2RX && GetPlatform() == PLATFORM_TI_J721E && !hasContext)
            continue;
        // Nodes without receivers are left out of the map.
        if (!names.empty())
            map.emplace(path, std::move(names));
    }
    return 0;
}

// ---- Route walks (i.MX 95, TI) -----------------------------------------------------------------------

int KvMIPIEnumeratorV4L2::GetActiveVideo(std::vector<activeDevice>& paths)
{
    CSIEntityMap receivers;
    if (GetCSIEntity(receivers) != 0) {
        KvLogger::error("[{}][{}] Failed to get CSI device.", "GetActiveVideo", __LINE__);
        return -1;
    }

    for (const auto& [mediaPath, names] : receivers) {
        MediaDevice device(mediaPath);
        // A populate failure on any receiver node aborts the whole search with -1.
        if (device.populate() != 0) {
            KvLogger::error("[{}][{}] Failed to populate media", "GetActiveVideo", __LINE__);
            device.release();
            return -1;
        }
        // Route numbers run on across all receivers of one media device and restart at 0 for the
        // next device.
        int32_t routeCounter = 0;
        for (const std::string& name : names) {
            if (!WalkCSIEntity(device, mediaPath, name, routeCounter, paths)) {
                device.release();
                return -1;
            }
        }
        device.release();
    }
    return 0;
}

bool KvMIPIEnumeratorV4L2::WalkCSIEntity(MediaDevice& device, const std::string& mediaPath,
                                         const std::string& csiName, int32_t& routeCounter,
                                         std::vector<activeDevice>& paths)
{
    MediaEntity* csi = device.getEntityByName(csiName);
    // DevPath accepts a null entity, so the path can be formed before the check below.
    const std::string node = DevPath(csi);
    if (!csi || csi->deviceNode().empty()) {
        KvLogger::error("[{}][{}] No device node for {}.", "GetActiveVideo", __LINE__, csiName);
        return false;
    }
    UniqueFd fd = OpenReadWrite(node);
    if (!fd) {
        // Open failures and successes are both reported with the node path, failures with the
        // errno value.
        KvNodeOpenReport::Failed(node, errno);
        return false;
    }
    KvNodeOpenReport::Opened(node);

    uint32_t count = 0;
    std::vector<v4l2_subdev_route> routes;
    // A receiver with zero routes reads no route list and starts no walks.
    if (!mipi_discovery::QueryRouteCount(fd.get(), count) ||
        (count != 0 && !mipi_discovery::ReadActiveRoutes(fd.get(), count, routes))) {
        KvLogger::error("[{}][{}] Failed to get active routes from CSI device {}.", "GetActiveVideo", __LINE__,
                        csiName);
        return false;
    }

    std::vector<ActiveDeviceNode> upstream;
    std::vector<ActiveDeviceNode> downstream;
    // Each active route gets one upstream and one downstream walk. Both start at the receiver
    // without an arrival pad, so ChooseRoute falls back to route slot k. Each walk has its own
    // visited set.
    for (size_t k = 0; k < routes.size(); ++k) {
        const auto slot = static_cast<int32_t>(k);
        std::set<std::string> upVisited;
        // Both numbers start as the route counter. The crossbar route keeps that value unless the
        // walk passes a crossbar.
        GetActiveDeviceDFS(csi, upVisited, routeCounter, routeCounter, slot, -1, -1, upstream, kUpStream);
        std::set<std::string> downVisited;
        GetActiveDeviceDFS(csi, downVisited, routeCounter, routeCounter, slot, -1, -1, downstream, "DownStream");
        ++routeCounter;
    }
    // The receiver is closed before pairing; the walks open their own nodes.
    fd.reset();

    // Each upstream end is paired with each downstream end of the same route number. One sensor
    // and two capture nodes on route 0 give two entries.
    for (const ActiveDeviceNode& up : upstream) {
        for (const ActiveDeviceNode& down : downstream) {
            if (down.routeNumber == up.routeNumber)
                paths.push_back({mediaPath, up.nodePath, down.nodePath, down.crossbarRoute});
        }
    }
    // When one side found nothing, numbering restarts at 0 for the next receiver of this device.
    if (upstream.empty() || downstream.empty())
        routeCounter = 0;
    return true;
}

void KvMIPIEnumeratorV4L2::GetActiveDeviceDFS(MediaEntity* entity, std::set<std::string>& visited,
                                              int32_t routeNumber, int32_t crossbarRoute, int32_t routeSlot,
                                              int32_t pad, int32_t stream, std::vector<ActiveDeviceNode>& nodes,
                                              std::string direction)
{
    // Entities without a device node end the branch without adding anything.
    if (!entity || entity->deviceNode().empty())
        return;
    const std::string node = DevPath(entity);
    UniqueFd fd = OpenReadWrite(node);
    // Nodes that cannot be opened or were already visited end the branch, so cycles in the graph
    // do not loop.
    if (!fd || !visited.insert(node).second)
        return;

    uint32_t count = 0;
    // A failed route-count query means the entity does not support routing.
    const bool routed = mipi_discovery::QueryRouteCount(fd.get(), count);
    const std::string& name = entity->name();

    // Capture interfaces end the walk in both directions. They record the sink of the first link
    // on their first linked source pad. When no source pad has links, the walk goes on through
    // routing.
    if (Contains(name, "isi") || Contains(name, "ticsi2rx")) {
        // The capture node sits behind the first linked source pad of the capture interface.
        for (const MediaPad* source : entity->pads()) {
            if (IsSource(source) && !source->links().empty()) {
                nodes.push_back({routeNumber, crossbarRoute, DevPath(SinkEntity(source->links().front()))});
                return;
            }
        }
    } else if (!routed) {
        // No routing: a sensor or a video node ends the walk.
        nodes.push_back({routeNumber, crossbarRoute, node});
        return;
    }

    // A routed entity without active routes ends the branch and records nothing.
    if (count == 0)
        return;
    std::vector<v4l2_subdev_route> routes;
    if (!mipi_discovery::ReadActiveRoutes(fd.get(), count, routes) || routes.empty())
        return;
    // Closed before recursing, so open descriptors do not pile up along a deep walk.
    fd.reset();

    const bool upstream = direction == kUpStream;
    const v4l2_subdev_route& route = routes[ChooseRoute(routes, routeSlot, pad, stream, upstream)];
    // The chosen route's position in the crossbar's list replaces the inherited value. Because it
    // is passed by value, only deeper calls on this branch see it.
    if (Contains(name, "crossbar"))
        crossbarRoute = static_cast<int32_t>(&route - routes.data());

    // Upstream the walk leaves through the route's sink pad, downstream through its source pad.
    const MediaPad* next = PadAt(entity, upstream ? route.sink_pad : route.source_pad);
    if (!next)
        return;
    for (const MediaLink* link : next->links()) {
        if (upstream) {
            // Only a pad of the expected kind is followed. Otherwise the recursion gets a null
            // entity and returns at once. The far pad's index and the route's stream tell the next
            // entity which route the walk arrived on.
            const MediaPad* source = IsSink(next) ? link->source() : nullptr;
            GetActiveDeviceDFS(source ? source->entity() : nullptr, visited, routeNumber, crossbarRoute, routeSlot,
                               source ? static_cast<int32_t>(source->index()) : -1,
                               static_cast<int32_t>(route.sink_stream), nodes, direction);
        } else {
            const MediaPad* sink = IsSource(next) ? link->sink() : nullptr;
            GetActiveDeviceDFS(sink ? sink->entity() : nullptr, visited, routeNumber, crossbarRoute, routeSlot,
                               sink ? static_cast<int32_t>(sink->index()) : -1,
                               static_cast<int32_t>(route.source_stream), nodes, direction);
        }
    }
}

// ---- Sensor-to-receiver searches (Beagle, Synaptics) -----------------------------------------------

int KvMIPIEnumeratorV4L2::GetBeagleActiveVideo(std::vector<activeDevice>& paths)
{
    // Beagle boards step over entities named with "context" when looking behind the bridge.
    return GetBridgedActiveVideo(paths, "context");
}

int KvMIPIEnumeratorV4L2::GetSynapticsActiveVideo(std::vector<activeDevice>& paths)
{
    // Synaptics boards step over entities named with "camera-video".
    return GetBridgedActiveVideo(paths, "camera-video");
}

int KvMIPIEnumeratorV4L2::GetBridgedActiveVideo(std::vector<activeDevice>& paths, const std::string& steppedOver)
{
    // Always returns 0, even when no sensor or path is found.
    const std::regex sensorPattern(kSensorNames, std::regex::ECMAScript);
    for (int i = 0; i < kMediaNodesTried; ++i) {
        const std::string mediaPath = "/dev/media" + std::to_string(i);
        MediaDevice device(mediaPath);
        if (device.populate() != 0) {
            device.release();
            continue;
        }
        for (const MediaEntity* sensor : device.entities()) {
            if (!std::regex_search(sensor->name(), sensorPattern))
                continue;
            const MediaEntity* output = FindBridgeOutput(sensor, steppedOver);
            // The output must have a device node that opens; otherwise this sensor is skipped.
            UniqueFd fd = (output && !output->deviceNode().empty()) ? OpenReadWrite(DevPath(output)) : UniqueFd();
            if (!fd)
                continue;
            // Only source pads with an active size count. Each enabled link from such a pad adds
            // one entry with route 0, so two links give two entries for one sensor.
            for (const MediaPad* pad : output->pads()) {
                if (!IsSource(pad) || !HasActiveFormat(fd.get(), pad->index()))
                    continue;
                for (const MediaLink* link : pad->links()) {
                    if (IsEnabled(link))
                        paths.push_back({mediaPath, DevPath(sensor), DevPath(SinkEntity(link)), 0});
                }
            }
        }
        device.release();
    }
    return 0;
}

// ---- Raspberry Pi --------------------------------------------------------------------------------------

int KvMIPIEnumeratorV4L2::GetRaspberryActiveVideo(std::vector<activeDevice>& paths)
{
    CSIEntityMap receivers;
    if (GetCSIEntity(receivers) != 0) {
        KvLogger::error("[{}][{}] Failed to get CSI device.", "GetRaspberryActiveVideo", __LINE__);
        return -1;
    }

    for (const auto& [mediaPath, names] : receivers) {
        MediaDevice device(mediaPath);
        if (device.populate() != 0) {
            KvLogger::error("[{}][{}] Failed to populate media", "GetRaspberryActiveVideo", __LINE__);
            device.release();
            return -1;
        }
        // One record per media device, carried over from one receiver to the next.
        activeDevice record;
        // Fields are not reset between receivers or pads, so a receiver without enabled links
        // still gets the nodes set by the one before it.
        record.mediaPath = mediaPath;
        for (const std::string& name : names) {
            const MediaEntity* csi = device.getEntityByName(name);
            if (!csi)
                continue;
            for (const MediaPad* pad : csi->pads()) {
                // On the RPi 4 the receiver's own node is the starting video node for each pad; an
                // enabled source link then overrides it.
                if (platform == PLATFORM_RPI4)
                    record.videoNode = DevPath(csi);
                for (const MediaLink* link : pad->links()) {
                    if (!IsEnabled(link))
                        continue;
                    // Enabled source-pad links set the video node and enabled sink-pad links set
                    // the sensor node. When several links are enabled, the last one wins.
                    if (IsSource(pad))
                        record.videoNode = DevPath(SinkEntity(link));
                    else if (IsSink(pad))
                        record.sensorNode = DevPath(SourceEntity(link));
                }
            }
            // One entry per receiver found in the graph. Receiver names missing from the graph add
            // nothing.
            paths.push_back(record);
        }
        device.release();
    }
    return 0;
}
