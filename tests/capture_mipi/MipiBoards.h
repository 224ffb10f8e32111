// The camera graphs of the supported boards as the MIPI streamer meets them when it sets a format:
// the board's device tree and kernel release, its media graph with a model per sub-device (kept, so
// that a test can read what each one received), and the record of the camera under test.
//
// The graphs follow the discovery fixtures (tests/harness/Board*.cpp) where those fit; they differ
// where a format walk needs more: i.MX 93 and i.MX 95 have routed (stream-aware) bridges and
// crossbars but plain image pipes, and some boards carry a second camera or a second enabled link.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MipiFixture.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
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

inline MipiBoard Imx95Board(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::Imx95, kernel);
    BoardBuilder board(bed);
    T t;
    auto qapu = t.entity("qapu 2-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csiA = t.entity("csidev-4ad30000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto fmtA = t.entity("4ac10000.syscon:formatter@20", MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SOURCE});
    auto qapo = t.entity("qapu 3-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(3).pads({T::SOURCE});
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

    MipiBoard result;
    result.graph = board.media(0, t, "FSL Capture Media Device", videos, true);
    const std::vector<v4l2_subdev_route> straight{SubdevModel::route(0, 0, 1, 0)};
    for (const char* name : {"csidev-4ad30000.csi", "4ac10000.syscon:formatter@20", "csidev-4ad40000.csi",
                             "4ac10000.syscon:formatter@120"})
        result.subdev(name).setRoutes(straight);
    // The first camera goes to pipe 0, the second to pipe 3; pad 2 is the memory input.
    result.subdev("crossbar").setRoutes({SubdevModel::route(0, 0, 3, 0), SubdevModel::route(2, 0, 4, 0),
                                         SubdevModel::route(2, 1, 5, 0), SubdevModel::route(1, 0, 6, 0)});
    // A 6.10 crossbar copies what fits; the other bridges answer ENOSPC as earlier kernels do.
    result.subdev("crossbar").setRoutingAnswer(SubdevModel::RoutingAnswer::Truncate);
    for (unsigned pipe = 0; pipe < 4; ++pipe)
        result.subdev("mxc_isi." + std::to_string(pipe)).setStreams(false);
    ListModes(result.subdev("qapu 2-0048"), kSensorCodes);
    ListModes(result.subdev("qapu 3-0048"), kSensorCodes);

    result.record = MipiRecord(kNxp, "/dev/video0", "/dev/v4l-subdev0");
    result.record.activePathCount = 2;
    return result;
}

