// i.MX 8M Plus EVK, NXP 6.1 kernel: a QAPE board on the ISI capture pipeline (media device "FSL
// Capture Media Device"), a video decoder with capture queues outside the camera graph and a
// USB webcam. No active-path search on this board: the sensor is found upstream of each capture
// node by links.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildImx8mPlus(Testbed& bed)
{
    BoardBuilder board(bed);
    imx8mPlusMedia(board);
    board.mcu(1, 0x48, bootDataHeaderV3("QAPE-AR0144", 'M'));
    board.video("/dev/video1", 1,
                {"vsi_v4l2", "vsi_v4l2dec", "platform:vsi_v4l2dec",
                 V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE | V4L2_CAP_STREAMING});
    board.video("/dev/video2", 2, {"uvcvideo", "USB Camera", "usb-xhci-hcd.1.auto-1.2"});
}

}  // namespace

MediaGraph imx8mPlusMedia(BoardBuilder& board)
{
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("mxc-mipi-csi2.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto isi = t.entity("mxc_isi.0", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), isi.pad(0), T::ENABLED);
    t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    return board.media(0, t, "FSL Capture Media Device",
                       {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e00000.isi"}}});
}

std::vector<MipiBoardCase> imx8mPlusBoards()
{
    const BoardFixture& fixture = boardFixture(Board::Imx8mPlus);
    return {
        {"imx8mp_k6_1", Board::Imx8mPlus, fixture.kernelRelease, buildImx8mPlus, 0,
         {
             {0, "/dev/video0", "mxc-isi-cap", "QAPE-AR0144-M", KVCAM_PRODUCT_TYPE_QAPE, 1, "/dev/i2c-1", 0x48,
              "/dev/v4l-subdev0", "/dev/media0", 1, 0, 0},
         }},
    };
}

}  // namespace kvtest
