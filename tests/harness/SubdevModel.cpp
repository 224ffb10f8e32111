/*
 * Simulates a V4L2 subdevice. The test configures pads, routes, formats, codes, sizes, intervals
 * and controls under the state lock, and handleIoctl() sends each request to a handler that
 * validates it, reads or updates that state and answers through the IoctlCall. Invalid requests
 * throw DeviceError with the errno to report. ACTIVE state is shared by all clients; each client
 * gets its own TRY formats and routes, copied from the active ones on first use, and its own
 * client caps, which decide whether stream numbers and the interval `which` are honoured. With
 * streams on, the format table follows the active routes; otherwise it holds one format per pad on
 * stream 0.
 */
#include "harness/SubdevModel.h"

#include "harness/DeviceError.h"
#include "harness/Testbed.h"

#include <linux/media-bus-format.h>
#include <linux/version.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvtest {

namespace {

// setRouting() refuses a route whose sink or source stream is above this.
constexpr std::uint32_t kMaxStreamId = 63;  // V4L2_SUBDEV_MAX_STREAM_ID
// S_CLIENT_CAP keeps only these bits and drops any others the caller asks for.
constexpr std::uint64_t kKnownClientCaps = V4L2_SUBDEV_CLIENT_CAP_STREAMS | V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH;
// G_FRAME_INTERVAL reports 1/30 for a pad and stream that were never given an interval.
constexpr v4l2_fract kDefaultInterval{1, 30};

[[noreturn]] void invalid(const char* what)
{
    throw DeviceError(EINVAL, what);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/dev/v4l-subdev2" gives "v4l-subdev2", which becomes the last part of the sysfs path.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SubdevModel::SubdevModel(std::vector<std::uint32_t> padFlags, bool streams)
    : padFlags_(std::move(padFlags)), streams_(streams)
{
    // Builds the table without the lock; in stream mode with no routes yet it starts empty.
    resetFormats();
}

std::shared_ptr<SubdevModel> SubdevModel::install(Testbed& bed, const std::string& devnode, unsigned major,
                                                  unsigned minor, const std::string& entityName,
                                                  std::vector<std::uint32_t> padFlags, bool streams)
{
    auto model = std::make_shared<SubdevModel>(std::move(padFlags), streams);
    // Registers the node in the bed's device table with the entity name as its sysfs name
    // attribute, then attaches the model so requests on devnode reach it.
    DeviceSpec spec;
    spec.sysfsPath = "/sys/devices/platform/kvtest-media/video4linux/" + baseName(devnode);
    spec.subsystem = "video4linux";
    spec.devnode = devnode;
    spec.major = major;
    spec.minor = minor;
    spec.attributes = {{"name", entityName + "\n"}};
    bed.addDevice(spec);
    bed.attach(devnode, model);
    return model;
}

v4l2_mbus_framefmt SubdevModel::defaultFormat()
{
    v4l2_mbus_framefmt format{};
    format.width = 1920;
    format.height = 1080;
    format.code = MEDIA_BUS_FMT_UYVY8_1X16;
    format.field = V4L2_FIELD_NONE;
    format.colorspace = V4L2_COLORSPACE_SRGB;
    return format;
}

v4l2_subdev_route SubdevModel::route(std::uint32_t sinkPad, std::uint32_t sinkStream, std::uint32_t sourcePad,
                                     std::uint32_t sourceStream, std::uint32_t flags)
{
    v4l2_subdev_route route{};
    route.sink_pad = sinkPad;
    route.sink_stream = sinkStream;
    route.source_pad = sourcePad;
    route.source_stream = sourceStream;
    route.flags = flags;
    return route;
}

// ---- Configuration and state ----------------------------------------------------------------------

void SubdevModel::setStreams(bool streams)
{
    auto lock = lockState();
    streams_ = streams;
    // Switching mode drops every active format, including any the test set, and rebuilds the
    // defaults; clients' TRY tables are untouched.
    resetFormats();
}

void SubdevModel::resetFormats()
{
    formats_.clear();
    // In stream mode the table follows routes_, one entry for each end of each active route.
    if (streams_) {
        resetRouteFormats(formats_, routes_);
        return;
    }
    // Three pads give the keys {0,0}, {1,0} and {2,0}, each 1920x1080 UYVY8_1X16.
    for (std::uint32_t pad = 0; pad < padFlags_.size(); ++pad)
        formats_[{pad, 0}] = defaultFormat();
}

void SubdevModel::setRoutingAnswer(RoutingAnswer answer)
{
    auto lock = lockState();
    routingAnswer_ = answer;
}

void SubdevModel::claimRouteCount(std::optional<std::uint32_t> count)
{
    auto lock = lockState();
    claimedRouteCount_ = count;
}

void SubdevModel::setClientCapSupported(bool supported)
{
    auto lock = lockState();
    clientCapSupported_ = supported;
}

void SubdevModel::setRoutes(const std::vector<v4l2_subdev_route>& routes)
{
    auto lock = lockState();
    routes_ = routes;
    // Replacing the routes resets every active format to the default. Without stream mode nothing
    // changes yet, but the routes are kept for a later setStreams(true).
    resetRouteFormats(formats_, routes_);
}

void SubdevModel::setFormat(std::uint32_t pad, std::uint32_t stream, const v4l2_mbus_framefmt& format)
{
    auto lock = lockState();
    // Adds the key if it is absent, so this can also create a pad and stream pair that
    // checkStream() will then accept.
    formats_[{pad, stream}] = format;
}

void SubdevModel::setMbusCodes(std::uint32_t pad, std::vector<std::uint32_t> codes)
{
    auto lock = lockState();
    codes_[pad] = std::move(codes);
}

void SubdevModel::setFrameSizes(std::uint32_t code, std::vector<FrameSize> sizes)
{
    auto lock = lockState();
    sizes_[code] = std::move(sizes);
}

void SubdevModel::setFrameIntervals(std::uint32_t code, std::uint32_t width, std::uint32_t height,
                                    std::vector<v4l2_fract> intervals)
{
    auto lock = lockState();
    // The key is code, width and height together, and ENUM_FRAME_INTERVAL must match all three
    // exactly.
    intervals_[{code, width, height}] = std::move(intervals);
}

void SubdevModel::setFrameInterval(std::uint32_t pad, std::uint32_t stream, v4l2_fract interval)
{
    auto lock = lockState();
    frameIntervals_[{pad, stream}] = interval;
}

void SubdevModel::adjustIntervals(v4l2_fract interval)
{
    auto lock = lockState();
    // Once set, every S_FRAME_INTERVAL answers and stores this value instead of the one requested.
    adjustedInterval_ = interval;
}

std::optional<v4l2_mbus_framefmt> SubdevModel::format(std::uint32_t pad, std::uint32_t stream) const
{
    auto lock = lockState();
    auto it = formats_.find({pad, stream});
    if (it == formats_.end())
        return std::nullopt;
    return it->second;
}

std::vector<v4l2_subdev_route> SubdevModel::routes() const
{
    auto lock = lockState();
    return routes_;
}

std::optional<v4l2_fract> SubdevModel::frameInterval(std::uint32_t pad, std::uint32_t stream) const
{
    auto lock = lockState();
    auto it = frameIntervals_.find({pad, stream});
    if (it == frameIntervals_.end())
        return std::nullopt;
    return it->second;
}

std::size_t SubdevModel::padCount() const
{
    auto lock = lockState();
    return padFlags_.size();
}

std::string SubdevModel::requestName(unsigned long code) const
{
    switch (code) {
    case VIDIOC_SUBDEV_QUERYCAP: return "VIDIOC_SUBDEV_QUERYCAP";
    case VIDIOC_SUBDEV_G_FMT: return "VIDIOC_SUBDEV_G_FMT";
    case VIDIOC_SUBDEV_S_FMT: return "VIDIOC_SUBDEV_S_FMT";
    case VIDIOC_SUBDEV_ENUM_MBUS_CODE: return "VIDIOC_SUBDEV_ENUM_MBUS_CODE";
    case VIDIOC_SUBDEV_ENUM_FRAME_SIZE: return "VIDIOC_SUBDEV_ENUM_FRAME_SIZE";
    case VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL: return "VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL";
    case VIDIOC_SUBDEV_G_FRAME_INTERVAL: return "VIDIOC_SUBDEV_G_FRAME_INTERVAL";
    case VIDIOC_SUBDEV_S_FRAME_INTERVAL: return "VIDIOC_SUBDEV_S_FRAME_INTERVAL";
    case VIDIOC_SUBDEV_G_CLIENT_CAP: return "VIDIOC_SUBDEV_G_CLIENT_CAP";
    case VIDIOC_SUBDEV_S_CLIENT_CAP: return "VIDIOC_SUBDEV_S_CLIENT_CAP";
    case VIDIOC_SUBDEV_G_ROUTING: return "VIDIOC_SUBDEV_G_ROUTING";
    case VIDIOC_SUBDEV_S_ROUTING: return "VIDIOC_SUBDEV_S_ROUTING";
    case VIDIOC_G_CTRL: return "VIDIOC_G_CTRL";
    case VIDIOC_S_CTRL: return "VIDIOC_S_CTRL";
    // Codes not listed here get the base model's name.
    default: return DeviceModel::requestName(code);
    }
}

void SubdevModel::addControl(std::uint32_t id, std::int32_t value)
{
    auto lock = lockState();
    controls_[id] = value;
}

void SubdevModel::refuseControl(std::uint32_t id, int error)
{
    auto lock = lockState();
    // An error of 0 lifts the refusal.
    if (error == 0)
        refusedControls_.erase(id);
    else
        refusedControls_[id] = error;
}

void SubdevModel::setControlListener(std::function<void(std::uint32_t, std::int32_t)> listener)
{
    auto lock = lockState();
    controlListener_ = std::move(listener);
}

std::int32_t SubdevModel::controlValue(std::uint32_t id) const
{
    auto lock = lockState();
    // at() throws std::out_of_range for an id that was never added.
    return controls_.at(id);
}

std::vector<std::pair<std::uint32_t, std::int32_t>> SubdevModel::controlWrites() const
{
    auto lock = lockState();
    return controlWrites_;
}

// ---- Requests -----------------------------------------------------------------------------------

void SubdevModel::opened(ClientId id)
{
    // Descriptions of closed descriptors may be reused; a new open starts afresh.
    clients_[id] = Client{};
}

void SubdevModel::handleIoctl(IoctlCall& call)
{
    switch (call.request()) {
    case VIDIOC_SUBDEV_QUERYCAP: return querycap(call);
    case VIDIOC_SUBDEV_G_FMT: return getFormat(call);
    case VIDIOC_SUBDEV_S_FMT: return setFormatRequest(call);
    case VIDIOC_SUBDEV_ENUM_MBUS_CODE: return enumMbusCode(call);
    case VIDIOC_SUBDEV_ENUM_FRAME_SIZE: return enumFrameSize(call);
    case VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL: return enumFrameInterval(call);
    case VIDIOC_SUBDEV_G_FRAME_INTERVAL: return getFrameInterval(call);
    case VIDIOC_SUBDEV_S_FRAME_INTERVAL: return setFrameIntervalRequest(call);
    case VIDIOC_SUBDEV_G_CLIENT_CAP: return getClientCap(call);
    case VIDIOC_SUBDEV_S_CLIENT_CAP: return setClientCap(call);
    case VIDIOC_SUBDEV_G_ROUTING: return getRouting(call);
    case VIDIOC_SUBDEV_S_ROUTING: return setRouting(call);
    case VIDIOC_G_CTRL: return getControl(call);
    case VIDIOC_S_CTRL: return setControl(call);
    default: return DeviceModel::handleIoctl(call);
    }
}

SubdevModel::Client& SubdevModel::client(ClientId id)
{
    Client& c = clients_[id];
    // TRY state is copied from ACTIVE on the client's first request after open, not at open, so
    // active changes made in between are seen.
    if (!c.tryInitialised) {
        c.tryFormats = formats_;
        c.tryRoutes = routes_;
        c.tryInitialised = true;
    }
    return c;
}

SubdevModel::Formats& SubdevModel::formats(ClientId id, std::uint32_t which)
{
    // Any value other than TRY selects the shared table, so callers check `which` first through
    // checkedFormats().
    return which == V4L2_SUBDEV_FORMAT_TRY ? client(id).tryFormats : formats_;
}

std::uint32_t SubdevModel::effectiveStream(ClientId id, std::uint32_t stream)
{
    // Without the STREAMS client cap, every stream number is treated as 0: asking for stream 3
    // reads stream 0.
    return (client(id).caps & V4L2_SUBDEV_CLIENT_CAP_STREAMS) ? stream : 0;
}

std::uint32_t SubdevModel::intervalWhich(ClientId id, std::uint32_t which)
{
    // Without INTERVAL_USES_WHICH, the interval calls act on ACTIVE whatever `which` says.
    return (client(id).caps & V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH) ? which
                                                                          : std::uint32_t(V4L2_SUBDEV_FORMAT_ACTIVE);
}

SubdevModel::Formats& SubdevModel::checkedFormats(ClientId id, std::uint32_t which, std::uint32_t pad,
                                                  std::uint32_t stream)
{
    // The checks run in this order, so the error names the first bad field: which, then pad, then
    // whether the pad and stream pair exists in the chosen table.
    checkWhich(which);
    checkPad(pad);
    Formats& table = formats(id, which);
    checkStream(table, pad, stream);
    return table;
}

void SubdevModel::checkWhich(std::uint32_t which) const
{
    if (which != V4L2_SUBDEV_FORMAT_TRY && which != V4L2_SUBDEV_FORMAT_ACTIVE)
        invalid("which");
}

void SubdevModel::checkPad(std::uint32_t pad) const
{
    if (pad >= padFlags_.size())
        invalid("pad");
}

void SubdevModel::checkStream(const Formats& formats, std::uint32_t pad, std::uint32_t stream) const
{
    // In stream mode only the ends of active routes exist, so a pad on no active route fails here
    // even after checkPad() passed.
    if (formats.find({pad, stream}) == formats.end())
        invalid("stream");
}

void SubdevModel::resetRouteFormats(Formats& formats, const std::vector<v4l2_subdev_route>& routes) const
{
    // Without stream mode the table is left as it is, so formats the test set survive.
    if (!streams_)
        return;
    formats.clear();
    for (const v4l2_subdev_route& route : routes) {
        // An inactive route gives its pads no format.
        if (!(route.flags & V4L2_SUBDEV_ROUTE_FL_ACTIVE))
            continue;
        formats[{route.sink_pad, route.sink_stream}] = defaultFormat();
        // Two routes sharing an end write the same default twice; the table holds one entry for
        // it.
        formats[{route.source_pad, route.source_stream}] = defaultFormat();
    }
}

void SubdevModel::querycap(IoctlCall& call)
{
    auto& cap = call.arg<v4l2_subdev_capability>();
    // The caller's structure is cleared first, so its reserved fields read as zero.
    std::memset(&cap, 0, sizeof(cap));
    cap.version = KERNEL_VERSION(6, 12, 0);
    // Streams are advertised only in stream mode, the same condition under which G_ROUTING and
    // S_ROUTING are served.
    cap.capabilities = streams_ ? V4L2_SUBDEV_CAP_STREAMS : 0;
    call.succeed();
}

void SubdevModel::getFormat(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_format>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    Formats& table = checkedFormats(call.client(), request.which, request.pad, stream);

    // The stream actually used is written back, so a client without the STREAMS cap sees 0.
    request.stream = stream;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    // operator[] adds nothing here, because checkedFormats() already proved the key exists.
    request.format = table[{request.pad, stream}];
    call.succeed();
}

void SubdevModel::setFormatRequest(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_format>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    Formats& table = checkedFormats(call.client(), request.which, request.pad, stream);

    v4l2_mbus_framefmt stored = request.format;
    std::memset(stored.reserved, 0, sizeof(stored.reserved));
    // If the pad has a code list and the requested code is not on it, the first listed code is
    // stored instead: asking for X on a pad listing {A, B} stores A. The other fields are stored
    // as given.
    auto codes = codes_.find(request.pad);
    if (codes != codes_.end() && !codes->second.empty() &&
        std::find(codes->second.begin(), codes->second.end(), stored.code) == codes->second.end())
        stored.code = codes->second.front();
    table[{request.pad, stream}] = stored;

    request.stream = stream;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    request.format = stored;
    call.succeed();
}

void SubdevModel::enumMbusCode(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_mbus_code_enum>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    // The table returned is not needed; the call validates which, pad and stream, although the
    // code list depends on the pad alone.
    checkedFormats(call.client(), request.which, request.pad, stream);
    auto codes = codes_.find(request.pad);
    // A pad with no list has no codes, and an index past the end gives EINVAL, which ends a
    // caller's enumeration.
    if (codes == codes_.end() || request.index >= codes->second.size())
        invalid("index");

    request.stream = stream;
    request.code = codes->second[request.index];
    request.flags = 0;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    call.succeed();
}

void SubdevModel::enumFrameSize(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_frame_size_enum>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    checkedFormats(call.client(), request.which, request.pad, stream);
    // Sizes are looked up by the code in the request, whatever the pad or stream.
    auto sizes = sizes_.find(request.code);
    if (sizes == sizes_.end() || request.index >= sizes->second.size())
        invalid("index");

    const FrameSize& size = sizes->second[request.index];
    request.stream = stream;
    request.min_width = size.minWidth;
    request.max_width = size.maxWidth;
    request.min_height = size.minHeight;
    request.max_height = size.maxHeight;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    call.succeed();
}

void SubdevModel::enumFrameInterval(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_frame_interval_enum>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    checkedFormats(call.client(), request.which, request.pad, stream);
    auto intervals = intervals_.find({request.code, request.width, request.height});
    if (intervals == intervals_.end() || request.index >= intervals->second.size())
        invalid("index");

    request.stream = stream;
    request.interval = intervals->second[request.index];
    std::memset(request.reserved, 0, sizeof(request.reserved));
    call.succeed();
}

void SubdevModel::getFrameInterval(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_frame_interval>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    const std::uint32_t which = intervalWhich(call.client(), request.which);
    checkedFormats(call.client(), which, request.pad, stream);

    auto it = frameIntervals_.find({request.pad, stream});
    // frameIntervals_ is shared, so a TRY read also gets the active value.
    request.interval = it == frameIntervals_.end() ? kDefaultInterval : it->second;
    request.stream = stream;
    request.which = which;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    call.succeed();
}

// TRY intervals are answered but not kept.
void SubdevModel::setFrameIntervalRequest(IoctlCall& call)
{
    auto& request = call.arg<v4l2_compat::subdev_frame_interval>();
    const std::uint32_t stream = effectiveStream(call.client(), request.stream);
    const std::uint32_t which = intervalWhich(call.client(), request.which);
    checkedFormats(call.client(), which, request.pad, stream);
    // A zero numerator or denominator is refused before any adjustment applies.
    if (request.interval.numerator == 0 || request.interval.denominator == 0)
        invalid("interval");

    const v4l2_fract interval = adjustedInterval_ ? *adjustedInterval_ : request.interval;
    // TRY requests get an answer but change nothing, so a later get still sees the active
    // interval.
    if (which == V4L2_SUBDEV_FORMAT_ACTIVE)
        frameIntervals_[{request.pad, stream}] = interval;
    request.interval = interval;
    request.stream = stream;
    request.which = which;
    std::memset(request.reserved, 0, sizeof(request.reserved));
    call.succeed();
}

void SubdevModel::getClientCap(IoctlCall& call)
{
    // With client caps turned off, both calls go to the base model as if this model did not know
    // them.
    if (!clientCapSupported_)
        return DeviceModel::handleIoctl(call);
    auto& cap = call.arg<v4l2_subdev_client_capability>();
    cap.capabilities = client(call.client()).caps;
    call.succeed();
}

void SubdevModel::setClientCap(IoctlCall& call)
{
    if (!clientCapSupported_)
        return DeviceModel::handleIoctl(call);
    auto& cap = call.arg<v4l2_subdev_client_capability>();
    // Unknown bits are dropped and the kept set is written back, so the caller sees what took
    // effect; it replaces the client's earlier caps.
    const std::uint64_t caps = cap.capabilities & kKnownClientCaps;
    client(call.client()).caps = caps;
    cap.capabilities = caps;
    call.succeed();
}

void SubdevModel::getRouting(IoctlCall& call)
{
    // Without stream mode, routing calls go to the base model.
    if (!streams_)
        return DeviceModel::handleIoctl(call);
    auto& routing = call.arg<v4l2_subdev_routing>();
    checkWhich(routing.which);
    const std::vector<v4l2_subdev_route>& table =
        routing.which == V4L2_SUBDEV_FORMAT_TRY ? client(call.client()).tryRoutes : routes_;
    const std::uint32_t room = routing.len_routes;
    const auto held = static_cast<std::uint32_t>(table.size());
    // A claimed count lets the test report a number of routes other than the number held.
    const std::uint32_t count = claimedRouteCount_.value_or(held);

    std::memset(routing.reserved, 0, sizeof(routing.reserved));
    // With 3 routes and len_routes 2, Enospc mode fails with num_routes 3; any other mode copies 2
    // routes and still reports num_routes 3.
    if (count > room && routingAnswer_ == RoutingAnswer::Enospc) {
        routing.num_routes = count;  // the kernel copies the structure back with this error
        return call.fail(ENOSPC);
    }
    const std::uint32_t copied = std::min(held, room);
    // Only the entries to be written are resolved in the caller's route array, and none when no
    // route is copied.
    if (copied > 0) {
        IoctlBuffer array = call.resolve(offsetof(v4l2_subdev_routing, routes), copied * sizeof(v4l2_subdev_route));
        for (std::uint32_t i = 0; i < copied; ++i)
            array.as<v4l2_subdev_route>(i) = table[i];
    }
    routing.num_routes = count;
    call.succeed();
}

void SubdevModel::setRouting(IoctlCall& call)
{
    if (!streams_)
        return DeviceModel::handleIoctl(call);
    auto& routing = call.arg<v4l2_subdev_routing>();
    checkWhich(routing.which);
    const std::uint32_t count = routing.num_routes;
    const std::uint32_t room = routing.len_routes;
    // Checked before the array is touched, so the count entries resolved always fit the caller's
    // declared space.
    if (count > room)
        invalid("num_routes above len_routes");

    std::vector<v4l2_subdev_route> table;
    IoctlBuffer array;
    // The routes are copied out of the caller's array before they are validated.
    if (count > 0) {
        array = call.resolve(offsetof(v4l2_subdev_routing, routes), count * sizeof(v4l2_subdev_route));
        for (std::uint32_t i = 0; i < count; ++i)
            table.push_back(array.as<v4l2_subdev_route>(i));
    }
    // Every route is checked before anything is stored, so one bad route leaves the old table
    // intact.
    for (const v4l2_subdev_route& route : table) {
        if (route.sink_stream > kMaxStreamId || route.source_stream > kMaxStreamId)
            invalid("stream id");
        // The sink end must be a pad flagged SINK and the source end a pad flagged SOURCE: with
        // pad flags {SINK, SOURCE} only routes from pad 0 to pad 1 pass.
        if (route.sink_pad >= padFlags_.size() || !(padFlags_[route.sink_pad] & MEDIA_PAD_FL_SINK))
            invalid("sink pad");
        if (route.source_pad >= padFlags_.size() || !(padFlags_[route.source_pad] & MEDIA_PAD_FL_SOURCE))
            invalid("source pad");
        // Only the ACTIVE flag is allowed; inactive routes are kept but give no formats.
        if (route.flags & ~V4L2_SUBDEV_ROUTE_FL_ACTIVE)
            invalid("route flags");
    }

    // TRY routing replaces only this client's routes and TRY formats; ACTIVE routing replaces the
    // shared ones and resets every active format to the default.
    if (routing.which == V4L2_SUBDEV_FORMAT_TRY) {
        Client& c = client(call.client());
        c.tryRoutes = table;
        resetRouteFormats(c.tryFormats, table);
    } else {
        routes_ = table;
        resetRouteFormats(formats_, table);
    }
    std::memset(routing.reserved, 0, sizeof(routing.reserved));
    routing.num_routes = count;
    call.succeed();
}

}  // namespace kvtest

namespace kvtest {

std::int32_t& SubdevModel::knownControl(std::uint32_t id)
{
    // The refusal is checked first, so a refused control fails with the test's error even when it
    // exists.
    const auto refused = refusedControls_.find(id);
    if (refused != refusedControls_.end())
        throw DeviceError(refused->second, "control refused by the test");
    const auto control = controls_.find(id);
    if (control == controls_.end())
        throw DeviceError(EINVAL, "no such control");
    return control->second;
}

void SubdevModel::getControl(IoctlCall& call)
{
    auto& request = call.arg<v4l2_control>();
    request.value = knownControl(request.id);
    call.succeed();
}

void SubdevModel::setControl(IoctlCall& call)
{
    auto& request = call.arg<v4l2_control>();
    // Stores through the returned reference, then logs the write and calls the listener; a refused
    // or unknown id throws before any of this, so failed writes are neither logged nor reported.
    knownControl(request.id) = request.value;
    controlWrites_.emplace_back(request.id, request.value);
    if (controlListener_)
        controlListener_(request.id, request.value);
    call.succeed();
}

}  // namespace kvtest
