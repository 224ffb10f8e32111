/*
 * Puts a chosen capture format into force along a camera's media graph before capture starts.
 * SetActiveFormat picks one strategy by platform, kernel release and media device type. Each
 * strategy converts the format to a media-bus frame format (ConvertV4L2Format, with a code the
 * sensor lists) and a 1/framerate interval. It then sets them through SetActiveRouteFormat on the
 * sensor sub-device and, depending on the board, on entities chosen by name or on the entities
 * reached from the sensor by following links and active routes. Each sub-device access opens its
 * node afresh and closes it on return, and strategies that need the graph read it anew; failures
 * are logged and give -1.
 */
#include "io/MIPIFormatSetter.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

#include "foundation/KvLogger.h"
#include "base/UniqueFd.h"
#include "io/KvPlatform.h"
#include "io/MediaDeviceType.h"
#include "io/RetryIoctl.h"
#include "io/MediaDevice.h"
#include "io/MediaEntity.h"
#include "io/MediaLink.h"
#include "io/MediaPad.h"

namespace {

// Media-bus codes ConvertV4L2Format prefers for a requested image format when the sensor lists
// them; kCodeRgb888_1x24 is what an mxc_isi entity's pad 1 gets for BGRA, BGRX and RGB16 requests.
constexpr uint32_t kCodeUyvy8_2x8 = 0x2006;
constexpr uint32_t kCodeYuyv8_2x8 = 0x2008;
constexpr uint32_t kCodeUyvy8_1x16 = 0x200F;
constexpr uint32_t kCodeJpeg_1x8 = 0x4001;
constexpr uint32_t kCodeRgb888_1x24 = 0x100A;

// The routing table a first request offers; a sub-device with more routes is asked again with room
// for all of them, up to kMaxRoutes: a larger count is taken as an unreadable table.
constexpr uint32_t kRouteTableEntries = 256;
constexpr uint32_t kMaxRoutes = 65536;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::string DevicePath(const libCamera::MediaEntity* entity)
{
    return "/dev/" + entity->deviceNode();
}

// Whole frames per second of an interval, truncated: 1/30 gives 30, 2/25 gives 12, 1001/30000
// gives 29; a zero numerator gives 0 instead of dividing by zero.
uint32_t RateOf(const v4l2_fract& interval)
{
    return interval.numerator == 0 ? 0 : interval.denominator / interval.numerator;
}

// Declares this descriptor streams-aware so the stream number in later requests on it is honoured;
// true only when the ioctl succeeds.
bool EnableStreams(int fd)
{
    v4l2_subdev_client_capability capability;
    std::memset(&capability, 0, sizeof(capability));
    capability.capabilities = V4L2_SUBDEV_CLIENT_CAP_STREAMS;
    return RetryIoctl(fd, VIDIOC_SUBDEV_S_CLIENT_CAP, &capability) == 0;
}

// Codes of pad 0, stream 0, asked by rising index until the driver refuses an index, which ends
// the list; a refused first index gives an empty list.
std::vector<uint32_t> ListMbusCodes(int fd)
{
    std::vector<uint32_t> codes;
    for (uint32_t index = 0;; ++index) {
        v4l2_compat::subdev_mbus_code_enum request;
        std::memset(&request, 0, sizeof(request));
        request.pad = 0;
        request.index = index;
        request.stream = 0;
        if (RetryIoctl(fd, VIDIOC_SUBDEV_ENUM_MBUS_CODE, &request) != 0)
            return codes;
        codes.push_back(request.code);
    }
}

// The active routing table of the sub-device open on `fd`; false when it cannot be read.
bool ReadActiveRoutes(int fd, std::vector<v4l2_subdev_route>& routes)
{
    routes.assign(kRouteTableEntries, v4l2_subdev_route{});
    v4l2_subdev_routing routing;
    std::memset(&routing, 0, sizeof(routing));
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    routing.routes = reinterpret_cast<uintptr_t>(routes.data());
    routing.num_routes = kRouteTableEntries;
    routing.len_routes = 0;
    // ENOSPC here only means the 256 offered slots were too few, and the driver still reports the
    // true count, so that error goes on to the size check.
    if (RetryIoctl(fd, VIDIOC_SUBDEV_G_ROUTING, &routing) != 0 && errno != ENOSPC)
        return false;
    // num_routes now holds the sub-device's route count: with 300 routes and 256 offered, the
    // vector grows to 300 and the table is asked for again.
    const uint32_t count = routing.num_routes;
    if (count == 0) {
        routes.clear();
        return true;
    }
    if (count > kMaxRoutes) {
        routes.clear();
        return false;
    }
    // Room for every route the sub-device reported.
    if (count > routes.size())
        routes.resize(count);
    routing.routes = reinterpret_cast<uintptr_t>(routes.data());
    routing.len_routes = count;
    routing.num_routes = count;
    if (RetryIoctl(fd, VIDIOC_SUBDEV_G_ROUTING, &routing) != 0)
        return false;
    // The second answer may report fewer routes than were offered; only the filled ones are kept.
    routes.resize(std::min(routing.num_routes, count));
    return true;
}

// First line of the sysfs "name" of a "/dev/..." node: its entity name. False when unreadable.
bool ReadEntityName(const std::string& devicePath, std::string& name)
{
    // "/dev/v4l-subdev3" gives "v4l-subdev3"; SetIMX66ActiveFormat calls this only for paths
    // containing "/dev/".
    const std::string node = devicePath.substr(devicePath.find("/dev/") + 5);
    std::ifstream file("/sys/class/video4linux/" + node + "/name");
    if (!file.is_open())
        return false;
    std::getline(file, name);
    return true;
}

// A zeroed request for the active configuration of (pad, stream).
template <typename Request>
Request ActiveRequest(unsigned pad, unsigned stream)
{
    Request request;
    std::memset(&request, 0, sizeof(request));
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.pad = pad;
    request.stream = stream;
    return request;
}

// The sub-device `node` opened for (pad, stream), with streams enabled for a stream above 0; an
// empty descriptor when either fails (logged under `function`).
UniqueFd OpenStreamSubdev(const char* function, const std::string& node, unsigned pad, unsigned stream)
{
    UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        KvLogger::error("[{}][{}] Failed to open subdevice", function, __LINE__);
        return fd;
    }
    // Stream 0 needs no client capability, so the single-stream case skips that ioctl.
    if (stream > 0 && !EnableStreams(fd.get())) {
        KvLogger::error("[{}][{}] Failed to enable {} pad{}/stream{} setting.", function, __LINE__, node, pad, stream);
        return UniqueFd();
    }
    return fd;
}

