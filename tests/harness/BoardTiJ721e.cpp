// TI J721E SK: two TI CSI-2 receivers. The first has no capture contexts, so on this board it is
// passed over, although a sensor ("qapu 7-0048") streams through it to a capture node of its own
// (video2): were it taken, that node would make a camera, or add an active path. The second
// carries a QAPU board whose MCU holds a version-2 boot-data header (not the one the QAPE probe
// reads). Before kernel 6.12 the sensor is found upstream of each context by routes; from 6.12 on
// discovery walks the receivers' active routes.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildTiJ721e(Testbed& bed)
{
    BoardBuilder board(bed);

    T idle;
    auto idleBridge = idle.entity("cdns_csi2rx.4514000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(0).pads({T::SINK, T::SOURCE});
    auto idleShim = idle.entity("4510000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto idleSensor = idle.entity("qapu 7-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(5).pads({T::SOURCE});
    auto idleCapture = idle.entity("4510000.ticsi2rx capture", MEDIA_ENT_F_IO_V4L).video(2).pads({T::SINK});
    idle.link(idleSensor.pad(0), idleBridge.pad(0), T::ENABLED | T::IMMUTABLE);
    idle.link(idleBridge.pad(1), idleShim.pad(0), T::ENABLED | T::IMMUTABLE);
    idle.link(idleShim.pad(1), idleCapture.pad(0), T::ENABLED | T::IMMUTABLE);
    const VideoNodeSpec idleNode{"j721e-csi2rx", "TI-CSI2RX", "platform:4510000.ticsi2rx"};
    MediaGraph idleGraph = board.media(0, idle, "TI-CSI2RX", {{"4510000.ticsi2rx capture", idleNode}}, true);
    for (const char* name : {"cdns_csi2rx.4514000.csi-bridge", "4510000.ticsi2rx"})
        idleGraph.subdevs.at(name)->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    board.mcu(7, 0x48, bootDataHeaderV2("QAPU-AR0234"));

    MediaGraph graph = j721eCameraMedia(board, 1, 2);
    for (const char* name : {"cdns_csi2rx.4504000.csi-bridge", "4500000.ticsi2rx"})
        graph.subdevs.at(name)->setRoutingAnswer(SubdevModel::RoutingAnswer::Truncate);

    board.mcu(6, 0x48, bootDataHeaderV2("QAPE-AR0144"));
}

ExpectedMipiCamera camera(std::uint8_t pathCount)
{
    return {0, "/dev/video0", "TI-CSI2RX", "TI-CSI2RX", KVCAM_PRODUCT_TYPE_QAPU, 6, "/dev/i2c-6", 0x48,
            "/dev/v4l-subdev2", "/dev/media1", 0, pathCount, 0};
}

}  // namespace

MediaGraph j721eCameraMedia(BoardBuilder& board, unsigned index, unsigned firstSubdev)
{
    T t;
    auto sensor = t.entity("qapu 6-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(firstSubdev).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.4504000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                      .subdev(firstSubdev + 1)
                      .pads({T::SINK, T::SOURCE});
    auto shim = t.entity("4500000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE)
                    .subdev(firstSubdev + 2)
                    .pads({T::SINK, T::SOURCE, T::SOURCE});
    auto ctx0 = t.entity("4500000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto ctx1 = t.entity("4500000.ticsi2rx context 1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(1), ctx0.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(2), ctx1.pad(0), T::ENABLED | T::IMMUTABLE);
    const VideoNodeSpec capture{"j721e-csi2rx", "TI-CSI2RX", "platform:4500000.ticsi2rx"};
    MediaGraph graph = board.media(
        index, t, "TI-CSI2RX", {{"4500000.ticsi2rx context 0", capture}, {"4500000.ticsi2rx context 1", capture}}, true);
    for (const char* name : {"cdns_csi2rx.4504000.csi-bridge", "4500000.ticsi2rx"})
        graph.subdevs.at(name)->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    return graph;
}

std::vector<MipiBoardCase> tiJ721eBoards()
{
    return {
        {"j721e_k6_1", Board::TiJ721e, boardFixture(Board::TiJ721e).kernelRelease, buildTiJ721e, 0, {camera(0)}},
        {"j721e_k6_6", Board::TiJ721e, "6.6.32-ti-g5ab9b4b2c7d1", buildTiJ721e, 0, {camera(0)}},
        {"j721e_k6_12", Board::TiJ721e, "6.12.0-ti-g1f2e3d4c5b6a", buildTiJ721e, 0, {camera(1)}},
    };
}

}  // namespace kvtest
