/*
 * Emulates the camera's endpoint 0 and its bulk stream. control() routes a setup packet by type
 * and recipient to standard requests, to the extension handler or to probe/commit negotiation.
 * Every value stored in probe_ and commit_ comes from fitted(), so it names a format, frame and
 * interval present in formats_. A commit SET_CUR calls startStream(), which picks the frame and
 * resets the pacing state shared by payload() and nextPayloadDue(). Each payload() call hands out
 * one slice of that frame, and after the last slice it toggles the frame ID and moves due_ on.
 */
#include "UvcCamera.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t kNegotiationSize = 34;
// The payload header is two bytes: its length, then the bit field built from the flags below.
constexpr std::uint8_t kHeaderLength = 2;
constexpr std::uint8_t kEndOfHeader = 0x80;
constexpr std::uint8_t kEndOfFrame = 0x02;

// USB setup and UVC fields are little-endian.
std::uint16_t Word16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t Word32(const std::uint8_t* bytes)
{
    return Word16(bytes) | static_cast<std::uint32_t>(Word16(bytes + 2)) << 16;
}

void Put32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

UvcCamera::UvcCamera(const UvcDescriptors& descriptors, std::vector<StreamFormat> formats, ExtensionHandler extension)
    : descriptors_(descriptors), formats_(std::move(formats)), extension_(std::move(extension))
{
    // Both start at format 1, frame 1 and its first interval, so GET_CUR answers before any
    // SET_CUR.
    probe_ = fitted({});
    commit_ = probe_;
}

