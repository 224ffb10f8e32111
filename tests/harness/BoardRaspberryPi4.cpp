// Raspberry Pi 4: the codec's media device comes first (a model discovery does not know), the
// Unicam receiver's second. The QAPU board on I2C bus 10 feeds Unicam's image node; its
// embedded-data node is a metadata node and the codec's capture node lies on no camera path.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildRaspberryPi4(Testbed& bed)
{
    BoardBuilder board(bed);

    T codec;
    auto source = codec.entity("bcm2835-codec-decode-source", MEDIA_ENT_F_IO_V4L).video(10).pads({T::SOURCE});
    auto proc = codec.entity("bcm2835-codec-decode-proc", MEDIA_ENT_F_PROC_VIDEO_DECODER).pads({T::SINK, T::SOURCE});
    codec.link(source.pad(0), proc.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, codec, "bcm2835-codec",
                {{"bcm2835-codec-decode-source",
                  {"bcm2835-codec", "bcm2835-codec-decode", "platform:bcm2835-codec",
                   V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE | V4L2_CAP_STREAMING}}});

    raspberryPi4UnicamMedia(board, 1);

    board.mcu(10, 0x48, bootDataHeaderV3("QAPU-AR1335", 'C'));
}

}  // namespace

MediaGraph raspberryPi4UnicamMedia(BoardBuilder& board, unsigned index)
{
    T unicam;
    auto sensor = unicam.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto image = unicam.entity("unicam-image", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    unicam.entity("unicam-embedded", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    unicam.link(sensor.pad(0), image.pad(0), T::ENABLED | T::IMMUTABLE);
    const std::string bus = "platform:fe801000.csi";
    return board.media(index, unicam, "unicam",
                       {{"unicam-image", {"unicam", "unicam", bus}},
                        {"unicam-embedded", {"unicam", "unicam", bus, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING}}});
}

std::vector<MipiBoardCase> raspberryPi4Boards()
{
    return {
        {"rpi4_k6_6", Board::RaspberryPi4, boardFixture(Board::RaspberryPi4).kernelRelease, buildRaspberryPi4, 0,
         {{0, "/dev/video0", "unicam", "QAPU-AR1335-C", KVCAM_PRODUCT_TYPE_QAPU, 10, "/dev/i2c-10", 0x48,
           "/dev/v4l-subdev0", "/dev/media1", 4, 1, 0}}},
    };
}

}  // namespace kvtest
