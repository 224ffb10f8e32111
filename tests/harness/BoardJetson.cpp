// NVIDIA Jetson Orin Nano (its device tree names no board the library knows): a QAPU and a QAPO
// board, each on its own NVCSI channel and VI capture node. No active-path search.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

// Builds two parallel chains in one media graph, one per channel: the sensor is sub-device
// 2·channel, its NVCSI bridge 2·channel+1, and its VI node /dev/video<channel>. Channel 0 gives
// qapu 9-0048 on v4l-subdev0 and video0; channel 1 gives qapo 10-003c on v4l-subdev2 and video1,
// which is why the QAPO record expects /dev/v4l-subdev2.
void buildJetson(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    std::map<std::string, VideoNodeSpec> videos;
    const char* sensors[] = {"qapu 9-0048", "qapo 10-003c"};
    for (unsigned channel = 0; channel < 2; ++channel) {
        const std::string sensorName = sensors[channel];
        auto sensor = t.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(2 * channel).pads({T::SOURCE});
        auto nvcsi = t.entity("13e40000.host1x:nvcsi@15a00000-" + std::to_string(channel), MEDIA_ENT_F_VID_IF_BRIDGE)
                         .subdev(2 * channel + 1)
                         .pads({T::SINK, T::SOURCE});
        // The VI entity, and below it the card name, embed the sensor name, so the expected card
        // names read "vi-output, qapu 9-0048" and "vi-output, qapo 10-003c".
        auto vi = t.entity("vi-output, " + sensorName, MEDIA_ENT_F_IO_V4L).video(channel).pads({T::SINK});
        t.link(sensor.pad(0), nvcsi.pad(0), T::ENABLED);
        t.link(nvcsi.pad(1), vi.pad(0), T::ENABLED);
        videos["vi-output, " + sensorName] = {"tegra-video", "vi-output, " + sensorName,
                                              "platform:tegra-capture-vi:" + std::to_string(channel)};
    }
    board.media(0, t, "NVIDIA Tegra Video Input Device", videos);
    // Only bus 9 gets an MCU with a boot-data header. Bus 10 stays bare, so the QAPO record keeps
    // its card name as product name.
    board.mcu(9, 0x48, bootDataHeaderV3("QAPU-AR0234", 'C'));
    board.bus(10);
}

}  // namespace

std::vector<MipiBoardCase> jetsonBoards()
{
    return {
        {"jetson_k5_15", Board::NvidiaJetson, boardFixture(Board::NvidiaJetson).kernelRelease, buildJetson, 0,
         {
             {0, "/dev/video0", "vi-output, qapu 9-0048", "QAPU-AR0234-C", KVCAM_PRODUCT_TYPE_QAPU, 9, "/dev/i2c-9",
              0x48, "/dev/v4l-subdev0", "/dev/media0", 2, 0, 0},
             {1, "/dev/video1", "vi-output, qapo 10-003c", "vi-output, qapo 10-003c", KVCAM_PRODUCT_TYPE_QAPO, 10,
              "/dev/i2c-10", 0x3c, "/dev/v4l-subdev2", "/dev/media0", 2, 0, 0},
         }},
    };
}

}  // namespace kvtest
