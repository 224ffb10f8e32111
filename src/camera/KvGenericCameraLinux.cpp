/*
 * Drives a camera through standard means: stream and frame operations go to the streamer the
 * camera holds while open, and the UVC image properties are mapped to V4L2 controls sent through
 * the control channel. On construction a USB camera turns its vendor and product IDs into a
 * hardware ID, then finds its bus speed by matching a libusb device, by IDs and port, against the
 * sysfs path of its video node. Control access uses the channel's V4L2 calls on USB and the video
 * node's own controls elsewhere; off USB, HasControl asks the node before anything is read or
 * written. Automatic white balance and exposure travel in a flag beside the value.
 */
#include "camera/KvGenericCamera.h"

#include <libusb.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "foundation/KvLogger.h"
#include "foundation/UdevDevicePath.h"
#include "io/CameraControl.h"
#include "io/CameraStreamer.h"

namespace {

// The automatic switches paired with white balance temperature and absolute exposure:
// SetUVCImageProcessing writes one before the value, GetUVCImageProcessing reads one into the
// flag.
constexpr uint32_t kAutoWhiteBalance = V4L2_CID_AUTO_WHITE_BALANCE;
constexpr uint32_t kExposureAuto = V4L2_CID_EXPOSURE_AUTO;
// Size of the port array given to libusb_get_port_numbers; a longer chain makes that call return
// an error, and PortText then gives empty text, so such a device is passed over.
constexpr int kMaxPortDepth = 7;

// True when one '/'-separated component of the path is exactly the port text.
bool PathHasComponent(const std::string& path, const std::string& component)
{
    // Example: path "/devices/usb1/1-1/video0" and component "1-1": the walk sees "", "devices",
    // "usb1", then "1-1" matches. end becomes size() when no '/' follows, so the last component is
    // compared too; running while start <= size() also checks the empty component after a trailing
    // '/'.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, component) == 0 && end - start == component.size())
            return true;
        start = end + 1;
    }
    return false;
}

KV_USB_DEVICE_SPEED MapSpeed(int speed)
{
    switch (speed) {
    case LIBUSB_SPEED_LOW:
        return USB_DEVICE_SPEED_LOW;
    case LIBUSB_SPEED_FULL:
        return USB_DEVICE_SPEED_FULL;
    case LIBUSB_SPEED_HIGH:
        return USB_DEVICE_SPEED_HIGH;
    case LIBUSB_SPEED_SUPER:
        return USB_DEVICE_SPEED_SUPER;
    case LIBUSB_SPEED_SUPER_PLUS:
        return USB_DEVICE_SPEED_SUPER_PLUS;
    // LIBUSB_SPEED_UNKNOWN and any speed not listed become USB_DEVICE_SPEED_UNKNOWN, which
    // GetUSBDeviceSpeed reports as failure.
    default:
        return USB_DEVICE_SPEED_UNKNOWN;
    }
}

// "bus-port.port..." of a device, or empty for a root hub (which has no port numbers).
std::string PortText(libusb_device* device)
{
    // Example: bus 1, ports {1, 4} gives "1-1.4", the name the kernel gives that device's sysfs
    // directory, which GetUSBDeviceSpeedPrivate looks for in the node's path.
    uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    if (depth <= 0)
        return {};
    std::string text = fmt::format("{}-{}", libusb_get_bus_number(device), ports[0]);
    for (int i = 1; i < depth; ++i)
        text += fmt::format(".{}", ports[i]);
    return text;
}

// Free the libusb context and device list on every return of GetUSBDeviceSpeedPrivate; the list is
// freed with unref 1, so each device loses the reference the list held.
struct ContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct DeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

}  // namespace

