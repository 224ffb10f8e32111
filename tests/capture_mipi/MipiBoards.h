// The camera graphs of the supported boards as the MIPI streamer meets them when it sets a format:
// the board's device tree and kernel release, its media graph with a model per sub-device (kept, so
// that a test can read what each one received), and the record of the camera under test.
//
// The graphs are the discovery fixtures' (harness/BoardGraphs.h) where those fit, with what a format
// walk needs more set on their models: i.MX 93 and i.MX 95 have routed (stream-aware) bridges and
// crossbars but plain image pipes, and our sensor stands where a fixture has another maker's. The
// boards whose graph differs in shape (a second camera or a second enabled link) are built here.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MipiFixture.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/BoardGraphs.h"
#include "harness/MediaTopology.h"

namespace kvtest {

struct MipiBoard {
    cameraInfo record;
    MediaGraph graph;

    SubdevModel& subdev(const std::string& entity) const { return *graph.subdevs.at(entity); }
};

// Sensor codes of the boards' cameras: both UYVY codes, the 1X16 one second.
inline const std::vector<uint32_t> kSensorCodes{0x2006, 0x200F};

inline void InstallBoardAndKernel(Testbed& bed, Board board, const std::string& kernel)
{
    installBoard(bed, board);
    writeKernelRelease(bed, kernel);
}

// The board's device tree and kernel release, the media graph `build` installs with the
// builder it is given, each of `sensors` listing kSensorCodes, and `record` as the camera under
// test.
template <typename BuildGraph>
MipiBoard InstallMipiBoard(Testbed& bed, Board board, const std::string& kernel, BuildGraph&& build,
                           std::initializer_list<const char*> sensors, cameraInfo record)
{
    InstallBoardAndKernel(bed, board, kernel);
    BoardBuilder builder(bed);
    MipiBoard result;
    result.graph = build(builder);
    for (const char* sensor : sensors)
        ListModes(result.subdev(sensor), kSensorCodes);
    result.record = std::move(record);
    return result;
}

inline MipiBoard Imx95Board(Testbed& bed, const std::string& kernel)
{
    cameraInfo record = MipiRecord(kNxp, "/dev/video0", "/dev/v4l-subdev0");
    record.activePathCount = 2;
    return InstallMipiBoard(
        bed, Board::Imx95, kernel,
        [](BoardBuilder& board) {
            MediaGraph graph = imx95Media(board, "qapu 3-0048");
            // A 6.10 crossbar copies what fits; the other bridges answer ENOSPC as earlier kernels do.
            graph.subdevs.at("crossbar")->setRoutingAnswer(SubdevModel::RoutingAnswer::Truncate);
            for (unsigned pipe = 0; pipe < 4; ++pipe)
                graph.subdevs.at("mxc_isi." + std::to_string(pipe))->setStreams(false);
            return graph;
        },
        {"qapu 2-0048", "qapu 3-0048"}, record);
}

inline MipiBoard Imx93Board(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::Imx93, kernel,
        [](BoardBuilder& board) {
            MediaGraph graph = imx93Media(board, true);
            graph.subdevs.at("csidev-4ae00000.csi")->setRoutes({SubdevModel::route(0, 0, 1, 0)});
            graph.subdevs.at("crossbar")->setRoutes({SubdevModel::route(0, 0, 2, 0)});
            graph.subdevs.at("mxc_isi.0")->setStreams(false);
            return graph;
        },
        {"qapu 1-0048"}, MipiRecord(kNxp));
}

inline MipiBoard Imx8mMiniBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::Imx8mMini, kernel, [](BoardBuilder& board) { return imx8mMiniMedia(board, "qapu 1-0048"); },
        {"qapu 1-0048"}, MipiRecord(kNxp));
}

inline MipiBoard Imx8mPlusBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(bed, Board::Imx8mPlus, kernel, imx8mPlusMedia, {"qapu 1-0048"}, MipiRecord(kNxp));
}

// Unicam as the only media device (the discovery fixture has the codec's first).
inline MipiBoard RaspberryPi4Board(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::RaspberryPi4, kernel, [](BoardBuilder& board) { return raspberryPi4UnicamMedia(board, 0); },
        {"qapu 10-0048"}, MipiRecord(kRaspberryPi));
}

// The receiver's source pad 1 feeds two capture channels over two enabled links.
inline MipiBoard RaspberryPi5Board(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::RaspberryPi5, kernel,
        [](BoardBuilder& board) { return raspberryPi5Media(board, "qapu 4-0048", true); }, {"qapu 4-0048"},
        MipiRecord(kRaspberryPi, "/dev/video0", "/dev/v4l-subdev2"));
}

