/*
 * Describes vivid's media device for the test bed. addNode turns each device node into one entity
 * with a single pad, plus a V4L2 interface with the given minor and /dev path. captureOnly and
 * everyNodeType call it in the driver's registration order to build a topology. info() gives the
 * device information, and videoNodes() gives each video node's VIDIOC_QUERYCAP answer. install()
 * hands the topology and both of these to the board builder.
 */
#include "harness/VividMedia.h"

#include <linux/version.h>
#include <linux/videodev2.h>

namespace kvtest {

namespace {

using T = MediaTopology;

// These entity names are also the keys of videoNodes(). A video node's QUERYCAP answer is
// therefore looked up by the name of the entity it belongs to.
constexpr const char* kCapture = "vivid-000-vid-cap";
constexpr const char* kOutput = "vivid-000-vid-out";
constexpr const char* kMetaCapture = "vivid-000-meta-cap";
constexpr const char* kMetaOutput = "vivid-000-meta-out";
constexpr const char* kBusInfo = "platform:vivid-000";

// For example, node("video", 2) gives "/dev/video2".
std::string node(const char* kind, unsigned number)
{
    return std::string("/dev/") + kind + std::to_string(number);
}

// One of vivid's nodes in registration order: the entity, its pad, its interface and link.
void addNode(T& t, const char* name, std::uint32_t function, std::uint32_t padFlags, std::uint32_t interfaceType,
             unsigned minor, const std::string& devnode)
{
    t.entity(name, function).pads({padFlags}).interface(interfaceType, T::kV4l2Major, minor, devnode);
}

VideoNodeSpec vividNode(std::uint32_t capabilities)
{
    // Every vivid video node also reports streaming and read/write I/O. For example,
    // vividNode(V4L2_CAP_VIDEO_CAPTURE) holds capture | streaming | readwrite, with driver and
    // card both "vivid".
    return VideoNodeSpec{"vivid", "vivid", kBusInfo, capabilities | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE};
}

}  // namespace

MediaTopology VividMedia::captureOnly(unsigned video)
{
    T t;
    // Here the minor and the devnode number are the same value, so captureOnly(4) gives minor 4
    // and /dev/video4.
    addNode(t, kCapture, MEDIA_ENT_F_IO_V4L, T::SINK, MEDIA_INTF_T_V4L_VIDEO, video, node("video", video));
    return t;
}

MediaTopology VividMedia::everyNodeType()
{
    T t;
    addNode(t, kCapture, MEDIA_ENT_F_IO_V4L, T::SINK, MEDIA_INTF_T_V4L_VIDEO, 0, node("video", 0));
    addNode(t, kOutput, MEDIA_ENT_F_IO_V4L, T::SOURCE, MEDIA_INTF_T_V4L_VIDEO, 1, node("video", 1));
    addNode(t, "vivid-000-vbi-cap", MEDIA_ENT_F_IO_VBI, T::SINK, MEDIA_INTF_T_V4L_VBI, 2, node("vbi", 0));
    addNode(t, "vivid-000-vbi-out", MEDIA_ENT_F_IO_VBI, T::SOURCE, MEDIA_INTF_T_V4L_VBI, 3, node("vbi", 1));
    addNode(t, "vivid-000-sdr-cap", MEDIA_ENT_F_IO_SWRADIO, T::SINK, MEDIA_INTF_T_V4L_SWRADIO, 4, node("swradio", 0));
    // The radio nodes are added as interfaces only, so no entity or link points at them.
    t.interface(MEDIA_INTF_T_V4L_RADIO, T::kV4l2Major, 5, node("radio", 0));
    t.interface(MEDIA_INTF_T_V4L_RADIO, T::kV4l2Major, 6, node("radio", 1));
    // The minor follows the registration order across all node kinds, while the devnode number
    // counts only the video nodes. This is why metadata capture is minor 7 but /dev/video2.
    addNode(t, kMetaCapture, MEDIA_ENT_F_IO_V4L, T::SINK, MEDIA_INTF_T_V4L_VIDEO, 7, node("video", 2));
    addNode(t, kMetaOutput, MEDIA_ENT_F_IO_V4L, T::SOURCE, MEDIA_INTF_T_V4L_VIDEO, 8, node("video", 3));
    addNode(t, "vivid-000-touch-cap", MEDIA_ENT_F_IO_V4L, T::SINK, MEDIA_INTF_T_V4L_TOUCH, 9, node("v4l-touch", 0));
    return t;
}

MediaNodeInfo VividMedia::info()
{
    MediaNodeInfo info;
    info.driver = "vivid";
    info.model = "vivid";
    info.busInfo = kBusInfo;
    // The media API version and the driver version share one KERNEL_VERSION-packed value.
    info.mediaVersion = info.driverVersion = KERNEL_VERSION(6, 12, 118);
    return info;
}

std::map<std::string, VideoNodeSpec> VividMedia::videoNodes()
{
    return {
        {kCapture, vividNode(V4L2_CAP_VIDEO_CAPTURE)},
        {kOutput, vividNode(V4L2_CAP_VIDEO_OUTPUT)},
        {kMetaCapture, vividNode(V4L2_CAP_META_CAPTURE)},
        {kMetaOutput, vividNode(V4L2_CAP_META_OUTPUT)},
    };
}

MediaGraph VividMedia::install(BoardBuilder& board, unsigned index, const MediaTopology& topology)
{
    MediaGraph graph = board.media(index, topology, info().model, videoNodes());
    // board.media receives only the model, so the full device information (driver, bus info,
    // versions) is set on the media node afterwards.
    graph.node->setInfo(info());
    return graph;
}

}  // namespace kvtest
