// i.MX 8M Quad EVK, NXP 5.10 kernel: a QAPO board behind the MIPI CSI-2 receiver and the CSI
// bridge (media device "FSL Capture Media Device"). No active-path search on this board.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildImx8mQuad(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapo 2-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi2 = t.entity("mxc-mipi-csi2.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto csi = t.entity("mxc-csi.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc-csi.0 capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi2.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi2.pad(1), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "FSL Capture Media Device",
                {{"mxc-csi.0 capture", {"mx6s-csi", "i.MX8MQ_CSI", "platform:30a90000.csi1_bridge"}}});
}

}  // namespace

std::vector<MipiBoardCase> imx8mQuadBoards()
{
    return {
        {"imx8mq_k5_10", Board::Imx8mQuad, boardFixture(Board::Imx8mQuad).kernelRelease, buildImx8mQuad, 0,
         {{0, "/dev/video0", "i.MX8MQ_CSI", "i.MX8MQ_CSI", KVCAM_PRODUCT_TYPE_QAPO, 2, "/dev/i2c-2", 0x3c,
           "/dev/v4l-subdev0", "/dev/media0", 1, 0, 0}}},
    };
}

}  // namespace kvtest