// Two cameras, each behind its own CSI-2 bridge and shim.
inline MediaGraph BeagleYAiMedia(BoardBuilder& board)
{
    using T = MediaTopology;
    T t;
    std::map<std::string, VideoNodeSpec> videos;
    const char* sensors[] = {"qapu 5-0048", "qapu 6-0048"};
    const char* bases[] = {"30101000", "30111000"};
    const char* shims[] = {"30102000", "30112000"};
    for (unsigned port = 0; port < 2; ++port) {
        auto sensor = t.entity(sensors[port], MEDIA_ENT_F_CAM_SENSOR).subdev(3 * port).pads({T::SOURCE});
        auto bridge = t.entity(std::string("cdns_csi2rx.") + bases[port] + ".csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                          .subdev(3 * port + 1)
                          .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
        auto shim = t.entity(std::string(shims[port]) + ".ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE)
                        .subdev(3 * port + 2)
                        .pads({T::SINK, T::SOURCE});
        const std::string context = std::string(shims[port]) + ".ticsi2rx context 0";
        auto capture = t.entity(context, MEDIA_ENT_F_IO_V4L).video(port).pads({T::SINK});
        t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
        t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
        t.link(shim.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
        videos[context] = {"j721e-csi2rx", "TI-CSI2RX", std::string("platform:") + shims[port] + ".ticsi2rx"};
    }

    MediaGraph graph = board.media(0, t, "TI-CSI2RX", videos, true);
    for (const auto& entry : graph.subdevs) {
        if (entry.first.find("qapu") == std::string::npos)
            entry.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    }
    return graph;
}

inline MipiBoard BeagleYAiBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(bed, Board::BeagleYAi, kernel, BeagleYAiMedia, {"qapu 5-0048", "qapu 6-0048"},
                            MipiRecord(kTi));
}

// Our sensor in place of the discovery fixture's OV5640.
inline MipiBoard BeaglePlayBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::BeaglePlay, kernel, [](BoardBuilder& board) { return beaglePlayMedia(board, "qapu 3-0048"); },
        {"qapu 3-0048"}, MipiRecord(kTi));
}

// The camera's receiver alone, as /dev/media0.
inline MipiBoard TiJ721eBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(
        bed, Board::TiJ721e, kernel, [](BoardBuilder& board) { return j721eCameraMedia(board, 0, 0); },
        {"qapu 6-0048"}, MipiRecord(kTi));
}

// Without the discovery fixture's scaler node.
inline MediaGraph SynapticsMedia(BoardBuilder& board)
{
    using T = MediaTopology;
    T t;
    auto sensor = t.entity("qapu 0-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("syna-csi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto raw = t.entity("camera-video", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto isp = t.entity("synaptics-isp", MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(2).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto main = t.entity("synaptics-isp-main", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), isp.pad(0), T::ENABLED);
    t.link(csi.pad(1), raw.pad(0), T::ENABLED);
    t.link(isp.pad(1), main.pad(0), T::ENABLED);

    const VideoNodeSpec ispNode{"syna-isp", "syna-isp", "platform:syna-isp"};
    return board.media(0, t, "synaptics_isp",
                       {{"camera-video", {"syna-vip", "camera-video", "platform:syna-vip"}},
                        {"synaptics-isp-main", ispNode}});
}

inline MipiBoard SynapticsBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(bed, Board::SynapticsSl2619, kernel, SynapticsMedia, {"qapu 0-0048"},
                            MipiRecord(kSynaptics));
}

// One channel of the discovery fixture's two.
inline MediaGraph JetsonMedia(BoardBuilder& board)
{
    using T = MediaTopology;
    T t;
    auto sensor = t.entity("qapu 9-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto nvcsi = t.entity("13e40000.host1x:nvcsi@15a00000-0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto vi = t.entity("vi-output, qapu 9-0048", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), nvcsi.pad(0), T::ENABLED);
    t.link(nvcsi.pad(1), vi.pad(0), T::ENABLED);
    return board.media(0, t, "NVIDIA Tegra Video Input Device",
                       {{"vi-output, qapu 9-0048", {"tegra-video", "vi-output, qapu 9-0048", "platform:tegra-capture-vi:0"}}});
}

inline MipiBoard JetsonBoard(Testbed& bed, const std::string& kernel)
{
    return InstallMipiBoard(bed, Board::NvidiaJetson, kernel, JetsonMedia, {"qapu 9-0048"}, MipiRecord(kJetson));
}

// The receiver with one source pad and no SOC capture node.
inline MediaGraph IntelIpu6Media(BoardBuilder& board)
{
    using T = MediaTopology;
    T t;
    auto sensor = t.entity("qapu 18-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("Intel IPU6 CSI-2 0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("Intel IPU6 CSI-2 0 capture 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED);
    return board.media(0, t, "ipu6", {{"Intel IPU6 CSI-2 0 capture 0", {"intel-ipu6-isys", "ipu6", "PCI:0000:00:05.0"}}});
}

inline MipiBoard IntelIpu6Board(Testbed& bed, const std::string& kernel)
{
    cameraInfo record = MipiRecord(kIntel);
    record.productName = "QAPU-AR0830-C";
    record.i2cBus = 18;
    return InstallMipiBoard(bed, Board::IntelIpu6Pc, kernel, IntelIpu6Media, {"qapu 18-0048"}, record);
}

}  // namespace kvtest