// Reads the media graph; false when it cannot be read (logged under `function`).
bool PopulateMedia(const char* function, libCamera::MediaDevice& media)
{
    if (media.populate() < 0) {
        KvLogger::error("[{}][{}] Failed to populate media", function, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

// sensorFd is stored as given and used only to list the sensor's media-bus codes.
MIPIFormatSetter::MIPIFormatSetter(const cameraInfo& info, int sensorFd) : m_info(info), m_sensorFd(sensorFd) {}

// The checks run in order and the first match wins: a Beagle board takes the Beagle path on any
// kernel, while a PLATFORM_RPI4 below 6.12 falls through to the later checks. A
// MEDIA_DEVICE_TI_CSI2RX device on 6.12 or later takes the same graph walk as PLATFORM_IMX95 and
// PLATFORM_IMX93 on 6.6 or later. A board matching none, such as PLATFORM_IMX8MM on a 6.1 kernel
// or a Jetson on 6.6 or later, gets 0 with nothing set.
int MIPIFormatSetter::SetActiveFormat(const KvFormat& format)
{
    const int platform = GetPlatform();
    const int32_t type = m_info.mediaDeviceType;
    const std::string release = GetKernelVersion();
    const bool k66 = IsKernelVersionAtLeast(release, 6, 6);
    const bool k612 = IsKernelVersionAtLeast(release, 6, 12);

    if (platform == PLATFORM_BEAGLEY_AI || platform == PLATFORM_BEAGLEPLAY)
        return SetBeagleActiveFormat(format);
    if (platform == PLATFORM_RPI5 || (platform == PLATFORM_RPI4 && k612))
        return SetRaspberryPiActiveFormat(format);
    if (platform == PLATFORM_SYNAPTICS_SL2619 || type == MEDIA_DEVICE_SYNAPTICS)
        return SetSynapticsActiveFormat(format);
    if (type == MEDIA_DEVICE_TI_CSI2RX && k612)
        return SetIMX66ActiveFormat(format);
    if (k66 && platform == PLATFORM_IMX8MM)
        return SetIMX8MMFormat(format);
    if (k66 && (platform == PLATFORM_IMX95 || platform == PLATFORM_IMX93))
        return SetIMX66ActiveFormat(format);
    if (!k66 && type == MEDIA_DEVICE_NVIDIA_JETSON)
        return SetSensorActiveFormat(format);
    return 0;
}

// 1/framerate; a framerate of 0 gives 1/1 rather than a zero denominator.
v4l2_fract MIPIFormatSetter::FrameIntervalOf(const KvFormat& format)
{
    v4l2_fract interval;
    interval.numerator = 1;
    interval.denominator = format.framerate == 0 ? 1 : format.framerate;
    return interval;
}

// Fills the size and fixed colour settings (progressive, sRGB, 601 encoding, full range), then
// chooses the code from the sensor's own list; returns 0 in every case.
int MIPIFormatSetter::ConvertV4L2Format(const KvFormat& format, v4l2_mbus_framefmt& out) const
{
    std::memset(&out, 0, sizeof(out));
    out.width = format.width;
    out.height = format.height;
    out.field = V4L2_FIELD_NONE;
    out.colorspace = V4L2_COLORSPACE_SRGB;
    out.ycbcr_enc = V4L2_YCBCR_ENC_601;
    out.quantization = V4L2_QUANTIZATION_FULL_RANGE;
    out.xfer_func = V4L2_XFER_FUNC_SRGB;

    const std::vector<uint32_t> codes = ListMbusCodes(m_sensorFd);
    const auto listed = [&codes](uint32_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    std::vector<uint32_t> preferred;
    switch (format.format) {
    case KV_IMAGE_FORMAT_UYVY:
        preferred = {kCodeUyvy8_1x16, kCodeUyvy8_2x8};
        break;
    case KV_IMAGE_FORMAT_MJPG:
        preferred = {kCodeJpeg_1x8};
        break;
    case KV_IMAGE_FORMAT_YUY2:
        preferred = {kCodeYuyv8_2x8};
        break;
    default:
        break;
    }
    // Fallback is the sensor's first listed code, or 0 when it lists none; a listed preferred code
    // replaces it in preference order, so a sensor listing both UYVY codes gets kCodeUyvy8_1x16,
    // and formats without preferences keep the fallback.
    out.code = codes.empty() ? 0 : codes.front();
    for (uint32_t code : preferred) {
        if (listed(code)) {
            out.code = code;
            break;
        }
    }
    return 0;
}

// The format descriptor closes at the end of the inner block before the interval step reopens the
// node; the interval is set only when setInterval is true, and any open, capability or ioctl
// failure gives -1.
int MIPIFormatSetter::SetActiveRouteFormat(const std::string& node, const v4l2_mbus_framefmt& frameFormat,
                                           const v4l2_fract& interval, unsigned pad, unsigned stream,
                                           bool setInterval)
{
    static constexpr const char* kFunction = "SetActiveRouteFormat";
    {
        const UniqueFd fd = OpenStreamSubdev(kFunction, node, pad, stream);
        if (!fd)
            return -1;
        auto request = ActiveRequest<v4l2_compat::subdev_format>(pad, stream);
        request.format = frameFormat;
        if (RetryIoctl(fd.get(), VIDIOC_SUBDEV_S_FMT, &request) != 0) {
            KvLogger::error("[{}][{}] Failed to set format to subdevice {} pad{}/stream{}", kFunction, __LINE__, node,
                            pad, stream);
            return -1;
        }
    }
    if (!setInterval)
        return 0;
    return SetActiveRouteFrameInterval(node, interval, pad, stream);
}

// Sets the interval, then reads it back and compares whole rates, so a driver that picks another
// rate fails here: asking 1/30 and reading back 1/25 logs expected 30, actual 25 and gives -1,
// while 1001/30000 against 1/29 passes since both give 29.
int MIPIFormatSetter::SetActiveRouteFrameInterval(const std::string& node, const v4l2_fract& interval, unsigned pad,
                                                  unsigned stream)
{
    static constexpr const char* kFunction = "SetActiveRouteFrameInterval";
    const UniqueFd fd = OpenStreamSubdev(kFunction, node, pad, stream);
    if (!fd)
        return -1;
    const uint32_t expected = RateOf(interval);

    auto request = ActiveRequest<v4l2_compat::subdev_frame_interval>(pad, stream);
    request.interval = interval;
    if (RetryIoctl(fd.get(), VIDIOC_SUBDEV_S_FRAME_INTERVAL, &request) != 0) {
        KvLogger::error("[{}][{}] Failed to set framerate to subdevice {} pad{}/stream{}", kFunction, __LINE__, node,
                        pad, stream);
        return -1;
    }

    auto answer = ActiveRequest<v4l2_compat::subdev_frame_interval>(pad, stream);
    if (RetryIoctl(fd.get(), VIDIOC_SUBDEV_G_FRAME_INTERVAL, &answer) != 0) {
        KvLogger::error("[{}][{}] Failed to get framerate to subdevice {} pad{}/stream{}", kFunction, __LINE__, node,
                        pad, stream);
        return -1;
    }
    const uint32_t actual = RateOf(answer.interval);
    if (actual != expected) {
        KvLogger::error("[{}][{}] Failed to set framerate to subdevice {} pad{}/stream{}, Expected: {} FPS, actual: {} FPS",
                        kFunction, __LINE__, node, pad, stream, expected, actual);
        return -1;
    }
    KvLogger::debug("[{}][{}] Successfully set framerate to subdevice {} pad{}/stream{}, Expected: {} FPS, actual: {} FPS",
                    kFunction, __LINE__, node, pad, stream, expected, actual);
    return 0;
}

// Sensor only: pad 0, stream 0 of the record's sub-device node, with format and interval.
int MIPIFormatSetter::SetSensorActiveFormat(const KvFormat& format)
{
    v4l2_mbus_framefmt frameFormat;
    ConvertV4L2Format(format, frameFormat);
    return SetActiveRouteFormat(m_info.subdevNode, frameFormat, FrameIntervalOf(format), 0, 0, true);
}

// Shared first step of the graph strategies: the sensor gets format and interval before the graph
// is read, and the converted values are handed back so the caller applies the same ones
// downstream.
int MIPIFormatSetter::SetSensorFormatAndReadMedia(const char* function, const KvFormat& format,
                                                  v4l2_mbus_framefmt& frameFormat, v4l2_fract& interval,
                                                  libCamera::MediaDevice& media) const
{
    ConvertV4L2Format(format, frameFormat);
    interval = FrameIntervalOf(format);
    if (SetActiveRouteFormat(m_info.subdevNode, frameFormat, interval, 0, 0, true) != 0) {
        KvLogger::error("[{}][{}] Failed to set active format", function, __LINE__);
        return -1;
    }
    return PopulateMedia(function, media) ? 0 : -1;
}

// Sets each entity `selected` accepts, in the graph's entity order, at pad 0, stream 0; the first
// failure stops the loop and leaves entities already set as they are.
int MIPIFormatSetter::SetEntityFormats(const char* function, const KvFormat& format,
                                       bool (*selected)(const std::string& name)) const
{
    v4l2_mbus_framefmt frameFormat;
    ConvertV4L2Format(format, frameFormat);
    const v4l2_fract interval = FrameIntervalOf(format);

    libCamera::MediaDevice media(m_info.mediaDevicePath);
    if (!PopulateMedia(function, media))
        return -1;
    for (libCamera::MediaEntity* entity : media.entities()) {
        const std::string& name = entity->name();
        if (!selected(name))
            continue;
        // Only the sensor takes the frame interval.
        if (SetActiveRouteFormat(DevicePath(entity), frameFormat, interval, 0, 0, Contains(name, "qapu")) != 0) {
            KvLogger::error("[{}][{}] Failed to set active format", function, __LINE__);
            return -1;
        }
    }
    return 0;
}

// The sensor-only step, with the sensor node named in the failure log.
int MIPIFormatSetter::SetSynapticsActiveFormat(const KvFormat& format)
{
    if (SetSensorActiveFormat(format) != 0) {
        KvLogger::error("[{}][{}] Failed to set active format on sensor {}", "SetSynapticsActiveFormat", __LINE__,
                        m_info.subdevNode);
        return -1;
    }
    return 0;
}

// After the sensor, only the first entity whose whole name is "csi" and digits (csi0 or csi12, not
// csi2rx) gets the format, without an interval, on each of its pads with an enabled link; the
// break ends the search at that entity.
int MIPIFormatSetter::SetRaspberryPiActiveFormat(const KvFormat& format)
{
    static constexpr const char* kFunction = "SetRaspberryPiActiveFormat";
    v4l2_mbus_framefmt frameFormat;
    v4l2_fract interval;
    libCamera::MediaDevice media(m_info.mediaDevicePath);
    if (SetSensorFormatAndReadMedia(kFunction, format, frameFormat, interval, media) != 0)
        return -1;
    static const std::regex kReceiverName("^csi[0-9]+$", std::regex::ECMAScript);
    for (libCamera::MediaEntity* entity : media.entities()) {
        if (!std::regex_match(entity->name(), kReceiverName))
            continue;
        // Every enabled link of every pad; a pad with two enabled links is set twice.
        for (libCamera::MediaPad* pad : entity->pads()) {
            for (libCamera::MediaLink* link : pad->links()) {
                if (!(link->flags() & MEDIA_LNK_FL_ENABLED))
                    continue;
                if (SetActiveRouteFormat(DevicePath(entity), frameFormat, interval, pad->index(), 0, false) != 0) {
                    KvLogger::error("[{}][{}] Failed to set active format", kFunction, __LINE__);
                    return -1;
                }
            }
        }
        break;
    }
    return 0;
}

int MIPIFormatSetter::SetBeagleActiveFormat(const KvFormat& format)
{
    // The sensor and the receiver; the receiver's per-context entities are left alone.
    return SetEntityFormats("SetBeagleActiveFormat", format, [](const std::string& name) {
        return Contains(name, "qapu") || (Contains(name, "csi2rx") && !Contains(name, "context"));
    });
}

int MIPIFormatSetter::SetIMX8MMFormat(const KvFormat& format)
{
    // Every entity of the graph but the capture node.
    return SetEntityFormats("SetIMX8MMFormat", format,
                            [](const std::string& name) { return !Contains(name, "capture"); });
}

// After the sensor, walks the graph from the sensor's entity, found by the name sysfs gives its
// node: from each sensor pad the first enabled link leads on, entered at that link's sink pad and
// stream 0.
int MIPIFormatSetter::SetIMX66ActiveFormat(const KvFormat& format)
{
    static constexpr const char* kFunction = "SetIMX66ActiveFormat";
    v4l2_mbus_framefmt frameFormat;
    v4l2_fract interval;
    libCamera::MediaDevice media(m_info.mediaDevicePath);
    if (SetSensorFormatAndReadMedia(kFunction, format, frameFormat, interval, media) != 0)
        return -1;
    // ReadEntityName needs a "/dev/" path, so for other sub-device paths only the sensor is set
    // and 0 is returned.
    if (!Contains(m_info.subdevNode, "/dev/"))
        return 0;
    std::string sensorName;
    if (!ReadEntityName(m_info.subdevNode, sensorName)) {
        KvLogger::error("[{}][{}] Failed to read entity name", kFunction, __LINE__);
        return -1;
    }
    libCamera::MediaEntity* sensor = media.getEntityByName(sensorName);
    if (!sensor) {
        // Without the sensor in the graph the path behind it cannot be found.
        KvLogger::error("[{}][{}] Sensor entity {} not found in media graph {}", kFunction, __LINE__, sensorName,
                        m_info.mediaDevicePath);
        return -1;
    }

    std::set<libCamera::MediaEntity*> visited;
    for (libCamera::MediaPad* pad : sensor->pads()) {
        for (libCamera::MediaLink* link : pad->links()) {
            if (!(link->flags() & MEDIA_LNK_FL_ENABLED))
                continue;
            if (link->sink())
                SetIMX66ActiveFormatHelper(frameFormat, interval, link->sink()->entity(), visited, format,
                                           link->sink()->index(), 0);
            // Only the first enabled link of each pad is followed, even when it has no sink.
            break;
        }
    }
    // The walk returns nothing, so errors inside it, logged by SetActiveRouteFormat, leave this
    // result at 0.
    return 0;
}

// Depth-first walk in which visited lets each entity be handled once. An mxc_isi entity first gets
// the format on pad 0 and, for BGRA, BGRX and RGB16, kCodeRgb888_1x24 on pad 1. Then the active
// route whose sink is the (pad, stream) the walk arrived by is found, its sink gets the format,
// and the links of its source pad are followed, carrying the route's source stream on.
void MIPIFormatSetter::SetIMX66ActiveFormatHelper(const v4l2_mbus_framefmt& frameFormat, const v4l2_fract& interval,
                                                  libCamera::MediaEntity* entity,
                                                  std::set<libCamera::MediaEntity*>& visited, const KvFormat& format,
                                                  unsigned pad, unsigned stream)
{
    if (!entity || !visited.insert(entity).second)
        return;
    const std::string node = DevicePath(entity);
    // Nodes under /dev/video are video nodes, not sub-devices, and end this branch unset.
    if (node.rfind("/dev/video", 0) == 0)
        return;

    std::vector<v4l2_subdev_route> routes;
    {
        // Opened only to read the routing table and closed before recursing, so a deep graph holds
        // no descriptor per level.
        UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd)
            return;
        if (Contains(entity->name(), "mxc_isi")) {
            if (SetActiveRouteFormat(node, frameFormat, interval, 0, 0, false) != 0)
                return;
            if (format.format == KV_IMAGE_FORMAT_BGRA || format.format == KV_IMAGE_FORMAT_BGRX ||
                format.format == KV_IMAGE_FORMAT_RGB16) {
                v4l2_mbus_framefmt rgb = frameFormat;
                rgb.code = kCodeRgb888_1x24;
                if (SetActiveRouteFormat(node, rgb, interval, 1, 0, false) != 0)
                    return;
            }
        }
        if (!ReadActiveRoutes(fd.get(), routes))
            return;
    }

    // An unreadable or empty table, or no active route from the arrival (pad, stream), ends the
    // branch with this entity's route sink left unset.
    const v4l2_subdev_route* taken = nullptr;
    for (const v4l2_subdev_route& route : routes) {
        if (route.sink_pad == pad && route.sink_stream == stream && (route.flags & V4L2_SUBDEV_ROUTE_FL_ACTIVE)) {
            taken = &route;
            break;
        }
    }
    if (!taken)
        return;
    if (SetActiveRouteFormat(node, frameFormat, interval, taken->sink_pad, taken->sink_stream, false) != 0)
        return;

    libCamera::MediaPad* source = entity->getPadByIndex(taken->source_pad);
    if (!source)
        return;
    // Every link of the source pad is followed, enabled or not; an entity reached twice is skipped
    // by visited.
    for (libCamera::MediaLink* link : source->links()) {
        if (link->sink() && link->sink()->entity())
            SetIMX66ActiveFormatHelper(frameFormat, interval, link->sink()->entity(), visited, format,
                                       link->sink()->index(), taken->source_stream);
    }
}
