// A V4L2 sub-device node "/dev/v4l-subdevN" (character device 81:M), answering like the kernel's
// sub-device core over a driver with the pads, formats, routes and intervals the test gives:
//
//   VIDIOC_SUBDEV_QUERYCAP            version 6.12, V4L2_SUBDEV_CAP_STREAMS on a streams sub-device
//   VIDIOC_SUBDEV_G_FMT / S_FMT       per (pad, stream); which other than TRY/ACTIVE, a pad beyond the
//                                     pads, a stream with no format (streams sub-device: not an end of
//                                     an active route; otherwise any stream but 0): EINVAL. TRY
//                                     formats are per open, starting from the active ones. S_FMT keeps
//                                     width, height, field and the colour fields; a code not among
//                                     the pad's media-bus codes (when it has any) becomes the first.
//   VIDIOC_SUBDEV_ENUM_MBUS_CODE      the pad's codes; index past the end: EINVAL
//   VIDIOC_SUBDEV_ENUM_FRAME_SIZE     the code's sizes; unknown code or index past the end: EINVAL
//   VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL the intervals of (code, width, height); none or past the end: EINVAL
//   VIDIOC_SUBDEV_G/S_FRAME_INTERVAL  per (pad, stream), 1/30 until set; zero numerator or
//                                     denominator: EINVAL; adjustIntervals() makes S_ store another;
//                                     TRY intervals are answered but not kept
//   VIDIOC_SUBDEV_G/S_CLIENT_CAP      per open; S_ keeps STREAMS and INTERVAL_USES_WHICH only.
//                                     setClientCapSupported(false): ENOTTY (kernels before 6.4)
//   VIDIOC_SUBDEV_G_ROUTING           streams sub-devices only (else ENOTTY). A table larger than
//                                     len_routes: ENOSPC with num_routes set to the needed count
//                                     (kernels before 6.10; setRoutingAnswer(Truncate) copies what
//                                     fits and succeeds, as 6.10 and later do); claimRouteCount(n)
//                                     makes it report n routes whatever the table holds (a broken
//                                     driver), copying only the table's routes
//   VIDIOC_G_CTRL / VIDIOC_S_CTRL      the sensor driver's controls given with addControl(): an
//                                     unknown id EINVAL; a refused one (refuseControl) the errno
//                                     given; S_CTRL stores any value (the driver takes what it gets)
//   VIDIOC_SUBDEV_S_ROUTING           num_routes above len_routes, a stream above 63, a pad of the
//                                     wrong kind or beyond the pads, flags other than ACTIVE: EINVAL;
//                                     replaces the table (active or this open's TRY table), resets
//                                     the formats of the route ends to defaultFormat(), and returns
//                                     the table as the kernel does
//
// As in the kernel, a client that has not set V4L2_SUBDEV_CLIENT_CAP_STREAMS has the stream of
// its per-pad requests taken as 0, and one without INTERVAL_USES_WHICH has frame-interval
// requests taken as ACTIVE. Everything else answers ENOTTY.
#pragma once

#include "harness/DeviceModel.h"

#include "io/v4l2_subdev_compat.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kvtest {

class Testbed;

class SubdevModel : public DeviceModel {
public:
    enum class RoutingAnswer { Enospc, Truncate };

    struct FrameSize {
        std::uint32_t minWidth = 0;
        std::uint32_t maxWidth = 0;
        std::uint32_t minHeight = 0;
        std::uint32_t maxHeight = 0;
    };

    explicit SubdevModel(std::vector<std::uint32_t> padFlags, bool streams = false);

    // Adds a video4linux device with node `devnode` (numbers major:minor) and a "name" attribute
    // holding `entityName` to the test bed and attaches a new model to it.
    static std::shared_ptr<SubdevModel> install(Testbed& bed, const std::string& devnode, unsigned major,
                                                unsigned minor, const std::string& entityName,
                                                std::vector<std::uint32_t> padFlags, bool streams = false);

    // A 1920x1080 UYVY8_1X16 progressive sRGB format, the format of new route ends.
    static v4l2_mbus_framefmt defaultFormat();
    static v4l2_subdev_route route(std::uint32_t sinkPad, std::uint32_t sinkStream, std::uint32_t sourcePad,
                                   std::uint32_t sourceStream, std::uint32_t flags = V4L2_SUBDEV_ROUTE_FL_ACTIVE);

