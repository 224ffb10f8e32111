// i.MX 93 EVK, NXP 6.6 kernel: a QAPU board on the ISI pipeline whose MCU does not answer on its
// bus (no boot-data header: the record keeps the card name and the QAPU family). No active-path
// search on this board.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildImx93(Testbed& bed)
{
    BoardBuilder board(bed);
    imx93Media(board, false);
    board.bus(1);  // the board's MCU stays silent
}

}  // namespace

MediaGraph imx93Media(BoardBuilder& board, bool streams)
{
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("csidev-4ae00000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto xbar = t.entity("crossbar", MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SINK, T::SOURCE});
    auto isi = t.entity("mxc_isi.0", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(3).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), xbar.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(xbar.pad(2), isi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    return board.media(0, t, "FSL Capture Media Device",
                       {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:4ae40000.isi"}}}, streams);
}

std::vector<MipiBoardCase> imx93Boards()
{
    return {
        {"imx93_k6_6", Board::Imx93, boardFixture(Board::Imx93).kernelRelease, buildImx93, 0,
         {
             {0, "/dev/video0", "mxc-isi-cap", "mxc-isi-cap", KVCAM_PRODUCT_TYPE_QAPU, 1, "/dev/i2c-1", 0x48,
              "/dev/v4l-subdev0", "/dev/media0", 1, 0, 0},
         }},
    };
}

}  // namespace kvtest