// The three UVC property methods refuse ids above UVC_IMAGE_FOCUS before they map one, so only
// in-range ids reach this switch.
uint32_t PropIdToV4L2Control(KV_UVC_IMAGE_PROPERTIES property)
{
    switch (property) {
    case UVC_IMAGE_BRIGHTNESS: return V4L2_CID_BRIGHTNESS;
    case UVC_IMAGE_CONTRAST: return V4L2_CID_CONTRAST;
    case UVC_IMAGE_HUE: return V4L2_CID_HUE;
    case UVC_IMAGE_SATURATION: return V4L2_CID_SATURATION;
    case UVC_IMAGE_SHARPNESS: return V4L2_CID_SHARPNESS;
    case UVC_IMAGE_GAMMA: return V4L2_CID_GAMMA;
    case UVC_IMAGE_COLORENABLE: return V4L2_CID_COLORFX_CBCR;
    case UVC_IMAGE_WHITEBALANCE: return V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    case UVC_IMAGE_BACKLIGHT_COMPENSATION: return V4L2_CID_BACKLIGHT_COMPENSATION;
    case UVC_IMAGE_GAIN: return V4L2_CID_GAIN;
    case UVC_IMAGE_PAN: return V4L2_CID_PAN_ABSOLUTE;
    case UVC_IMAGE_TILT: return V4L2_CID_TILT_ABSOLUTE;
    case UVC_IMAGE_ROLL: return V4L2_CID_ROTATE;
    case UVC_IMAGE_ZOOM: return V4L2_CID_ZOOM_ABSOLUTE;
    case UVC_IMAGE_EXPOSURE: return V4L2_CID_EXPOSURE_ABSOLUTE;
    case UVC_IMAGE_IRIS: return V4L2_CID_IRIS_ABSOLUTE;
    case UVC_IMAGE_FOCUS: return V4L2_CID_FOCUS_ABSOLUTE;
    default: return V4L2_CID_BRIGHTNESS;
    }
}

KvGenericCamera::KvGenericCamera(cameraInfo info) : KvCamera(std::move(info))
{
    // Order matters: the speed search compares libusb devices with m_vendorId and m_productId,
    // which the hardware-ID step sets.
    GetUSBHardwareIDPrivate();
    GetUSBDeviceSpeedPrivate();
}

int KvGenericCamera::GetFormatList(std::vector<KvFormat>& formats)
{
    // A camera that is not open answers -1 here without a log line, unlike the frame size and
    // interval queries.
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetFormatList(formats) : -1;
}

int KvGenericCamera::GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals)
{
    // The output is cleared before the open check, so a failed call never leaves values of an
    // earlier call.
    intervals = KvFrameIntervals{};
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    if (!streamer) {
        KvLogger::error("[{}][{}] The camera is not open", "GetFrameIntervals", __LINE__);
        return -1;
    }
    return streamer->GetFrameIntervals(format, intervals);
}

int KvGenericCamera::GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes)
{
    sizes = KvFrameSizes{};
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    if (!streamer) {
        KvLogger::error("[{}][{}] The camera is not open", "GetFrameSizes", __LINE__);
        return -1;
    }
    return streamer->GetFrameSizes(format, sizes);
}

int KvGenericCamera::GetFormatEntries(std::vector<KvFormatEntry>& entries)
{
    entries.clear();
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetFormatEntries(entries) : -1;
}

int KvGenericCamera::GetFirstFormats(size_t count, std::vector<KvFormat>& formats)
{
    // Only `count` entries are asked of the streamer and only their formats are kept; the
    // streamer's result is passed on even when it gave some entries.
    formats.clear();
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    if (!streamer)
        return -1;
    std::vector<KvFormatEntry> entries;
    const int result = streamer->GetFirstFormatEntries(count, entries);
    for (const KvFormatEntry& entry : entries)
        formats.push_back(entry.format);
    return result;
}

int KvGenericCamera::GetFormatDetails(const KvFormat& format, KvFormatDetails& details)
{
    details = KvFormatDetails{};
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    if (!streamer) {
        KvLogger::error("[{}][{}] The camera is not open", "GetFormatDetails", __LINE__);
        return -1;
    }
    return streamer->GetFormatDetails(format, details);
}

int KvGenericCamera::SetFormatInterval(KvFormat format, KvFrameInterval interval)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->SetFormatInterval(format, interval) : -1;
}