int UvcCamera::control(const std::uint8_t setup[8], const Bytes& out, Bytes& in)
{
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint16_t value = Word16(setup + 2);
    const std::uint16_t index = Word16(setup + 4);
    const std::uint16_t length = Word16(setup + 6);
    // Any request not matched below stalls.
    int status = -EPIPE;
    if ((type & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        status = standard(setup, in);
    } else if ((type & USB_TYPE_MASK) == USB_TYPE_CLASS && (type & USB_RECIP_MASK) == USB_RECIP_INTERFACE) {
        // wIndex holds the interface in its low byte and the entity ID in its high byte; wValue's
        // high byte is the control selector.
        const std::uint8_t interface = index & 0xFF;
        const std::uint8_t selector = value >> 8;
        if (interface == UvcDescriptors::kControlInterface)
            status = videoControl(index >> 8, request, selector, length, out, in);
        else if (interface == UvcDescriptors::kStreamingInterface && (index >> 8) == 0)
            status = videoStreaming(request, selector, length, out, in);
    }
    // A stall returns no bytes; a success is cut to wLength. For example, a 9-byte read of the
    // configuration gives just its header.
    if (status != 0)
        in.clear();
    else if (in.size() > length)
        in.resize(length);
    return status;
}

int UvcCamera::standard(const std::uint8_t setup[8], Bytes& in)
{
    const std::uint8_t request = setup[1];
    const std::uint16_t value = Word16(setup + 2);
    const std::uint16_t index = Word16(setup + 4);
    switch (request) {
    case USB_REQ_GET_DESCRIPTOR:
        switch (value >> 8) {
        case USB_DT_DEVICE: in = descriptors_.device(); break;
        case USB_DT_CONFIG: in = descriptors_.configuration(); break;
        case USB_DT_STRING: in = descriptors_.string(value & 0xFF); break;
        case USB_DT_DEVICE_QUALIFIER: {
            // What the device would be at full speed: the same class, one configuration.
            const Bytes& device = descriptors_.device();
            in = {10, USB_DT_DEVICE_QUALIFIER, device[2], device[3], device[4], device[5], device[6], device[7], 1, 0};
            break;
        }
        default: break;
        }
        return in.empty() ? -EPIPE : 0;
    case USB_REQ_SET_CONFIGURATION:
        // Only configuration 0 (unconfigured) or 1 is accepted.
        if ((value & 0xFF) > 1)
            return -EPIPE;
        configuration_ = value & 0xFF;
        return 0;
    case USB_REQ_GET_CONFIGURATION: in = {configuration_}; return 0;
    case USB_REQ_SET_INTERFACE:
        // Each interface has its one alternate setting, 0.
        return value == 0 && index <= UvcDescriptors::kStreamingInterface ? 0 : -EPIPE;
    case USB_REQ_GET_INTERFACE: in = {0}; return 0;
    case USB_REQ_GET_STATUS: in = {0, 0}; return 0;
    case USB_REQ_CLEAR_FEATURE:
        // uvcvideo clears the bulk endpoint's halt when it stops streaming.
        if ((setup[0] & USB_RECIP_MASK) == USB_RECIP_ENDPOINT && value == USB_ENDPOINT_HALT &&
            (index & 0xFF) == UvcDescriptors::kStreamingEndpoint)
            streaming_ = false;
        // Every other CLEAR_FEATURE succeeds without effect.
        return 0;
    case USB_REQ_SET_FEATURE: return 0;
    default: return -EPIPE;
    }
}

int UvcCamera::videoControl(std::uint8_t entity, std::uint8_t request, std::uint8_t selector, std::uint16_t length,
                            const Bytes& out, Bytes& in)
{
    if (entity != UvcDescriptors::kExtensionUnit)
        return -EPIPE;  // the other units have no controls, and no request error code is kept
    uvc_xu_control_query query{};
    query.unit = entity;
    query.selector = selector;
    query.query = request;
    query.size = length;
    // SET_CUR hands the handler the host's bytes; every other query gets a zeroed buffer of
    // wLength for it to fill. The request code doubles as the query code.
    Bytes data = request == UVC_SET_CUR ? out : Bytes(length, 0);
    // Any non-zero result from the handler becomes a stall; its errno goes no further.
    if (extension_(query, data) != 0)
        return -EPIPE;
    if (request != UVC_SET_CUR)
        in = data;
    return 0;
}

int UvcCamera::videoStreaming(std::uint8_t request, std::uint8_t selector, std::uint16_t length, const Bytes& out,
                              Bytes& in)
{
    if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return -EPIPE;
    Negotiation& state = selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_;
    switch (request) {
    case UVC_SET_CUR: {
        // The first 8 bytes hold the hint, format, frame and interval, and wLength must match the
        // data received.
        if (out.size() < 8 || length != out.size())
            return -EPIPE;
        Negotiation wanted;
        wanted.format = out[2];
        wanted.frame = out[3];
        // The interval counts 100 ns units.
        wanted.interval = Word32(out.data() + 4);
        // For example, a request for frame 9 of a format with two frames is stored as frame 1.
        state = fitted(wanted);
        if (selector == UVC_VS_COMMIT_CONTROL)
            startStream(state);
        return 0;
    }
    case UVC_GET_CUR: in = encode(state); return 0;
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    // GET_MIN and GET_MAX report the current state; GET_DEF reports the defaults.
    case UVC_GET_DEF: in = encode(request == UVC_GET_DEF ? fitted({}) : state); return 0;
    case UVC_GET_LEN: in = {kNegotiationSize, 0}; return 0;
    // Bits 0 and 1: the control supports GET and SET.
    case UVC_GET_INFO: in = {0x03}; return 0;
    default: return -EPIPE;
    }
}

// The nearest the camera offers: a format or frame it lacks gives its first, an interval it
// lacks the nearest of the frame's.
UvcCamera::Negotiation UvcCamera::fitted(Negotiation wanted) const
{
    // Format and frame indices are 1-based, as in the descriptors.
    if (wanted.format < 1 || wanted.format > formats_.size())
        wanted.format = 1;
    const StreamFormat& format = formats_[wanted.format - 1];
    if (wanted.frame < 1 || wanted.frame > format.sizes.size())
        wanted.frame = 1;
    const std::vector<std::uint32_t>& intervals = format.sizes[wanted.frame - 1].intervals;
    if (wanted.interval == 0) {
        wanted.interval = intervals.front();
    } else {
        // For example, with intervals {333333, 666666} a request for 400000 is 66667 from the
        // first and 266666 from the second, so 333333 is kept; on a tie the earlier interval wins.
        wanted.interval = *std::min_element(intervals.begin(), intervals.end(), [&](std::uint32_t a, std::uint32_t b) {
            return std::llabs(std::int64_t(a) - wanted.interval) < std::llabs(std::int64_t(b) - wanted.interval);
        });
    }
    return wanted;
}

UvcCamera::Bytes UvcCamera::encode(const Negotiation& negotiation) const
{
    Bytes bytes(kNegotiationSize, 0);
    bytes[0] = 0x01;  // bmHint: the frame interval is kept
    bytes[2] = negotiation.format;
    bytes[3] = negotiation.frame;
    Put32(&bytes[4], negotiation.interval);
    const StreamFormat& format = formats_[negotiation.format - 1];
    // Offset 18 is dwMaxVideoFrameSize, 22 dwMaxPayloadTransferSize and 26 dwClockFrequency; bytes
    // 8 to 17 stay zero.
    Put32(&bytes[18], UvcDescriptors::frameBufferSize(format, format.sizes[negotiation.frame - 1]));
    Put32(&bytes[22], kMaxPayload);
    Put32(&bytes[26], UvcDescriptors::kClockFrequency);
    bytes[30] = 0x03;  // bmFramingInfo: frame ID and end of frame in every header
    bytes[31] = bytes[32] = bytes[33] = 0x01;  // payload format version 1
    return bytes;
}

void UvcCamera::startStream(const Negotiation& negotiation)
{
    const StreamFormat& format = formats_[negotiation.format - 1];
    frame_ = &frames_.frame(format, format.sizes[negotiation.frame - 1]);
    // From 100 ns units to microseconds. For example, 333333 gives 33333 µs and a readout of 16666
    // µs.
    interval_ = std::chrono::microseconds(negotiation.interval / 10);
    readout_ = interval_ / 2;
    sent_ = 0;
    framesSent_ = 0;
    // The first payload is due at once.
    due_ = Clock::now();
    // An empty frame leaves nothing streaming.
    streaming_ = !frame_->empty();
}

UvcCamera::Clock::time_point UvcCamera::nextPayloadDue() const
{
    if (!streaming_ || sent_ == 0)
        return due_;
    // The rows read out so far, in step with the readout's time.
    return due_ + std::chrono::duration_cast<Clock::duration>(readout_ * sent_ / frame_->size());
}

std::optional<UvcCamera::Bytes> UvcCamera::payload(std::size_t length, Clock::time_point now)
{
    // A transfer of 2 bytes or fewer has no room for image data.
    if (!streaming_ || now < nextPayloadDue() || length <= kHeaderLength)
        return std::nullopt;
    // For example, a 512-byte request carries 510 image bytes; anything above kMaxPayload is
    // capped at 16382.
    const std::size_t room = std::min<std::size_t>(length, kMaxPayload) - kHeaderLength;
    const std::size_t take = std::min(room, frame_->size() - sent_);
    const bool last = sent_ + take == frame_->size();
    Bytes bytes = {kHeaderLength, static_cast<std::uint8_t>(kEndOfHeader | frameId_ | (last ? kEndOfFrame : 0))};
    bytes.insert(bytes.end(), frame_->begin() + static_cast<std::ptrdiff_t>(sent_),
                 frame_->begin() + static_cast<std::ptrdiff_t>(sent_ + take));
    sent_ += take;
    if (last) {
        sent_ = 0;
        // The frame ID bit flips per frame so the host can tell where one ends and the next
        // begins.
        frameId_ ^= 1;
        ++framesSent_;
        // The next frame an interval after this one was due; one that is late goes out at once,
        // without the ones a slow host missed.
        due_ = std::max(due_ + interval_, now);
    }
    return bytes;
}
