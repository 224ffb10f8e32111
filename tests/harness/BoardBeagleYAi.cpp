// BeagleY-AI, TI 6.1 kernel: a QAPU board behind the Cadence CSI-2 bridge and the TI CSI-2 RX
// shim. The bridge's output links to the shim and, after it, to a capture context directly;
// discovery takes the shim, and of its source pads only the routed one (with an active format)
// yields a path. A second case links the bridge's output to three shims, the last link disabled:
// discovery takes the shim of the last enabled link, the second, and its capture node (video1)
// alone makes a camera.
#include "harness/BoardBuilder.h"
#include "harness/BoardMipiCase.h"

#include <map>
#include <string>

namespace kvtest {

namespace {

using T = MediaTopology;

void buildBeagleYAi(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 5-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.30101000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                      .subdev(1)
                      .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    auto shim = t.entity("30102000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto ctx0 = t.entity("30102000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto ctx1 = t.entity("30102000.ticsi2rx context 1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), ctx1.pad(0), T::ENABLED);
    t.link(shim.pad(1), ctx0.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(2), ctx1.pad(0), T::ENABLED);

    const VideoNodeSpec capture{"j721e-csi2rx", "TI-CSI2RX", "platform:30102000.ticsi2rx"};
    MediaGraph graph =
        board.media(0, t, "TI-CSI2RX", {{"30102000.ticsi2rx context 0", capture}, {"30102000.ticsi2rx context 1", capture}},
                    true);
    graph.subdevs.at("cdns_csi2rx.30101000.csi-bridge")->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    // Only source pad 1 ends an active route, so only it has a format.
    graph.subdevs.at("30102000.ticsi2rx")->setRoutes({SubdevModel::route(0, 0, 1, 0)});

    board.mcu(5, 0x48, bootDataHeaderV3("QAPU-AR0234", 'M'));
}

void buildThreeShims(Testbed& bed)
{
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 5-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.30101000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                      .subdev(1)
                      .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    std::map<std::string, VideoNodeSpec> videos;
    const char* shims[] = {"30102000", "30112000", "30122000"};
    for (unsigned i = 0; i < 3; ++i) {
        const std::string shimName = std::string(shims[i]) + ".ticsi2rx";
        auto shim = t.entity(shimName, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2 + i).pads({T::SINK, T::SOURCE});
        auto context = t.entity(shimName + " context 0", MEDIA_ENT_F_IO_V4L).video(i).pads({T::SINK});
        t.link(bridge.pad(1), shim.pad(0), i < 2 ? T::ENABLED : 0);
        t.link(shim.pad(1), context.pad(0), T::ENABLED | T::IMMUTABLE);
        videos[shimName + " context 0"] = {"j721e-csi2rx", "TI-CSI2RX", "platform:" + shimName};
    }

    MediaGraph graph = board.media(0, t, "TI-CSI2RX", videos, true);
    for (const auto& entry : graph.subdevs) {
        if (entry.first.find("qapu") == std::string::npos)
            entry.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    }
    board.mcu(5, 0x48, bootDataHeaderV3("QAPU-AR0234", 'M'));
}

}  // namespace

std::vector<MipiBoardCase> beagleYAiBoards()
{
    return {
        {"beagley_ai_k6_1", Board::BeagleYAi, boardFixture(Board::BeagleYAi).kernelRelease, buildBeagleYAi, 0,
         {{0, "/dev/video0", "TI-CSI2RX", "QAPU-AR0234-M", KVCAM_PRODUCT_TYPE_QAPU, 5, "/dev/i2c-5", 0x48,
           "/dev/v4l-subdev0", "/dev/media0", 0, 1, 0}}},
        {"beagley_ai_k6_1_last_enabled_link", Board::BeagleYAi, boardFixture(Board::BeagleYAi).kernelRelease,
         buildThreeShims, 0,
         {{1, "/dev/video1", "TI-CSI2RX", "QAPU-AR0234-M", KVCAM_PRODUCT_TYPE_QAPU, 5, "/dev/i2c-5", 0x48,
           "/dev/v4l-subdev0", "/dev/media0", 0, 1, 0}}},
    };
}

}  // namespace kvtest
