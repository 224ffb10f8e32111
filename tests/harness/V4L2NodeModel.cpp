/*
 * Models a V4L2 capture node. install() writes udev records for the node, and for a platform
 * parent when none is given, into the test bed and attaches the model at /dev/videoN.
 * handleIoctl() answers the capability, control, format, frame-size, frame-interval, buffer,
 * stream, crop and UVC extension-unit requests from state that tests set through the setters,
 * which take the state lock. Controls sit in a map ordered by id, which gives the NEXT_CTRL
 * enumeration its order. Formats keep the order in which they were added, which gives ENUM_FMT its
 * indexes. Refusals come back as errno values through call.fail(), or as a DeviceError thrown from
 * plainControl().
 */
#include "harness/V4L2NodeModel.h"

#include "harness/DeviceError.h"
#include "harness/Testbed.h"

#include <linux/version.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kvtest {

namespace {

// capabilities_ adds V4L2_CAP_DEVICE_CAPS to these, telling the caller that device_caps is filled
// in.
constexpr std::uint32_t kDefaultDeviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// Copies text into a fixed kernel field, always NUL-terminated, as the drivers' strscpy does.
template <std::size_t N>
void copyText(std::uint8_t (&field)[N], const std::string& text)
{
    // The whole field is zeroed first, so a short text leaves no old bytes. A text of N or more
    // characters keeps its first N - 1 characters before the final NUL.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Any other query code is refused with EINVAL before the handler is asked.
bool isKnownUvcQuery(std::uint8_t query)
{
    switch (query) {
    case UVC_SET_CUR:
    case UVC_GET_CUR:
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_RES:
    case UVC_GET_LEN:
    case UVC_GET_INFO:
    case UVC_GET_DEF:
        return true;
    default:
        return false;
    }
}

std::string baseName(const std::string& path)
{
    // "/devices/platform/x" gives "x", and a path with no slash comes back whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutSysPrefix(const std::string& path)
{
    // Keeps the slash: "/sys/devices/x" gives "/devices/x". "/sysfs" is left as it is, because the
    // prefix needs its trailing slash.
    return path.compare(0, 5, "/sys/") == 0 ? path.substr(4) : path;
}

}  // namespace

V4L2NodeModel::Format V4L2NodeModel::Format::Of(std::uint32_t pixelformat, std::vector<Size> sizes)
{
    Format format;
    format.pixelformat = pixelformat;
    // Every format gets the same description text.
    format.description = "format";
    format.sizes = std::move(sizes);
    return format;
}

V4L2NodeModel::Format V4L2NodeModel::Format::Ranged(std::uint32_t pixelformat, std::uint32_t sizeType,
                                                    v4l2_frmsize_stepwise range, std::vector<Interval> intervals)
{
    // The one placeholder Size carries the intervals for every size in the range. findSize()
    // returns it for any size that lies on the range.
    Format format = Of(pixelformat, {{0, 0, std::move(intervals)}});
    format.sizeType = sizeType;
    format.range = range;
    return format;
}

V4L2NodeModel::V4L2NodeModel(int index)
    : index_(index),
      busInfo_("platform:kvtest-video." + std::to_string(index)),
      capabilities_(kDefaultDeviceCaps | V4L2_CAP_DEVICE_CAPS),
      deviceCaps_(kDefaultDeviceCaps)
{
}

// card_ is set before records() runs, because the record's "name" attribute comes from it. The
// records go in before the node is attached. The caller keeps the returned model to set state and
// read what arrived.
std::shared_ptr<V4L2NodeModel> V4L2NodeModel::install(Testbed& bed, int index, const std::string& card,
                                                      const std::string& parentSysfsPath)
{
    auto model = std::make_shared<V4L2NodeModel>(index);
    {
        auto lock = model->lockState();
        model->card_ = card;
    }
    bed.addFromString(model->records(parentSysfsPath));
    bed.attach(model->devnode(), model);
    return model;
}

std::string V4L2NodeModel::devnode() const
{
    return "/dev/video" + std::to_string(index_);
}

std::string V4L2NodeModel::sysfsPath(const std::string& parentSysfsPath) const
{
    // Stripping "/sys" and adding it again makes "/sys/devices/..." and "/devices/..." parents
    // give the same result. Index 2 with no parent gives
    // /sys/devices/platform/kvtest-video.2/video4linux/video2.
    const std::string parent =
        parentSysfsPath.empty() ? "/sys/devices/platform/kvtest-video." + std::to_string(index_) : parentSysfsPath;
    return "/sys" + withoutSysPrefix(parent) + "/video4linux/video" + std::to_string(index_);
}

std::string V4L2NodeModel::records(const std::string& parentSysfsPath) const
{
    const std::string number = std::to_string(index_);
    std::string out;
    std::string parent = parentSysfsPath;
    // Without a parent, a platform device record comes first, with a blank line ending it, so the
    // node has a parent in the test bed.
    if (parent.empty()) {
        parent = "/devices/platform/kvtest-video." + number;
        out += "P: " + parent + "\nE: SUBSYSTEM=platform\nE: DRIVER=kvtest-video\n\n";
    }
    parent = withoutSysPrefix(parent);
    auto lock = lockState();
    // MINOR and the "dev" attribute use the index as the minor number. The "A:" values end in a
    // backslash and an "n" written into the text. The device link climbs three levels from the
    // node's directory: for parent /devices/platform/p it starts from
    // /devices/platform/p/video4linux/videoN, climbs to /devices/platform, then names "p".
    out += "P: " + parent + "/video4linux/video" + number + "\n"
           "N: video" + number + "\n"
           "E: SUBSYSTEM=video4linux\n"
           "E: DEVNAME=/dev/video" + number + "\n"
           "E: MAJOR=" + std::to_string(kV4l2Major) + "\n"
           "E: MINOR=" + number + "\n"
           "A: dev=" + std::to_string(kV4l2Major) + ":" + number + "\\n\n"
           "A: name=" + card_ + "\\n\n"
           "A: index=0\\n\n"
           "L: device=../../../" + baseName(parent) + "\n";
    return out;
}

void V4L2NodeModel::setCapability(const std::string& driver, const std::string& card, const std::string& busInfo,
                                  std::uint32_t capabilities, std::uint32_t deviceCaps)
{
    auto lock = lockState();
    driver_ = driver;
    card_ = card;
    busInfo_ = busInfo;
    capabilities_ = capabilities;
    deviceCaps_ = deviceCaps;
}

std::string V4L2NodeModel::card() const
{
    auto lock = lockState();
    return card_;
}

void V4L2NodeModel::addControl(const Control& control)
{
    // Min above max, or an integer control with a step of zero or less, is refused before the lock
    // is taken, so the map never holds such a control. Adding an id that is already present
    // replaces it.
    if (control.min > control.max || (control.type == V4L2_CTRL_TYPE_INTEGER && control.step <= 0)) {
        throw std::invalid_argument("V4L2NodeModel: control " + control.name + " has an empty range or no step");
    }
    auto lock = lockState();
    controls_[control.id] = control;
}

std::int32_t V4L2NodeModel::controlValue(std::uint32_t id) const
{
    auto lock = lockState();
    // An unknown id throws std::out_of_range from at().
    return controls_.at(id).value;
}

void V4L2NodeModel::setControlValue(std::uint32_t id, std::int32_t value)
{
    auto lock = lockState();
    controls_.at(id).value = value;
}

void V4L2NodeModel::setControlListener(std::function<void(std::uint32_t, std::int32_t)> listener)
{
    auto lock = lockState();
    controlListener_ = std::move(listener);
}

void V4L2NodeModel::setStreamListener(std::function<void(bool)> listener)
{
    auto lock = lockState();
    streamListener_ = std::move(listener);
}

void V4L2NodeModel::switchStream(IoctlCall& call, bool on)
{
    // A capture node streams its own kind of capture buffers only, as the driver answers.
    if (call.arg<int>() != static_cast<int>(captureType()))
        return call.fail(EINVAL);
    streaming_ = on;
    // The listener runs after streaming_ changes and before the call succeeds, so it already sees
    // the new state.
    if (streamListener_)
        streamListener_(on);
    call.succeed();
}

std::uint32_t V4L2NodeModel::captureType() const
{
    return (deviceCaps_ & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0 ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                                              : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

void V4L2NodeModel::setBufferFlags(std::uint32_t flags)
{
    auto lock = lockState();
    bufferFlags_ = flags;
}

bool V4L2NodeModel::streaming() const
{
    auto lock = lockState();
    return streaming_;
}

void V4L2NodeModel::queryBuffer(IoctlCall& call)
{
    auto& buffer = call.arg<v4l2_buffer>();
    const std::uint32_t type = captureType();
    const bool planes = type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    // Buffers are described only while streaming, and only up to kQueryableBuffers of them,
    // whatever REQBUFS allocated.
    if (!streaming_ || buffer.type != type || buffer.index >= kQueryableBuffers)
        return call.fail(EINVAL);
    // The kernel reads the planes array's length before the array, and needs room for every plane.
    const std::uint32_t length = buffer.length;
    const std::uint32_t index = buffer.index;
    // A planes array of length 0 gets EINVAL before anything is resolved.
    if (planes && length < 1)
        return call.fail(EINVAL);
    IoctlBuffer planeArray;
    if (planes)
        planeArray = call.resolve(offsetof(v4l2_buffer, m.planes), std::size_t{length} * sizeof(v4l2_plane));
    // Field by field: the planes pointer goes back to the caller as it came.
    buffer.index = index;
    buffer.type = type;
    buffer.bytesused = 0;
    buffer.flags = bufferFlags_;
    buffer.field = V4L2_FIELD_NONE;
    buffer.timestamp = {};
    buffer.timecode = {};
    buffer.sequence = 0;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (planes) {
        // Zeroes every plane entry the caller made room for, then reports one plane.
        planeArray.assign(Bytes(std::size_t{length} * sizeof(v4l2_plane), 0));
        buffer.length = 1;  // the planes of the buffer
    } else {
        buffer.m.offset = 0;
        buffer.length = 0;
    }
    call.succeed();
}

void V4L2NodeModel::requestBuffers(IoctlCall& call)
{
    // Left to DeviceModel's handler unless the test chose to model buffers.
    if (bufferQueue_ == BufferQueue::NotModelled)
        return DeviceModel::handleIoctl(call);
    auto& request = call.arg<v4l2_requestbuffers>();
    if (request.type != captureType() || request.memory != V4L2_MEMORY_MMAP)
        return call.fail(EINVAL);
    // Reallocating while streaming is refused, as it is by a driver with its queue busy.
    if (streaming_)
        return call.fail(EBUSY);
    // The count is clamped to kQueryableBuffers. A count of 0 leaves no buffers, after which every
    // VIDIOC_EXPBUF fails.
    allocated_ = std::min(request.count, kQueryableBuffers);
    request.count = allocated_;
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_DMABUF;
    call.succeed();
}

void V4L2NodeModel::exportBuffer(IoctlCall& call)
{
    if (bufferQueue_ == BufferQueue::NotModelled)
        return DeviceModel::handleIoctl(call);
    auto& request = call.arg<v4l2_exportbuffer>();
    // Only indexes below the last REQBUFS count and plane 0 are exported, so REQBUFS must come
    // first.
    if (request.type != captureType() || request.index >= allocated_ || request.plane != 0)
        return call.fail(EINVAL);
    if (bufferQueue_ != BufferQueue::Exporting)
        return call.fail(EINVAL);
    // Each export creates a new memfd of kExportedBytes. If ftruncate fails, the descriptor is
    // closed and ENOMEM is returned.
    const int fd = ::memfd_create("kvtest-exported-buffer", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, kExportedBytes) != 0) {
        if (fd >= 0)
            ::close(fd);
        return call.fail(ENOMEM);
    }
    request.fd = fd;
    // Counted only when an export succeeds.
    ++exported_;
    call.succeed();
}

void V4L2NodeModel::setBufferQueue(BufferQueue queue)
{
    auto lock = lockState();
    bufferQueue_ = queue;
}

std::uint32_t V4L2NodeModel::allocatedBuffers() const
{
    auto lock = lockState();
    return allocated_;
}

int V4L2NodeModel::exportedBuffers() const
{
    auto lock = lockState();
    return exported_;
}

void V4L2NodeModel::addFormat(const Format& format)
{
    auto lock = lockState();
    // Appended, so the format is last in ENUM_FMT order. For a repeated fourcc, findFormat() sees
    // only the first.
    formats_.push_back(format);
}

void V4L2NodeModel::clearFormats()
{
    auto lock = lockState();
    formats_.clear();
}

void V4L2NodeModel::setExtensionUnitHandler(ExtensionUnitHandler handler)
{
    auto lock = lockState();
    extensionUnit_ = std::move(handler);
}

int V4L2NodeModel::openCount() const
{
    auto lock = lockState();
    return opens_;
}

void V4L2NodeModel::opened(ClientId)
{
    // Every open is counted, including ones from the same client ID.
    ++opens_;
}

std::string V4L2NodeModel::requestName(unsigned long code) const
{
    switch (code) {
    case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
    case VIDIOC_QUERYCTRL: return "VIDIOC_QUERYCTRL";
    case VIDIOC_G_CTRL: return "VIDIOC_G_CTRL";
    case VIDIOC_S_CTRL: return "VIDIOC_S_CTRL";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_ENUM_FRAMESIZES: return "VIDIOC_ENUM_FRAMESIZES";
    case VIDIOC_ENUM_FRAMEINTERVALS: return "VIDIOC_ENUM_FRAMEINTERVALS";
    case VIDIOC_G_FMT: return "VIDIOC_G_FMT";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_EXPBUF: return "VIDIOC_EXPBUF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_TRY_FMT: return "VIDIOC_TRY_FMT";
    case VIDIOC_CROPCAP: return "VIDIOC_CROPCAP";
    case UVCIOC_CTRL_QUERY: return "UVCIOC_CTRL_QUERY";
    default: return DeviceModel::requestName(code);
    }
}

void V4L2NodeModel::handleIoctl(IoctlCall& call)
{
    // VIDIOC_S_FMT, though requestName() names it, has no case here and goes to DeviceModel's
    // handler.
    switch (call.request()) {
    case VIDIOC_QUERYCAP: return queryCapability(call);
    case VIDIOC_QUERYCTRL: return queryControl(call);
    case VIDIOC_G_CTRL: return getControl(call);
    case VIDIOC_S_CTRL: return setControl(call);
    case VIDIOC_ENUM_FMT: return enumFormat(call);
    case VIDIOC_ENUM_FRAMESIZES: return enumFrameSizes(call);
    case VIDIOC_ENUM_FRAMEINTERVALS: return enumFrameIntervals(call);
    case VIDIOC_STREAMON: return switchStream(call, true);
    case VIDIOC_STREAMOFF: return switchStream(call, false);
    case VIDIOC_QUERYBUF: return queryBuffer(call);
    case VIDIOC_REQBUFS: return requestBuffers(call);
    case VIDIOC_EXPBUF: return exportBuffer(call);
    case VIDIOC_TRY_FMT: return tryFormat(call);
    case VIDIOC_G_FMT: return getFormat(call);
    case VIDIOC_CROPCAP: return cropCapabilities(call);
    case UVCIOC_CTRL_QUERY: return extensionUnitQuery(call);
    default: return DeviceModel::handleIoctl(call);
    }
}

void V4L2NodeModel::queryCapability(IoctlCall& call)
{
    auto& cap = call.arg<v4l2_capability>();
    // The struct is zeroed first, so its reserved fields reach the caller as zero. The version is
    // always reported as 6.6.0.
    std::memset(&cap, 0, sizeof cap);
    copyText(cap.driver, driver_);
    copyText(cap.card, card_);
    copyText(cap.bus_info, busInfo_);
    cap.version = KERNEL_VERSION(6, 6, 0);
    cap.capabilities = capabilities_;
    cap.device_caps = deviceCaps_;
    call.succeed();
}

const V4L2NodeModel::Control* V4L2NodeModel::findControl(std::uint32_t id) const
{
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : &found->second;
}

void V4L2NodeModel::queryControl(IoctlCall& call)
{
    auto& query = call.arg<v4l2_queryctrl>();
    const std::uint32_t nextFlags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    // The NEXT flags are masked off to get the id to start from.
    const std::uint32_t id = query.id & ~nextFlags;
    const Control* control = nullptr;
    if ((query.id & nextFlags) != 0) {
        // upper_bound gives the first control with a larger id. With controls 5 and 9, asking for
        // 5|NEXT gives 9, and asking for 9|NEXT gives EINVAL, which ends the enumeration. Asking
        // for 0|NEXT gives the first control.
        const auto next = controls_.upper_bound(id);
        control = next == controls_.end() ? nullptr : &next->second;
    } else {
        control = findControl(id);
    }
    if (control == nullptr) {
        return call.fail(EINVAL);
    }
    // The struct is zeroed before filling, so its reserved fields and anything left unfilled reach
    // the caller as zero.
    std::memset(&query, 0, sizeof query);
    query.id = control->id;
    query.type = control->type;
    copyText(query.name, control->name);
    query.minimum = control->min;
    query.maximum = control->max;
    query.step = control->step;
    query.default_value = control->def;
    query.flags = control->flags;
    call.succeed();
}

V4L2NodeModel::Control& V4L2NodeModel::plainControl(std::uint32_t id)
{
    const auto found = controls_.find(id);
    if (found == controls_.end()) {
        // Thrown rather than failed through the call: the caller of plainControl() gets no Control
        // to work on.
        throw DeviceError(EINVAL, "unknown control");
    }
    Control& control = found->second;
    // G_CTRL/S_CTRL carry a 32-bit value: 64-bit and compound controls need the extended requests.
    if (control.type == V4L2_CTRL_TYPE_INTEGER64 || control.type >= V4L2_CTRL_COMPOUND_TYPES ||
        control.type == V4L2_CTRL_TYPE_STRING) {
        throw DeviceError(EINVAL, "not a 32-bit control");
    }
    return control;
}

void V4L2NodeModel::getControl(IoctlCall& call)
{
    auto& request = call.arg<v4l2_control>();
    const Control& control = plainControl(request.id);
    // A write-only control cannot be read and gets EACCES.
    if (control.flags & V4L2_CTRL_FLAG_WRITE_ONLY) {
        return call.fail(EACCES);
    }
    request.value = control.value;
    call.succeed();
}

void V4L2NodeModel::setControl(IoctlCall& call)
{
    auto& request = call.arg<v4l2_control>();
    Control& control = plainControl(request.id);
    if (control.flags & V4L2_CTRL_FLAG_READ_ONLY) {
        return call.fail(EACCES);
    }
    // Only the min..max bounds are checked. With min 0 and max 10, a value of 11 gets ERANGE and
    // the stored value stays.
    if (request.value < control.min || request.value > control.max) {
        return call.fail(ERANGE);
    }
    control.value = request.value;
    // The listener runs after the value is stored, with the id and value as asked.
    if (controlListener_)
        controlListener_(request.id, request.value);
    call.succeed();
}

const V4L2NodeModel::Format* V4L2NodeModel::findFormat(std::uint32_t pixelformat) const
{
    // Matches the fourcc only, whatever the format's buffer type.
    const auto found = std::find_if(formats_.begin(), formats_.end(),
                                    [pixelformat](const Format& format) { return format.pixelformat == pixelformat; });
    return found == formats_.end() ? nullptr : &*found;
}

namespace {

bool OnRange(std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step)
{
    // A step of 0 or 1 accepts any value in the bounds. With min 16 and step 8, 40 is on the range
    // and 44 is not.
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

// `value` held within min..limit and taken down to a step from min.
std::uint32_t IntoRange(std::uint32_t value, std::uint32_t min, std::uint32_t limit, std::uint32_t step)
{
    // A limit below min falls back to min. Value 1000 with min 16, limit 640 and step 16 gives
    // held 640, then 16 + 624 / 16 * 16 = 640. Value 100 with step 32 gives 16 + 84 / 32 * 32 =
    // 80.
    const std::uint32_t held = std::min(std::max(value, min), std::max(limit, min));
    return step <= 1 ? held : min + (held - min) / step * step;
}

}  // namespace

const V4L2NodeModel::Size* V4L2NodeModel::findSize(const Format& format, std::uint32_t width,
                                                   std::uint32_t height) const
{
    if (format.sizeType != V4L2_FRMSIZE_TYPE_DISCRETE) {
        const v4l2_frmsize_stepwise& r = format.range;
        const bool continuous = format.sizeType == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        // A continuous range ignores its steps and accepts any size within the bounds.
        const bool on = OnRange(width, r.min_width, r.max_width, continuous ? 1 : r.step_width) &&
                        OnRange(height, r.min_height, r.max_height, continuous ? 1 : r.step_height);
        // Every size on the range shares the one placeholder entry. With no entry, no size is
        // found.
        return on && !format.sizes.empty() ? &format.sizes.front() : nullptr;
    }
    const auto found = std::find_if(format.sizes.begin(), format.sizes.end(), [&](const Size& size) {
        return size.width == width && size.height == height;
    });
    return found == format.sizes.end() ? nullptr : &*found;
}

void V4L2NodeModel::enumFormat(IoctlCall& call)
{
    auto& desc = call.arg<v4l2_fmtdesc>();
    std::vector<const Format*> ofType;
    for (const Format& format : formats_) {
        // Indexes count only the formats of the asked type. With formats single, multi and single
        // planar, index 1 of the single-planar type is the third format.
        if (format.bufferType == desc.type) {
            ofType.push_back(&format);
        }
    }
    if (desc.index >= ofType.size()) {
        return call.fail(EINVAL);
    }
    const Format& format = *ofType[desc.index];
    desc.flags = format.flags;
    copyText(desc.description, format.description);
    desc.pixelformat = format.pixelformat;
    desc.mbus_code = 0;
    std::memset(desc.reserved, 0, sizeof desc.reserved);
    call.succeed();
}

void V4L2NodeModel::enumFrameSizes(IoctlCall& call)
{
    auto& size = call.arg<v4l2_frmsizeenum>();
    const Format* format = findFormat(size.pixel_format);
    const bool range = format != nullptr && format->sizeType != V4L2_FRMSIZE_TYPE_DISCRETE;
    // A ranged format has one entry, index 0, holding its whole stepwise range. A discrete format
    // has one entry for each listed size.
    if (format == nullptr || size.index >= (range ? 1 : format->sizes.size())) {
        return call.fail(EINVAL);
    }
    std::memset(size.reserved, 0, sizeof size.reserved);
    if (range) {
        size.type = format->sizeType;
        size.stepwise = format->range;
        return call.succeed();
    }
    const Size& entry = format->sizes[size.index];
    size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    std::memset(&size.stepwise, 0, sizeof size.stepwise);
    size.discrete.width = entry.width;
    size.discrete.height = entry.height;
    std::memset(size.reserved, 0, sizeof size.reserved);
    call.succeed();
}

void V4L2NodeModel::enumFrameIntervals(IoctlCall& call)
{
    auto& interval = call.arg<v4l2_frmivalenum>();
    const Format* format = findFormat(interval.pixel_format);
    const Size* size = format == nullptr ? nullptr : findSize(*format, interval.width, interval.height);
    const bool range = size != nullptr && size->intervalType != V4L2_FRMIVAL_TYPE_DISCRETE;
    // An unknown format or size gives no entries, so EINVAL comes back before size is
    // dereferenced.
    const std::size_t entries = size == nullptr ? 0 : range ? 1 : size->intervals.size();
    if (interval.index >= entries) {
        return call.fail(EINVAL);
    }
    // The type follows the size's intervalType, so a continuous or stepwise size reports its own
    // type.
    interval.type = size->intervalType;
    std::memset(&interval.stepwise, 0, sizeof interval.stepwise);
    if (range) {
        const auto fraction = [&](std::size_t i) {
            const Interval& entry = size->intervals.at(i);
            return v4l2_fract{entry.num, entry.den};
        };
        // A ranged size keeps its intervals as three entries: minimum, maximum and step. With
        // fewer entries, at() throws std::out_of_range.
        interval.stepwise.min = fraction(0);
        interval.stepwise.max = fraction(1);
        interval.stepwise.step = fraction(2);
    } else {
        const Interval& entry = size->intervals[interval.index];
        interval.discrete.numerator = entry.num;
        interval.discrete.denominator = entry.den;
    }
    std::memset(interval.reserved, 0, sizeof interval.reserved);
    call.succeed();
}

void V4L2NodeModel::extensionUnitQuery(IoctlCall& call)
{
    auto& query = call.arg<uvc_xu_control_query>();
    // Keep the caller's view (its data pointer) before resolving rewrites the local copy.
    const uvc_xu_control_query asked = query;
    // A query of size 0 is refused before any buffer is resolved.
    if (!isKnownUvcQuery(asked.query) || asked.size == 0) {
        return call.fail(EINVAL);
    }
    if (!extensionUnit_) {
        // ENOENT comes only after the query itself has passed the checks.
        return call.fail(ENOENT);
    }
    IoctlBuffer buffer = call.resolve(offsetof(uvc_xu_control_query, data), asked.size);
    const bool isSet = asked.query == UVC_SET_CUR;
    // SET_CUR hands the caller's bytes to the handler. Every other query starts from size zero
    // bytes for the handler to fill.
    std::vector<std::uint8_t> data = isSet ? buffer.bytes() : std::vector<std::uint8_t>(asked.size, 0);
    const int error = extensionUnit_(asked, data);
    if (error != 0) {
        // The handler's nonzero result is passed on as the errno, and nothing is written back.
        return call.fail(error);
    }
    if (!isSet) {
        // The answer is cut or zero-padded to exactly the asked size before it is written back.
        data.resize(asked.size, 0);
        buffer.assign(data);
    }
    call.succeed();
}

namespace {

// Bytes per line and per image a driver gives a pixel format at a width and height.
std::pair<std::uint32_t, std::uint32_t> DriverSizes(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height)
{
    // At 640x480, the default branch gives 1280 and 614400, and NV12 gives 640 and 460800. The
    // compressed formats report 0 bytes per line and an image of width * height * 2. Every fourcc
    // not listed takes the default branch.
    switch (fourcc) {
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8:
        return {width, width * height};
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
        return {width, width * height * 3 / 2};
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return {width * 3, width * height * 3};
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ARGB32:
    case V4L2_PIX_FMT_XRGB32:
        return {width * 4, width * height * 4};
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_H264:
        return {0, width * height * 2};
    default:
        return {width * 2, width * height * 2};
    }
}

}  // namespace

void V4L2NodeModel::setCurrentFormat(std::uint32_t pixelformat, std::uint32_t width, std::uint32_t height)
{
    auto lock = lockState();
    // The whole struct is reset, so fields other than the three given are zero. A pixel format of
    // 0 makes VIDIOC_G_FMT answer ENOTTY.
    current_ = v4l2_pix_format{};
    current_.pixelformat = pixelformat;
    current_.width = width;
    current_.height = height;
}

void V4L2NodeModel::getFormat(IoctlCall& call)
{
    if (current_.pixelformat == 0) {
        return call.fail(ENOTTY);
    }
    auto& asked = call.arg<v4l2_format>();
    const bool planes = (deviceCaps_ & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    if (asked.type != (planes ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE)) {
        return call.fail(EINVAL);
    }
    std::memset(&asked.fmt, 0, sizeof asked.fmt);
    // The multi-planar answer carries only the pixel format, size and a count of one plane. The
    // single-planar answer copies the whole stored struct.
    if (planes) {
        asked.fmt.pix_mp.pixelformat = current_.pixelformat;
        asked.fmt.pix_mp.width = current_.width;
        asked.fmt.pix_mp.height = current_.height;
        asked.fmt.pix_mp.num_planes = 1;
    } else {
        asked.fmt.pix = current_;
    }
    call.succeed();
}

void V4L2NodeModel::setPixelAspect(std::uint32_t numerator, std::uint32_t denominator)
{
    auto lock = lockState();
    // The pair 0/0 makes VIDIOC_CROPCAP answer ENODATA.
    pixelAspect_ = {numerator, denominator};
}

void V4L2NodeModel::tryFormat(IoctlCall& call)
{
    auto& asked = call.arg<v4l2_format>();
    const bool planes = (deviceCaps_ & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    const std::uint32_t type = planes ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (asked.type != type) {
        return call.fail(EINVAL);
    }
    const std::uint32_t fourcc = planes ? asked.fmt.pix_mp.pixelformat : asked.fmt.pix.pixelformat;
    const std::uint32_t width = planes ? asked.fmt.pix_mp.width : asked.fmt.pix.width;
    const std::uint32_t height = planes ? asked.fmt.pix_mp.height : asked.fmt.pix.height;
    const Format* format = findFormat(fourcc);
    // An unknown fourcc, or a format of another buffer type, falls back to the first format of the
    // node's type, as drivers substitute one. With none of that type, the answer is EINVAL.
    if (format == nullptr || format->bufferType != type) {
        const auto first = std::find_if(formats_.begin(), formats_.end(),
                                        [type](const Format& f) { return f.bufferType == type; });
        if (first == formats_.end()) {
            return call.fail(EINVAL);
        }
        format = &*first;
    }
    // The nearest size the format has, by the difference in pixels.
    std::uint32_t w = width;
    std::uint32_t h = height;
    if (format->sizeType != V4L2_FRMSIZE_TYPE_DISCRETE) {
        const v4l2_frmsize_stepwise& r = format->range;
        const bool continuous = format->sizeType == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        // A nonzero deliversWidth caps the width below the range maximum. For a 16..1920 range
        // with step 16 and deliversWidth 1280, asking for 1300 gives 1280.
        w = IntoRange(width, r.min_width, format->deliversWidth ? std::min(format->deliversWidth, r.max_width) : r.max_width,
                      continuous ? 1 : r.step_width);
        h = IntoRange(height, r.min_height,
                      format->deliversHeight ? std::min(format->deliversHeight, r.max_height) : r.max_height,
                      continuous ? 1 : r.step_height);
    } else if (!format->sizes.empty() && findSize(*format, width, height) == nullptr) {
        const auto distance = [&](const Size& s) {
            const long long area = static_cast<long long>(s.width) * s.height;
            return std::llabs(area - static_cast<long long>(width) * height);
        };
        const auto nearest = std::min_element(format->sizes.begin(), format->sizes.end(),
                                              [&](const Size& a, const Size& b) { return distance(a) < distance(b); });
        w = nearest->width;
        h = nearest->height;
    }
    // Line and image sizes come from the chosen size, not the asked one. A format's nonzero
    // override replaces each of them.
    auto [bytesPerLine, sizeImage] = DriverSizes(format->pixelformat, w, h);
    if (format->bytesPerLine)
        bytesPerLine = format->bytesPerLine;
    if (format->sizeImage)
        sizeImage = format->sizeImage;
    // The answer only describes the format; current_ stays as it is, so VIDIOC_G_FMT is not
    // changed by a try.
    std::memset(&asked.fmt, 0, sizeof asked.fmt);
    if (planes) {
        auto& pix = asked.fmt.pix_mp;
        pix.width = w;
        pix.height = h;
        pix.pixelformat = format->pixelformat;
        pix.field = format->field;
        pix.colorspace = format->colorspace;
        pix.num_planes = 1;
        pix.plane_fmt[0].bytesperline = bytesPerLine;
        pix.plane_fmt[0].sizeimage = sizeImage;
        pix.ycbcr_enc = static_cast<std::uint8_t>(format->ycbcrEncoding);
        pix.quantization = static_cast<std::uint8_t>(format->quantization);
        pix.xfer_func = static_cast<std::uint8_t>(format->transferFunction);
    } else {
        auto& pix = asked.fmt.pix;
        pix.width = w;
        pix.height = h;
        pix.pixelformat = format->pixelformat;
        pix.field = format->field;
        pix.bytesperline = bytesPerLine;
        pix.sizeimage = sizeImage;
        pix.colorspace = format->colorspace;
        // The magic value tells the caller that the colour fields after it are filled in.
        pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
        pix.ycbcr_enc = format->ycbcrEncoding;
        pix.quantization = format->quantization;
        pix.xfer_func = format->transferFunction;
    }
    call.succeed();
}

void V4L2NodeModel::cropCapabilities(IoctlCall& call)
{
    auto& cropcap = call.arg<v4l2_cropcap>();
    if (pixelAspect_.numerator == 0 && pixelAspect_.denominator == 0) {
        return call.fail(ENODATA);
    }
    if (cropcap.type != V4L2_BUF_TYPE_VIDEO_CAPTURE && cropcap.type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        return call.fail(EINVAL);
    }
    // Bounds and default rectangle come from the first format's first size, and stay zero when
    // there is none. Their left and top are always zero.
    const Size* first = formats_.empty() || formats_.front().sizes.empty() ? nullptr : &formats_.front().sizes.front();
    const std::uint32_t type = cropcap.type;
    std::memset(&cropcap, 0, sizeof cropcap);
    cropcap.type = type;
    if (first) {
        cropcap.bounds.width = cropcap.defrect.width = first->width;
        cropcap.bounds.height = cropcap.defrect.height = first->height;
    }
    cropcap.pixelaspect = pixelAspect_;
    call.succeed();
}

}  // namespace kvtest
