// The lab's USB camera as its firmware answers the host: the standard requests of endpoint 0, the
// UVC class requests of the video-control interface (the maker's extension unit answered by the
// handler given) and of the streaming interface (probe and commit), and the frames of the format
// committed, cut into bulk payloads with the UVC payload header, one frame each interval. A
// frame's payloads go out spread over half its interval, as a sensor reads its rows out: the
// first at the frame's start, the last half an interval later, so that a frame is whole on the
// host well after the driver saw its start.
#pragma once

#include "FrameSource.h"
#include "StreamFormats.h"
#include "UvcDescriptors.h"

#include <linux/uvcvideo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class UvcCamera {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;
    // An extension-unit request as uvcvideo's UVCIOC_CTRL_QUERY would give it: 0 or an errno.
    using ExtensionHandler = std::function<int(const uvc_xu_control_query&, Bytes&)>;
    // Bytes of one bulk payload, header included (the probe's dwMaxPayloadTransferSize).
    static constexpr std::uint32_t kMaxPayload = 16384;

    UvcCamera(const UvcDescriptors& descriptors, std::vector<StreamFormat> formats, ExtensionHandler extension);

    // A control transfer on endpoint 0: 0 with the IN bytes (at most wLength), or -EPIPE (a stall).
    int control(const std::uint8_t setup[8], const Bytes& out, Bytes& in);

    bool streaming() const { return streaming_; }
    // The next payload for a bulk IN transfer of `length` bytes; nothing while the next payload is
    // not due (nextPayloadDue() says when it is) or nothing streams.
    std::optional<Bytes> payload(std::size_t length, Clock::time_point now);
    Clock::time_point nextPayloadDue() const;
    // Frames sent whole since the stream started.
    std::uint64_t framesSent() const { return framesSent_; }

private:
    // Probe and commit, UVC 1.1's 34 bytes.
    struct Negotiation {
        std::uint8_t format = 1;
        std::uint8_t frame = 1;
        std::uint32_t interval = 0;
    };

    int standard(const std::uint8_t setup[8], Bytes& in);
    int videoControl(std::uint8_t entity, std::uint8_t request, std::uint8_t selector, std::uint16_t length,
                     const Bytes& out, Bytes& in);
    int videoStreaming(std::uint8_t request, std::uint8_t selector, std::uint16_t length, const Bytes& out, Bytes& in);
    Negotiation fitted(Negotiation wanted) const;
    Bytes encode(const Negotiation& negotiation) const;
    void startStream(const Negotiation& negotiation);

    const UvcDescriptors& descriptors_;
    std::vector<StreamFormat> formats_;
    ExtensionHandler extension_;
    FrameSource frames_;
    std::uint8_t configuration_ = 0;
    Negotiation probe_;
    Negotiation commit_;
    bool streaming_ = false;
    const Bytes* frame_ = nullptr;
    std::size_t sent_ = 0;  // bytes of the frame in payloads so far
    std::uint8_t frameId_ = 0;
    Clock::time_point due_;  // the frame's start
    std::chrono::microseconds interval_{0};
    std::chrono::microseconds readout_{0};  // from the frame's first payload to its last
    std::uint64_t framesSent_ = 0;
};
