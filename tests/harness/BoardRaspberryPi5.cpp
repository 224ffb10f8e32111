// Raspberry Pi 5: a QAPO board on the RP1 camera front end ("rp1-cfe"). Of the CSI-2 receiver's
// outputs only the link to channel 0 is enabled; the front-end image node is fed by the disabled
// path through "pisp-fe". An entity named like a receiver port ("csi_sink") is not a receiver.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildRaspberryPi5(Testbed& bed)
{
    BoardBuilder board(bed);
    raspberryPi5Media(board, "qapo 4-003c", false);
    board.bus(4);
}

}  // namespace

MediaGraph raspberryPi5Media(BoardBuilder& board, const std::string& sensorName, bool twoLinksOnPad1)
{
    T t;
    auto csi2 = t.entity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE)
                    .subdev(0)
                    .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    auto fe = t.entity("pisp-fe", MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(1).pads({T::SINK, T::SOURCE});
    auto sensor = t.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(2).pads({T::SOURCE});
    auto ch0 = t.entity("rp1-cfe-csi2_ch0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto ch1 = t.entity("rp1-cfe-csi2_ch1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    auto image = t.entity("rp1-cfe-fe_image0", MEDIA_ENT_F_IO_V4L).video(2).pads({T::SINK});
    t.entity("csi_sink", MEDIA_ENT_F_VID_IF_BRIDGE).pads({T::SINK});
    t.link(sensor.pad(0), csi2.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi2.pad(1), ch0.pad(0), T::ENABLED);
    if (twoLinksOnPad1)
        t.link(csi2.pad(1), ch1.pad(0), T::ENABLED);
    t.link(csi2.pad(2), ch1.pad(0));
    t.link(csi2.pad(4), fe.pad(0));
    t.link(fe.pad(1), image.pad(0), T::ENABLED);

    const VideoNodeSpec cfe{"rp1-cfe", "rp1-cfe", "platform:1f00128000.csi"};
    return board.media(0, t, "rp1-cfe",
                       {{"rp1-cfe-csi2_ch0", cfe}, {"rp1-cfe-csi2_ch1", cfe}, {"rp1-cfe-fe_image0", cfe}});
}

std::vector<MipiBoardCase> raspberryPi5Boards()
{
    return {
        {"rpi5_k6_6", Board::RaspberryPi5, boardFixture(Board::RaspberryPi5).kernelRelease, buildRaspberryPi5, 0,
         {{0, "/dev/video0", "rp1-cfe", "rp1-cfe", KVCAM_PRODUCT_TYPE_QAPO, 4, "/dev/i2c-4", 0x3c, "/dev/v4l-subdev2",
           "/dev/media0", 4, 1, 0}}},
    };
}

}  // namespace kvtest