    // ---- Configuration ----
    // A streams sub-device serves routing and keeps formats per route end; otherwise one format
    // per pad on stream 0. Either way the formats start as defaultFormat().
    void setStreams(bool streams);
    void setRoutingAnswer(RoutingAnswer answer);
    // G_ROUTING reports `count` routes whatever the table holds; empty: the table's own count.
    void claimRouteCount(std::optional<std::uint32_t> count);
    void setClientCapSupported(bool supported);
    // Replaces the active table; every end of an active route gets defaultFormat().
    void setRoutes(const std::vector<v4l2_subdev_route>& routes);
    void setFormat(std::uint32_t pad, std::uint32_t stream, const v4l2_mbus_framefmt& format);
    void setMbusCodes(std::uint32_t pad, std::vector<std::uint32_t> codes);
    void setFrameSizes(std::uint32_t code, std::vector<FrameSize> sizes);
    void setFrameIntervals(std::uint32_t code, std::uint32_t width, std::uint32_t height, std::vector<v4l2_fract> intervals);
    void setFrameInterval(std::uint32_t pad, std::uint32_t stream, v4l2_fract interval);
    // S_FRAME_INTERVAL stores `interval` whatever was asked (a driver that rounds to its modes).
    void adjustIntervals(v4l2_fract interval);

    // Sensor-driver controls: `id` answers G_CTRL/S_CTRL from now on, starting at `value`.
    void addControl(std::uint32_t id, std::int32_t value = 0);
    // Every G_CTRL and S_CTRL of `id` fails with `error` (0 takes the refusal back).
    void refuseControl(std::uint32_t id, int error);
    // Called with each control the driver takes, after it is stored: a board acting on a control.
    void setControlListener(std::function<void(std::uint32_t, std::int32_t)> listener);

    // ---- State ----
    std::optional<v4l2_mbus_framefmt> format(std::uint32_t pad, std::uint32_t stream) const;
    std::vector<v4l2_subdev_route> routes() const;
    std::optional<v4l2_fract> frameInterval(std::uint32_t pad, std::uint32_t stream) const;
    std::size_t padCount() const;
    // Current value of a control; throws std::out_of_range for an unknown id.
    std::int32_t controlValue(std::uint32_t id) const;
    // The S_CTRL requests the driver took, in order: (id, value).
    std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites() const;

    std::string requestName(unsigned long code) const override;

protected:
    void handleIoctl(IoctlCall& call) override;
    void opened(ClientId client) override;

private:
    using Key = std::pair<std::uint32_t, std::uint32_t>;  // (pad, stream)
    using Formats = std::map<Key, v4l2_mbus_framefmt>;

    struct Client {
        std::uint64_t caps = 0;
        bool tryInitialised = false;
        Formats tryFormats;
        std::vector<v4l2_subdev_route> tryRoutes;
    };

    Client& client(ClientId id);
    Formats& formats(ClientId id, std::uint32_t which);
    std::uint32_t effectiveStream(ClientId id, std::uint32_t stream);
    // The `which` of a frame-interval request: the client's own with the interval-uses-which
    // capability, else ACTIVE.
    std::uint32_t intervalWhich(ClientId id, std::uint32_t which);
    // The checks of a pad request, in order (`which`, the pad, the stream on that pad), and the
    // format table `which` names; EINVAL for the first that fails.
    Formats& checkedFormats(ClientId id, std::uint32_t which, std::uint32_t pad, std::uint32_t stream);
    void checkWhich(std::uint32_t which) const;
    void checkPad(std::uint32_t pad) const;
    void checkStream(const Formats& formats, std::uint32_t pad, std::uint32_t stream) const;
    void resetFormats();
    void resetRouteFormats(Formats& formats, const std::vector<v4l2_subdev_route>& routes) const;

    void querycap(IoctlCall& call);
    void getFormat(IoctlCall& call);
    void setFormatRequest(IoctlCall& call);
    void enumMbusCode(IoctlCall& call);
    void enumFrameSize(IoctlCall& call);
    void enumFrameInterval(IoctlCall& call);
    void getFrameInterval(IoctlCall& call);
    void setFrameIntervalRequest(IoctlCall& call);
    void getClientCap(IoctlCall& call);
    void setClientCap(IoctlCall& call);
    void getRouting(IoctlCall& call);
    void setRouting(IoctlCall& call);
    void getControl(IoctlCall& call);
    void setControl(IoctlCall& call);
    std::int32_t& knownControl(std::uint32_t id);

    std::vector<std::uint32_t> padFlags_;
    bool streams_;
    RoutingAnswer routingAnswer_ = RoutingAnswer::Enospc;
    std::optional<std::uint32_t> claimedRouteCount_;
    bool clientCapSupported_ = true;
    std::vector<v4l2_subdev_route> routes_;
    Formats formats_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> codes_;
    std::map<std::uint32_t, std::vector<FrameSize>> sizes_;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::vector<v4l2_fract>> intervals_;
    std::map<Key, v4l2_fract> frameIntervals_;
    std::optional<v4l2_fract> adjustedInterval_;
    std::map<ClientId, Client> clients_;
    std::map<std::uint32_t, std::int32_t> controls_;
    std::map<std::uint32_t, int> refusedControls_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites_;
    std::function<void(std::uint32_t, std::int32_t)> controlListener_;
};

}  // namespace kvtest
