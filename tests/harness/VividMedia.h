// The media device of Linux's virtual video driver vivid, as Linux 6.12 gives it (read in the lab
// with media-ctl -p and MEDIA_IOC_G_TOPOLOGY): the driver, model and bus info "vivid",
// "vivid", "platform:vivid-000"; one entity per device node, each with a single pad (a sink for
// what the node captures, a source for what it outputs) and an interface link to its node, and no
// data link at all; radio nodes are interfaces that no entity is linked to. Entity functions and
// interface types follow the node: MEDIA_ENT_F_IO_V4L with a video interface for video and
// metadata nodes, MEDIA_ENT_F_IO_VBI with a VBI interface, MEDIA_ENT_F_IO_SWRADIO with a
// software-radio interface, and MEDIA_ENT_F_IO_V4L with a touch interface for the touch node.
//
//   BoardBuilder board(bed);
//   VividMedia::install(board, 0, VividMedia::everyNodeType());   // /dev/media0 and its video nodes
//
// A video node answers VIDIOC_QUERYCAP as vivid's does: the driver "vivid", card "vivid", the bus
// info above and the capability of the node's kind (capture, output, metadata capture or output).
// Other nodes (vbi, swradio, radio, v4l-touch) are not installed.
#pragma once

#include "harness/BoardBuilder.h"
#include "harness/MediaNodeModel.h"
#include "harness/MediaTopology.h"

#include <map>
#include <string>

namespace kvtest {

class VividMedia {
public:
    // vivid loaded with node_types=0x1: its capture node only, /dev/video<video> (81:<video>).
    static MediaTopology captureOnly(unsigned video);
    // vivid loaded alone with its default node types: video capture /dev/video0, video output
    // /dev/video1, VBI capture and output /dev/vbi0 and /dev/vbi1, software-radio capture
    // /dev/swradio0, radio receiver and transmitter /dev/radio0 and /dev/radio1, metadata capture
    // and output /dev/video2 and /dev/video3, touch capture /dev/v4l-touch0: minors 0 to 9 in that
    // order, the order Linux registers them in.
    static MediaTopology everyNodeType();

    static MediaNodeInfo info();
    // What each video node of the graph answers to VIDIOC_QUERYCAP, by entity name.
    static std::map<std::string, VideoNodeSpec> videoNodes();

    // /dev/media<index> serving `topology` with vivid's device information, and its video nodes.
    static MediaGraph install(BoardBuilder& board, unsigned index, const MediaTopology& topology);
};

}  // namespace kvtest
