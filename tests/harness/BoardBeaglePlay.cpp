// BeaglePlay, TI 6.1 kernel: an OV5640 camera behind the CSI-2 bridge and the TI CSI-2 RX shim.
// Its I2C client is not one of the maker's boards, so the record gets the QAPO family and no
// boot-data probe.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildBeaglePlay(Testbed& bed)
{
    BoardBuilder board(bed);
    beaglePlayMedia(board, "ov5640 3-003c");
}

}  // namespace

MediaGraph beaglePlayMedia(BoardBuilder& board, const std::string& sensorName)
{
    T t;
    auto sensor = t.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.30101000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                      .subdev(1)
                      .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    auto shim = t.entity("30102000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto ctx0 = t.entity("30102000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(1), ctx0.pad(0), T::ENABLED | T::IMMUTABLE);
    return board.media(0, t, "TI-CSI2RX",
                       {{"30102000.ticsi2rx context 0", {"j721e-csi2rx", "TI-CSI2RX", "platform:30102000.ticsi2rx"}}});
}

std::vector<MipiBoardCase> beaglePlayBoards()
{
    return {
        {"beagleplay_k6_1", Board::BeaglePlay, boardFixture(Board::BeaglePlay).kernelRelease, buildBeaglePlay, 0,
         {{0, "/dev/video0", "TI-CSI2RX", "TI-CSI2RX", KVCAM_PRODUCT_TYPE_QAPO, 3, "/dev/i2c-3", 0x3c,
           "/dev/v4l-subdev0", "/dev/media0", 0, 1, 0}}},
    };
}

}  // namespace kvtest