// Frame fetches answer KV_OTHER_ERROR without a streamer, like the base class; format and
// streaming calls answer -1.
int KvGenericCamera::GetImage(uint8_t* buffer, int32_t* size, uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetImage(buffer, size, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::GetImageInto(uint8_t* buffer, size_t capacity, int32_t* size, uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetImageInto(buffer, capacity, size, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::GetImageWithStamp(uint8_t* buffer, size_t capacity, int32_t* size, FrameStamp* stamp,
                                          uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetImageWithStamp(buffer, capacity, size, stamp, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::GetImageFd(int* fd, uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetImageFd(fd, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::GetImageFdWithStamp(int* fd, int32_t* size, FrameStamp* stamp, uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->GetImageFdWithStamp(fd, size, stamp, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::ReleaseImageFd(int fd)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->ReleaseImageFd(fd) : -1;
}

int KvGenericCamera::LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->LendImage(loan, stamp, timeoutMs) : KV_OTHER_ERROR;
}

int KvGenericCamera::SetFormat(KvFormat format)
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->SetFormat(format) : -1;
}

int KvGenericCamera::StartStreaming()
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->StartStreaming() : -1;
}

int KvGenericCamera::StopStreaming()
{
    const std::shared_ptr<CameraStreamer> streamer = Streamer();
    return streamer ? streamer->StopStreaming() : -1;
}

void KvGenericCamera::GetUSBHardwareIDPrivate()
{
    // Off USB the IDs stay 0 and the hardware ID empty; a zero vendor or product ID also leaves it
    // empty. Example: vendor 0x1a2b, product 0x00c3 give "vid_1a2b&pid_00c3".
    if (m_info.interfaceType != INTERFACE_USB)
        return;
    m_vendorId = m_info.vendorId;
    m_productId = m_info.productId;
    if (m_vendorId != 0 && m_productId != 0)
        m_hardwareId = fmt::format("vid_{:04x}&pid_{:04x}", m_vendorId, m_productId);
}

int KvGenericCamera::GetUSBDeviceSpeedPrivate()
{
    // 0 with m_usbSpeed set when a device matches, -1 otherwise; the constructor ignores the
    // result and GetUSBDeviceSpeed reads m_usbSpeed.
    if (m_info.interfaceType != INTERFACE_USB)
        return -1;

    // The sysfs path of the video node's device, such as /devices/.../usb1/1-1/1-1:1.0/video4linux/video0.
    const std::string sysfsPath = UdevDevicePath(m_info.videoNode);
    // A node with no sysfs path leaves the speed unknown.
    if (sysfsPath.empty())
        return -1;

    libusb_context* rawContext = nullptr;
    if (libusb_init(&rawContext) != LIBUSB_SUCCESS)
        return -1;
    std::unique_ptr<libusb_context, ContextDeleter> context(rawContext);

    libusb_device** rawList = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &rawList);
    if (count < 0)
        return -1;
    // Declared after the context, so it is destroyed first and the list is freed while its context
    // still exists.
    std::unique_ptr<libusb_device*, DeviceListDeleter> list(rawList);

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list.get()[i];
        const std::string port = PortText(device);
        libusb_device_descriptor descriptor{};
        // Root hubs (empty port text) and devices whose descriptor cannot be read are skipped.
        if (port.empty() || libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;
        // Matching IDs alone cannot tell two identical cameras apart; the port check below does.
        if (descriptor.idVendor != m_vendorId || descriptor.idProduct != m_productId)
            continue;
        // The port must be a whole path component: port 1-1 is not part of 1-10.
        if (!PathHasComponent(sysfsPath, port))
            continue;
        // The first device that matches decides; no later one is looked at.
        m_usbSpeed = MapSpeed(libusb_get_device_speed(device));
        return 0;
    }
    m_usbSpeed = USB_DEVICE_SPEED_UNKNOWN;
    return -1;
}

std::string KvGenericCamera::GetHardwareID() const
{
    return m_info.interfaceType == INTERFACE_USB ? m_hardwareId : std::string();
}

int KvGenericCamera::GetUSBDeviceSpeed(KV_USB_DEVICE_SPEED& speed) const
{
    // Fails off USB and when no libusb device matched; `speed` is then left untouched.
    if (m_info.interfaceType != INTERFACE_USB || m_usbSpeed == USB_DEVICE_SPEED_UNKNOWN)
        return -1;
    speed = m_usbSpeed;
    return 0;
}

std::string KvGenericCamera::GetProductID() const
{
    // Off USB m_productId stays 0, so the answer is "0000".
    return fmt::format("{:04x}", m_productId);
}

bool KvGenericCamera::ServesUVCProperties() const
{
    // A USB camera always serves them; off USB the answer rests on ServesNodeControls, which a
    // derived class overrides.
    return OnUsb() || ServesNodeControls();
}

bool KvGenericCamera::HasControl(uint32_t id, bool* inactive)
{
    // On USB nothing is queried: the device refuses a control it lacks when the request reaches
    // it, and `inactive` stays as the caller set it.
    if (OnUsb())
        return true;
    v4l2_queryctrl query{};
    query.id = id;
    // A failed query or a disabled control counts as absent.
    if (QueryControl(query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0)
        return false;
    if (inactive)
        *inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
    return true;
}

int KvGenericCamera::QueryControl(v4l2_queryctrl& query)
{
    if (!m_control)
        return -1;
    // Any negative result from the channel becomes -1 and any other becomes 0, so callers only
    // test for 0.
    const int result = OnUsb() ? m_control->QueryV4L2Control(&query) : m_control->QueryNodeControl(&query);
    return result < 0 ? -1 : 0;
}

int KvGenericCamera::WriteControl(uint32_t id, int32_t value)
{
    if (!m_control)
        return -1;
    v4l2_control control{};
    control.id = id;
    control.value = value;
    const int result = OnUsb() ? m_control->SetV4L2Control(&control) : m_control->SetNodeControl(&control);
    return result < 0 ? -1 : 0;
}

int KvGenericCamera::ReadControl(uint32_t id, int32_t& value)
{
    if (!m_control)
        return -1;
    v4l2_control control{};
    control.id = id;
    const int result = OnUsb() ? m_control->GetV4L2Control(&control) : m_control->GetNodeControl(&control);
    if (result < 0)
        return -1;
    value = control.value;
    return 0;
}

int KvGenericCamera::SetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t value, int flag)
{
    // The unsigned cast turns a negative property into a huge value, refused with those above
    // UVC_IMAGE_FOCUS.
    if (static_cast<uint32_t>(property) > UVC_IMAGE_FOCUS) {
        KvLogger::error("[{}][{}] SetUVCImageProcessing failed: PropID: {}", "SetUVCImageProcessing", __LINE__,
                        static_cast<int>(property));
        return -1;
    }
    if (!ServesUVCProperties()) {
        KvLogger::error("[{}][{}] SetUVCImageProcessing failed: Interface Type: {}", "SetUVCImageProcessing",
                        __LINE__, static_cast<int>(m_info.interfaceType));
        return -1;
    }
    KvLogger::trace("[{}][{}] SetUVCImageProcessing: PropID: {}, Value: {}, Flag: {}", "SetUVCImageProcessing",
                    __LINE__, static_cast<int>(property), value, flag);

    const uint32_t id = PropIdToV4L2Control(property);
    // Off USB a control the node lacks is refused before anything is written, the automatic switch
    // included.
    if (!HasControl(id)) {
        KvLogger::debug("[{}][{}] SetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                        "SetUVCImageProcessing", __LINE__, static_cast<int>(property), value, flag);
        return -1;
    }
    // The automatic switch is written before the value. With flag 1 the call ends after the switch
    // and `value` is not written; any other flag goes on to write it. Example: exposure with flag
    // 0 writes V4L2_CID_EXPOSURE_AUTO = 1, then the value.
    if (property == UVC_IMAGE_WHITEBALANCE) {
        if (WriteControl(kAutoWhiteBalance, flag) != 0) {
            KvLogger::debug("[{}][{}] SetUVCImageProcessing failed: Auto White Balance: {}",
                            "SetUVCImageProcessing", __LINE__, flag);
            return -1;
        }
        if (flag == 1)
            return 0;
    } else if (property == UVC_IMAGE_EXPOSURE) {
        // V4L2 counts automatic exposure as 0; the interface's flag 1 means automatic.
        if (WriteControl(kExposureAuto, flag == 0 ? 1 : 0) != 0) {
            KvLogger::debug("[{}][{}] SetUVCImageProcessing failed: Auto Exposure: {}", "SetUVCImageProcessing",
                            __LINE__, flag);
            return -1;
        }
        if (flag == 1)
            return 0;
    }

    // The value is narrowed to 32 bits, the width of a v4l2_control value.
    if (WriteControl(id, static_cast<int32_t>(value)) != 0) {
        KvLogger::debug("[{}][{}] SetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                        "SetUVCImageProcessing", __LINE__, static_cast<int>(property), value, flag);
        return -1;
    }
    return 0;
}

int KvGenericCamera::GetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t& value, int& flag)
{
    if (static_cast<uint32_t>(property) > UVC_IMAGE_FOCUS) {
        KvLogger::error("[{}][{}] GetUVCImageProcessing failed: PropID: {}", "GetUVCImageProcessing", __LINE__,
                        static_cast<int>(property));
        return -1;
    }
    if (!ServesUVCProperties()) {
        KvLogger::error("[{}][{}] GetUVCImageProcessing failed: Interface Type: {}", "GetUVCImageProcessing",
                        __LINE__, static_cast<int>(m_info.interfaceType));
        return -1;
    }
    KvLogger::trace("[{}][{}] GetUVCImageProcessing: PropID: {}", "GetUVCImageProcessing", __LINE__,
                    static_cast<int>(property));
    // flag is reset before the control is looked up, so a refused read reports 0; `value` stays as
    // the caller gave it until the final read, which is what the debug lines print.
    flag = 0;
    const uint32_t id = PropIdToV4L2Control(property);
    bool inactive = false;
    if (!HasControl(id, &inactive)) {
        KvLogger::debug("[{}][{}] GetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                        "GetUVCImageProcessing", __LINE__, static_cast<int>(property), value, flag);
        return -1;
    }

    int32_t automatic = 0;
    if (property == UVC_IMAGE_WHITEBALANCE) {
        if (ReadControl(kAutoWhiteBalance, automatic) != 0) {
            KvLogger::debug("[{}][{}] GetUVCImageProcessing failed: Auto White Balance: {}",
                            "GetUVCImageProcessing", __LINE__, flag);
            return -1;
        }
        // The white balance switch value is passed on as the flag unchanged.
        flag = automatic;
    } else if (property == UVC_IMAGE_EXPOSURE) {
        if (ReadControl(kExposureAuto, automatic) != 0) {
            KvLogger::debug("[{}][{}] GetUVCImageProcessing failed: Auto Exposure: {}", "GetUVCImageProcessing",
                            __LINE__, flag);
            return -1;
        }
        // Inverted as in SetUVCImageProcessing: switch 0 gives flag 1, switch 1 (manual) gives
        // flag 0.
        flag = automatic == 0 ? 1 : 0;
    } else if (inactive) {
        // The camera sets it now (gain under the node's automatic gain): as automatic as the others.
        flag = 1;
    }

    int32_t current = 0;
    // The value is read last; if that read fails, -1 comes back with the flag already set.
    if (ReadControl(id, current) != 0) {
        KvLogger::debug("[{}][{}] GetUVCImageProcessing failed: PropID: {}, Value: {}, Flag: {}",
                        "GetUVCImageProcessing", __LINE__, static_cast<int>(property), value, flag);
        return -1;
    }
    value = current;
    return 0;
}

int KvGenericCamera::GetUVCImageProcessingRange(KV_UVC_IMAGE_PROPERTIES property, int64_t& minimum,
                                                int64_t& maximum, int64_t& step, int64_t& defaultValue)
{
    if (static_cast<uint32_t>(property) > UVC_IMAGE_FOCUS) {
        KvLogger::error("[{}][{}] GetUVCImageProcessingRange failed: PropID: {}", "GetUVCImageProcessingRange",
                        __LINE__, static_cast<int>(property));
        return -1;
    }
    if (!ServesUVCProperties()) {
        KvLogger::debug("[{}][{}] GetUVCImageProcessingRange failed: Interface Type: {}",
                        "GetUVCImageProcessingRange", __LINE__, static_cast<int>(m_info.interfaceType));
        return -1;
    }

    v4l2_queryctrl query{};
    query.id = PropIdToV4L2Control(property);
    // A USB camera gives what its device answers; off USB a disabled control is one the node lacks.
    if (QueryControl(query) != 0 || (!OnUsb() && (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0)) {
        KvLogger::debug("[{}][{}] GetUVCImageProcessingRange failed: PropID: {}, Min: {}, Max: {}, Step: {}, Def: {}",
                        "GetUVCImageProcessingRange", __LINE__, static_cast<int>(property), minimum, maximum, step,
                        defaultValue);
        return -1;
    }
    // The query's fields widen into the caller's int64_t outputs; on failure the outputs keep what
    // the caller passed, which is what the log line prints.
    minimum = query.minimum;
    maximum = query.maximum;
    step = query.step;
    defaultValue = query.default_value;
    return 0;
}
