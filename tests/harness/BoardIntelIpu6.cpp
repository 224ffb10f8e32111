// A PC with an Intel IPU6 (no device tree): a QAPU board on CSI-2 port 0 of the input system,
// whose capture node is named after the port; a back-end capture node of the same device that
// does not name a CSI-2 port; and the laptop's USB webcam. No active-path search.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildIntelIpu6(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 18-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("Intel IPU6 CSI-2 0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto capture = t.entity("Intel IPU6 CSI-2 0 capture 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto soc = t.entity("Intel IPU6 BE SOC capture 0", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED);
    t.link(csi.pad(2), soc.pad(0));
    const VideoNodeSpec isys{"intel-ipu6-isys", "ipu6", "PCI:0000:00:05.0"};
    board.media(0, t, "ipu6", {{"Intel IPU6 CSI-2 0 capture 0", isys}, {"Intel IPU6 BE SOC capture 0", isys}});
    board.mcu(18, 0x48, bootDataHeaderV3("QAPU-AR0830", 'C'));
    board.video("/dev/video2", 2, {"uvcvideo", "Integrated Camera", "usb-0000:00:14.0-5"});
}

}  // namespace

std::vector<MipiBoardCase> intelIpu6Boards()
{
    return {
        {"ipu6_pc_k6_8", Board::IntelIpu6Pc, boardFixture(Board::IntelIpu6Pc).kernelRelease, buildIntelIpu6, 0,
         {{0, "/dev/video0", "ipu6", "QAPU-AR0830-C", KVCAM_PRODUCT_TYPE_QAPU, 18, "/dev/i2c-18", 0x48,
           "/dev/v4l-subdev0", "/dev/media0", 3, 0, 0}}},
    };
}

}  // namespace kvtest
