// i.MX 95 EVK: two CSI-2 receivers, each behind a formatter, feeding the ISI crossbar, whose
// routes send the first camera to ISI pipe 0 and the second to pipe 3. On kernel 6.6 and later
// discovery follows these routes and makes records for the two routed capture nodes only; on
// 6.1 it knows no routes and finds the first camera upstream of every ISI capture node.
#include "harness/BoardBuilder.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"

namespace kvtest {

namespace {

using T = MediaTopology;

void buildImx95(Testbed& bed)
{
    BoardBuilder board(bed);
    MediaGraph graph = imx95Media(board, "qapo 3-003c");
    for (auto& entry : graph.subdevs)
        entry.second->setRoutingAnswer(SubdevModel::RoutingAnswer::Truncate);

    board.mcu(2, 0x48, bootDataHeaderV3("QAPU-AR0234", 'C'));
    board.bus(3);
    board.video("/dev/video4", 4, {"uvcvideo", "USB Camera", "usb-xhci-hcd.1.auto-1"});
}

ExpectedMipiCamera qapuOn(unsigned node, std::uint8_t count)
{
    return {static_cast<std::int32_t>(node), "/dev/video" + std::to_string(node), "mxc-isi-cap", "QAPU-AR0234-C",
            KVCAM_PRODUCT_TYPE_QAPU, 2, "/dev/i2c-2", 0x48, "/dev/v4l-subdev0", "/dev/media0", 1, count, 0};
}

}  // namespace

MediaGraph imx95Media(BoardBuilder& board, const std::string& secondSensor)
{
    T t;
    auto qapu = t.entity("qapu 2-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csiA = t.entity("csidev-4ad30000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto fmtA = t.entity("4ac10000.syscon:formatter@20", MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SOURCE});
    auto qapo = t.entity(secondSensor, MEDIA_ENT_F_CAM_SENSOR).subdev(3).pads({T::SOURCE});
    auto csiB = t.entity("csidev-4ad40000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(4).pads({T::SINK, T::SOURCE});
    auto fmtB = t.entity("4ac10000.syscon:formatter@120", MEDIA_ENT_F_VID_MUX).subdev(5).pads({T::SINK, T::SOURCE});
    auto xbar = t.entity("crossbar", MEDIA_ENT_F_VID_MUX)
                    .subdev(6)
                    .pads({T::SINK, T::SINK, T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    t.link(qapu.pad(0), csiA.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csiA.pad(1), fmtA.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(fmtA.pad(1), xbar.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(qapo.pad(0), csiB.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csiB.pad(1), fmtB.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(fmtB.pad(1), xbar.pad(1), T::ENABLED | T::IMMUTABLE);

    std::map<std::string, VideoNodeSpec> videos;
    for (unsigned pipe = 0; pipe < 4; ++pipe) {
        const std::string name = "mxc_isi." + std::to_string(pipe);
        auto isi = t.entity(name, MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(7 + pipe).pads({T::SINK, T::SOURCE});
        auto capture = t.entity(name + ".capture", MEDIA_ENT_F_IO_V4L).video(pipe).pads({T::SINK});
        t.link(xbar.pad(3 + pipe), isi.pad(0), T::ENABLED | T::IMMUTABLE);
        t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
        videos[name + ".capture"] = {"mxc-isi", "mxc-isi-cap", "platform:4ad50000.isi"};
    }

    MediaGraph graph = board.media(0, t, "FSL Capture Media Device", videos, true);
    const auto straight = std::vector<v4l2_subdev_route>{SubdevModel::route(0, 0, 1, 0)};
    for (const char* name : {"csidev-4ad30000.csi", "4ac10000.syscon:formatter@20", "csidev-4ad40000.csi",
                             "4ac10000.syscon:formatter@120"})
        graph.subdevs.at(name)->setRoutes(straight);
    // Route 0: first camera to pipe 0; routes 1 and 2 serve the memory input; route 3: second
    // camera to pipe 3.
    graph.subdevs.at("crossbar")->setRoutes({SubdevModel::route(0, 0, 3, 0), SubdevModel::route(2, 0, 4, 0),
                                             SubdevModel::route(2, 1, 5, 0), SubdevModel::route(1, 0, 6, 0)});
    return graph;
}

std::vector<MipiBoardCase> imx95Boards()
{
    ExpectedMipiCamera qapo{3, "/dev/video3", "mxc-isi-cap", "mxc-isi-cap", KVCAM_PRODUCT_TYPE_QAPO, 3, "/dev/i2c-3",
                            0x3c, "/dev/v4l-subdev3", "/dev/media0", 1, 2, 3};
    return {
        {"imx95_k6_6", Board::Imx95, boardFixture(Board::Imx95).kernelRelease, buildImx95, 0, {qapuOn(0, 2), qapo}},
        {"imx95_k6_1", Board::Imx95, "6.1.55-lts+g0e2bd5f6c1a7", buildImx95, 0,
         {qapuOn(0, 0), qapuOn(1, 0), qapuOn(2, 0), qapuOn(3, 0)}},
    };
}

}  // namespace kvtest