inline MipiBoard Imx93Board(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::Imx93, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("csidev-4ae00000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto xbar = t.entity("crossbar", MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SINK, T::SOURCE});
    auto isi = t.entity("mxc_isi.0", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(3).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), xbar.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(xbar.pad(2), isi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    result.graph = board.media(0, t, "FSL Capture Media Device",
                               {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:4ae40000.isi"}}}, true);
    result.subdev("csidev-4ae00000.csi").setRoutes({SubdevModel::route(0, 0, 1, 0)});
    result.subdev("crossbar").setRoutes({SubdevModel::route(0, 0, 2, 0)});
    result.subdev("mxc_isi.0").setStreams(false);
    ListModes(result.subdev("qapu 1-0048"), kSensorCodes);
    result.record = MipiRecord(kNxp);
    return result;
}

inline MipiBoard Imx8mMiniBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::Imx8mMini, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csis = t.entity("imx-mipi-csis.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto csi = t.entity("csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("csi capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csis.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csis.pad(1), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    result.graph = board.media(0, t, "imx-media", {{"csi capture", {"imx7-csi", "imx7-csi", "platform:32e20000.csi"}}});
    ListModes(result.subdev("qapu 1-0048"), kSensorCodes);
    result.record = MipiRecord(kNxp);
    return result;
}

inline MipiBoard Imx8mPlusBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::Imx8mPlus, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("mxc-mipi-csi2.0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto isi = t.entity("mxc_isi.0", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), isi.pad(0), T::ENABLED);
    t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    result.graph = board.media(0, t, "FSL Capture Media Device",
                               {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e00000.isi"}}});
    ListModes(result.subdev("qapu 1-0048"), kSensorCodes);
    result.record = MipiRecord(kNxp);
    return result;
}

inline MipiBoard RaspberryPi4Board(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::RaspberryPi4, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto image = t.entity("unicam-image", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.entity("unicam-embedded", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), image.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    const std::string bus = "platform:fe801000.csi";
    result.graph = board.media(0, t, "unicam",
                               {{"unicam-image", {"unicam", "unicam", bus}},
                                {"unicam-embedded", {"unicam", "unicam", bus, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING}}});
    ListModes(result.subdev("qapu 10-0048"), kSensorCodes);
    result.record = MipiRecord(kRaspberryPi);
    return result;
}

// The receiver's source pad 1 feeds two capture channels over two enabled links.
inline MipiBoard RaspberryPi5Board(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::RaspberryPi5, kernel);
    BoardBuilder board(bed);
    T t;
    auto csi2 = t.entity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(0).pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    auto fe = t.entity("pisp-fe", MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(1).pads({T::SINK, T::SOURCE});
    auto sensor = t.entity("qapu 4-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(2).pads({T::SOURCE});
    auto ch0 = t.entity("rp1-cfe-csi2_ch0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto ch1 = t.entity("rp1-cfe-csi2_ch1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    auto image = t.entity("rp1-cfe-fe_image0", MEDIA_ENT_F_IO_V4L).video(2).pads({T::SINK});
    t.entity("csi_sink", MEDIA_ENT_F_VID_IF_BRIDGE).pads({T::SINK});
    t.link(sensor.pad(0), csi2.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi2.pad(1), ch0.pad(0), T::ENABLED);
    t.link(csi2.pad(1), ch1.pad(0), T::ENABLED);
    t.link(csi2.pad(2), ch1.pad(0));
    t.link(csi2.pad(4), fe.pad(0));
    t.link(fe.pad(1), image.pad(0), T::ENABLED);

    MipiBoard result;
    const VideoNodeSpec cfe{"rp1-cfe", "rp1-cfe", "platform:1f00128000.csi"};
    result.graph =
        board.media(0, t, "rp1-cfe", {{"rp1-cfe-csi2_ch0", cfe}, {"rp1-cfe-csi2_ch1", cfe}, {"rp1-cfe-fe_image0", cfe}});
    ListModes(result.subdev("qapu 4-0048"), kSensorCodes);
    result.record = MipiRecord(kRaspberryPi, "/dev/video0", "/dev/v4l-subdev2");
    return result;
}

// Two cameras, each behind its own CSI-2 bridge and shim.
inline MipiBoard BeagleYAiBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::BeagleYAi, kernel);
    BoardBuilder board(bed);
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

    MipiBoard result;
    result.graph = board.media(0, t, "TI-CSI2RX", videos, true);
    for (const auto& entry : result.graph.subdevs) {
        if (entry.first.find("qapu") == std::string::npos)
            entry.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    }
    ListModes(result.subdev("qapu 5-0048"), kSensorCodes);
    ListModes(result.subdev("qapu 6-0048"), kSensorCodes);
    result.record = MipiRecord(kTi);
    return result;
}

inline MipiBoard BeaglePlayBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::BeaglePlay, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 3-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.30101000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                      .subdev(1)
                      .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE, T::SOURCE});
    auto shim = t.entity("30102000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto ctx0 = t.entity("30102000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(1), ctx0.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    result.graph = board.media(0, t, "TI-CSI2RX",
                               {{"30102000.ticsi2rx context 0", {"j721e-csi2rx", "TI-CSI2RX", "platform:30102000.ticsi2rx"}}});
    ListModes(result.subdev("qapu 3-0048"), kSensorCodes);
    result.record = MipiRecord(kTi);
    return result;
}

inline MipiBoard TiJ721eBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::TiJ721e, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 6-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto bridge = t.entity("cdns_csi2rx.4504000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto shim = t.entity("4500000.ticsi2rx", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto ctx0 = t.entity("4500000.ticsi2rx context 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto ctx1 = t.entity("4500000.ticsi2rx context 1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), bridge.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(bridge.pad(1), shim.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(1), ctx0.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(shim.pad(2), ctx1.pad(0), T::ENABLED | T::IMMUTABLE);

    MipiBoard result;
    const VideoNodeSpec capture{"j721e-csi2rx", "TI-CSI2RX", "platform:4500000.ticsi2rx"};
    result.graph = board.media(0, t, "TI-CSI2RX",
                               {{"4500000.ticsi2rx context 0", capture}, {"4500000.ticsi2rx context 1", capture}}, true);
    for (const char* name : {"cdns_csi2rx.4504000.csi-bridge", "4500000.ticsi2rx"})
        result.subdev(name).setRoutes({SubdevModel::route(0, 0, 1, 0)});
    ListModes(result.subdev("qapu 6-0048"), kSensorCodes);
    result.record = MipiRecord(kTi);
    return result;
}

inline MipiBoard SynapticsBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::SynapticsSl2619, kernel);
    BoardBuilder board(bed);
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

    MipiBoard result;
    const VideoNodeSpec ispNode{"syna-isp", "syna-isp", "platform:syna-isp"};
    result.graph = board.media(0, t, "synaptics_isp",
                               {{"camera-video", {"syna-vip", "camera-video", "platform:syna-vip"}},
                                {"synaptics-isp-main", ispNode}});
    ListModes(result.subdev("qapu 0-0048"), kSensorCodes);
    result.record = MipiRecord(kSynaptics);
    return result;
}

inline MipiBoard JetsonBoard(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::NvidiaJetson, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 9-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto nvcsi = t.entity("13e40000.host1x:nvcsi@15a00000-0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto vi = t.entity("vi-output, qapu 9-0048", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), nvcsi.pad(0), T::ENABLED);
    t.link(nvcsi.pad(1), vi.pad(0), T::ENABLED);

    MipiBoard result;
    result.graph = board.media(0, t, "NVIDIA Tegra Video Input Device",
                               {{"vi-output, qapu 9-0048", {"tegra-video", "vi-output, qapu 9-0048", "platform:tegra-capture-vi:0"}}});
    ListModes(result.subdev("qapu 9-0048"), kSensorCodes);
    result.record = MipiRecord(kJetson);
    return result;
}

inline MipiBoard IntelIpu6Board(Testbed& bed, const std::string& kernel)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::IntelIpu6Pc, kernel);
    BoardBuilder board(bed);
    T t;
    auto sensor = t.entity("qapu 18-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("Intel IPU6 CSI-2 0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("Intel IPU6 CSI-2 0 capture 0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), capture.pad(0), T::ENABLED);

    MipiBoard result;
    result.graph = board.media(0, t, "ipu6", {{"Intel IPU6 CSI-2 0 capture 0", {"intel-ipu6-isys", "ipu6", "PCI:0000:00:05.0"}}});
    ListModes(result.subdev("qapu 18-0048"), kSensorCodes);
    result.record = MipiRecord(kIntel);
    result.record.productName = "QAPU-AR0830-C";
    result.record.i2cBus = 18;
    return result;
}

}  // namespace kvtest
