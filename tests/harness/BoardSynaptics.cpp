// Synaptics SL2619: a QAPU board behind the CSI-2 receiver, whose output links both to the raw
// capture node ("camera-video", stepped over) and to the ISP. Of the ISP's outputs the main path
// has an active format and an enabled link; the scaler path has neither.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildSynaptics(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 0-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("syna-csi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto raw = t.entity("camera-video", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto isp = t.entity("synaptics-isp", MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(2).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto main = t.entity("synaptics-isp-main", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    auto scaler = t.entity("synaptics-isp-scaler", MEDIA_ENT_F_IO_V4L).video(2).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), isp.pad(0), T::ENABLED);
    t.link(csi.pad(1), raw.pad(0), T::ENABLED);
    t.link(isp.pad(1), main.pad(0), T::ENABLED);
    t.link(isp.pad(2), scaler.pad(0));

    const VideoNodeSpec ispNode{"syna-isp", "syna-isp", "platform:syna-isp"};
    MediaGraph graph = board.media(0, t, "synaptics_isp",
                                   {{"camera-video", {"syna-vip", "camera-video", "platform:syna-vip"}},
                                    {"synaptics-isp-main", ispNode},
                                    {"synaptics-isp-scaler", ispNode}});
    v4l2_mbus_framefmt none = SubdevModel::defaultFormat();
    none.width = 0;
    none.height = 0;
    graph.subdevs.at("synaptics-isp")->setFormat(2, 0, none);

    board.mcu(0, 0x48, bootDataHeaderV3("QAPU-AR0234", 'C'));
}

}  // namespace

std::vector<MipiBoardCase> synapticsBoards()
{
    return {
        {"sl2619_k5_15", Board::SynapticsSl2619, boardFixture(Board::SynapticsSl2619).kernelRelease, buildSynaptics, 0,
         {{1, "/dev/video1", "syna-isp", "QAPU-AR0234-C", KVCAM_PRODUCT_TYPE_QAPU, 0, "/dev/i2c-0", 0x48,
           "/dev/v4l-subdev0", "/dev/media0", 5, 1, 0}}},
    };
}

}  // namespace kvtest
