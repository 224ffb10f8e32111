// Media graphs of the boards the route tests run on, and small helpers shared by the route tests.
//
//   Imx95Graph   the i.MX 95 capture graph: a camera on the CSI-2 receiver, the CSI formatter and
//                the crossbar (both routing with streams), two ISI pipes with their capture nodes
//                and the memory-input node; model "FSL Capture Media Device".
//   Rpi5Graph    the Raspberry Pi 5 RP1 camera front end: a camera on "csi2" (routing with
//                streams), its four CSI-2 DMA channels reduced to two, the front end "pisp-fe" and
//                its image node; model "rp1-cfe".
//
// install() builds the graph with the harness's BoardBuilder (media node, sub-devices, video nodes,
// the camera below its I2C client); the sub-devices that route get streams enabled with an empty
// routing table, the others answer like sub-devices without the streams API.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/Bytes.h"
#include "harness/LogCapture.h"
#include "harness/MediaNodeModel.h"
#include "harness/Testbed.h"

#include "KvRouteApi.h"

namespace routetest {

using T = kvtest::MediaTopology;

// A sub-device with the streams API and, as the kernel starts it, an empty routing table.
inline void enableStreams(kvtest::SubdevModel& subdev)
{
    subdev.setStreams(true);
    subdev.setRoutes({});
}

struct Imx95Graph {
    static constexpr const char* kSensor = "qapu 2-0048";
    static constexpr const char* kCsi = "csidev-4ad30000.csi";
    static constexpr const char* kFormatter = "4ac10000.syscon:formatter@20";
    static constexpr const char* kCrossbar = "crossbar";
    static constexpr const char* kIsi0 = "mxc_isi.0";
    static constexpr const char* kIsi1 = "mxc_isi.1";
    static constexpr const char* kCapture0 = "mxc_isi.0.capture";
    static constexpr const char* kCapture1 = "mxc_isi.1.capture";
    static constexpr const char* kOutput = "mxc_isi.output";

    T topology;
    std::uint32_t sensor = 0, csi = 0, formatter = 0, crossbar = 0, isi0 = 0, isi1 = 0;
    std::uint32_t crossbarToIsi0 = 0, crossbarToIsi1 = 0, outputToCrossbar = 0, sensorToCsi = 0;

    Imx95Graph()
    {
        auto s = topology.entity(kSensor, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
        auto c = topology.entity(kCsi, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
        auto f = topology.entity(kFormatter, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
        auto x = topology.entity(kCrossbar, MEDIA_ENT_F_VID_MUX).subdev(3).pads({T::SINK, T::SINK, T::SOURCE, T::SOURCE});
        auto i0 = topology.entity(kIsi0, MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(4).pads({T::SINK, T::SOURCE});
        auto i1 = topology.entity(kIsi1, MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(5).pads({T::SINK, T::SOURCE});
        auto v0 = topology.entity(kCapture0, MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
        auto v1 = topology.entity(kCapture1, MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
        auto out = topology.entity(kOutput, MEDIA_ENT_F_IO_V4L).video(2).pads({T::SOURCE});
        sensor = s.id(), csi = c.id(), formatter = f.id(), crossbar = x.id(), isi0 = i0.id(), isi1 = i1.id();

        sensorToCsi = topology.link(s.pad(0), c.pad(0), T::ENABLED | T::IMMUTABLE);
        topology.link(c.pad(1), f.pad(0), T::ENABLED | T::IMMUTABLE);
        topology.link(f.pad(1), x.pad(0), T::ENABLED | T::IMMUTABLE);
        outputToCrossbar = topology.link(out.pad(0), x.pad(1));
        crossbarToIsi0 = topology.link(x.pad(2), i0.pad(0));
        crossbarToIsi1 = topology.link(x.pad(3), i1.pad(0));
        topology.link(i0.pad(1), v0.pad(0), T::ENABLED | T::IMMUTABLE);
        topology.link(i1.pad(1), v1.pad(0), T::ENABLED | T::IMMUTABLE);
    }


    kvtest::MediaGraph install(kvtest::Testbed& bed, unsigned index = 0) const
    {
        const kvtest::VideoNodeSpec isi{"mxc-isi", "mxc-isi-cap", "platform:4ad50000.isi"};
        kvtest::MediaGraph graph = kvtest::BoardBuilder(bed).media(
            index, topology, "FSL Capture Media Device", {{kCapture0, isi}, {kCapture1, isi}, {kOutput, isi}});
        for (const char* name : {kFormatter, kCrossbar})
            enableStreams(*graph.subdevs.at(name));
        return graph;
    }
};

struct Rpi5Graph {
    static constexpr const char* kSensor = "qapu 4-0048";
    static constexpr const char* kCsi2 = "csi2";
    static constexpr const char* kFrontEnd = "pisp-fe";
    static constexpr const char* kChannel0 = "rp1-cfe-csi2_ch0";
    static constexpr const char* kChannel1 = "rp1-cfe-csi2_ch1";
    static constexpr const char* kImage0 = "rp1-cfe-fe_image0";

    T topology;
    std::uint32_t sensor = 0, csi2 = 0, frontEnd = 0, channel0 = 0, channel1 = 0;
    std::uint32_t csi2ToChannel0 = 0, csi2ToChannel1 = 0;

    explicit Rpi5Graph(const std::string& sensorName = kSensor, unsigned nodeBase = 0)
    {
        auto s = topology.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(nodeBase).pads({T::SOURCE});
        auto c = topology.entity(kCsi2, MEDIA_ENT_F_VID_IF_BRIDGE)
                     .subdev(nodeBase + 1)
                     .pads({T::SINK, T::SOURCE, T::SOURCE, T::SOURCE});
        auto fe = topology.entity(kFrontEnd, MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(nodeBase + 2).pads({T::SINK, T::SOURCE});
        auto ch0 = topology.entity(kChannel0, MEDIA_ENT_F_IO_V4L).video(nodeBase).pads({T::SINK});
        auto ch1 = topology.entity(kChannel1, MEDIA_ENT_F_IO_V4L).video(nodeBase + 1).pads({T::SINK});
        auto img = topology.entity(kImage0, MEDIA_ENT_F_IO_V4L).video(nodeBase + 2).pads({T::SINK});
        sensor = s.id(), csi2 = c.id(), frontEnd = fe.id(), channel0 = ch0.id(), channel1 = ch1.id();

        topology.link(s.pad(0), c.pad(0), T::ENABLED | T::IMMUTABLE);
        csi2ToChannel0 = topology.link(c.pad(1), ch0.pad(0));
        csi2ToChannel1 = topology.link(c.pad(2), ch1.pad(0));
        topology.link(c.pad(3), fe.pad(0));
        topology.link(fe.pad(1), img.pad(0), T::ENABLED);
    }


    kvtest::MediaGraph install(kvtest::Testbed& bed, unsigned index = 0) const
    {
        const kvtest::VideoNodeSpec cfe{"rp1-cfe", "rp1-cfe", "platform:1f00128000.csi"};
        kvtest::MediaGraph graph = kvtest::BoardBuilder(bed).media(
            index, topology, "rp1-cfe", {{kChannel0, cfe}, {kChannel1, cfe}, {kImage0, cfe}});
        enableStreams(*graph.subdevs.at(kCsi2));
        return graph;
    }
};

// ---- Helpers -------------------------------------------------------------------------------------

// Id of the entity with this name in the graph; 0 when there is none.
inline std::uint32_t entityId(const T& topology, const std::string& name)
{
    for (const media_v2_entity& entity : topology.snapshot().entities) {
        if (name == entity.name)
            return entity.id;
    }
    return 0;
}

inline std::string dataFile(const std::string& name)
{
    const char* root = std::getenv("KAVELO_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/routes/" + name;
}

// A route file with this text in a fresh temporary directory, removed with the object.
class TempRouteFile {
public:
    explicit TempRouteFile(const std::string& text, const std::string& name = "route.yaml")
    {
        char pattern[] = "/tmp/kavelo-routes-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir)
            throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        path_ = dir_ + "/" + name;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempRouteFile()
    {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    TempRouteFile(const TempRouteFile&) = delete;
    TempRouteFile& operator=(const TempRouteFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// The log messages with the source line of "[Operation][line] " replaced by "#", so that tests
// compare whole texts without depending on line numbers.
inline std::vector<std::string> messages(const kvtest::LogCapture& log)
{
    static const std::regex located(R"(^\[([A-Za-z]+)\]\[[0-9]+\] )");
    std::vector<std::string> out;
    for (const std::string& message : log.messages())
        out.push_back(std::regex_replace(message, located, "[$1][#] ", std::regex_constants::format_first_only));
    return out;
}

template <class S>
kvtest::Bytes bytesOf(const S& value)
{
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&value);
    return kvtest::Bytes(begin, begin + sizeof(S));
}

template <class S>
S as(const kvtest::Bytes& bytes)
{
    S value;
    std::memset(&value, 0, sizeof(value));
    EXPECT_EQ(bytes.size(), sizeof(S));
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(S)));
    return value;
}

// The format activation sets on every route end and selected entities.
inline v4l2_mbus_framefmt routeFormat()
{
    v4l2_mbus_framefmt f;
    std::memset(&f, 0, sizeof(f));
    f.width = 640;
    f.height = 480;
    f.code = 0x200F;   // MEDIA_BUS_FMT_UYVY8_1X16
    f.field = 1;       // V4L2_FIELD_NONE
    f.colorspace = 8;  // V4L2_COLORSPACE_SRGB
    f.ycbcr_enc = 1;   // V4L2_YCBCR_ENC_601
    f.quantization = 1;  // V4L2_QUANTIZATION_FULL_RANGE
    f.xfer_func = 2;     // V4L2_XFER_FUNC_SRGB
    return f;
}

// The bytes of VIDIOC_SUBDEV_S_FMT that set the route format on (pad, stream).
inline kvtest::Bytes setFormatBytes(std::uint32_t pad, std::uint32_t stream)
{
    v4l2_compat::subdev_format request;
    std::memset(&request, 0, sizeof(request));
    request.which = 1;
    request.pad = pad;
    request.format = routeFormat();
    request.stream = stream;
    return bytesOf(request);
}

inline v4l2_subdev_route subdevRoute(std::uint32_t sinkPad, std::uint32_t sinkStream, std::uint32_t sourcePad,
                               std::uint32_t sourceStream)
{
    v4l2_subdev_route r;
    std::memset(&r, 0, sizeof(r));
    r.sink_pad = sinkPad;
    r.sink_stream = sinkStream;
    r.source_pad = sourcePad;
    r.source_stream = sourceStream;
    r.flags = 1;
    return r;
}

inline kvtest::Bytes routeArrayBytes(const std::vector<v4l2_subdev_route>& routes)
{
    kvtest::Bytes out;
    for (const v4l2_subdev_route& r : routes) {
        const kvtest::Bytes one = bytesOf(r);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// A VIDIOC_SUBDEV_*_ROUTING record with the routes pointer zeroed, for comparing received bytes
// (the caller's pointer is checked on its own).
inline kvtest::Bytes routingBytes(std::uint32_t lenRoutes, std::uint32_t numRoutes)
{
    v4l2_subdev_routing routing;
    std::memset(&routing, 0, sizeof(routing));
    routing.which = 1;
    routing.len_routes = lenRoutes;
    routing.num_routes = numRoutes;
    return bytesOf(routing);
}

inline kvtest::Bytes withoutRoutesPointer(kvtest::Bytes bytes)
{
    if (bytes.size() >= offsetof(v4l2_subdev_routing, routes) + 8)
        std::fill_n(bytes.begin() + offsetof(v4l2_subdev_routing, routes), 8, 0);
    return bytes;
}

inline std::uint64_t routesPointer(const kvtest::Bytes& bytes)
{
    return as<v4l2_subdev_routing>(bytes).routes;
}

// MEDIA_IOC_SETUP_LINK enabling the link between two pads, as activation sends it.
inline kvtest::Bytes enableLinkBytes(std::uint32_t sourceEntity, std::uint16_t sourcePad, std::uint32_t sinkEntity,
                                     std::uint16_t sinkPad)
{
    media_link_desc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.source.entity = sourceEntity;
    desc.source.index = sourcePad;
    desc.sink.entity = sinkEntity;
    desc.sink.index = sinkPad;
    desc.flags = 1;
    return bytesOf(desc);
}

inline KvMediaRoute mediaRoute(const std::string& subdevice, int sinkPad, int sinkStream, int sourcePad, int sourceStream)
{
    KvMediaRoute r;
    r.subdevice = subdevice;
    r.sinkPad = sinkPad;
    r.sinkStream = sinkStream;
    r.sourcePad = sourcePad;
    r.sourceStream = sourceStream;
    return r;
}

inline KvMediaLink mediaLink(const std::string& node, std::uint32_t source, int sourcePad, std::uint32_t sink, int sinkPad)
{
    KvMediaLink l;
    l.mediaNode = node;
    l.sourceEntity = source;
    l.sourcePad = sourcePad;
    l.sinkEntity = sink;
    l.sinkPad = sinkPad;
    return l;
}

}  // namespace routetest

// Field-by-field comparison of the route records, for EXPECT_EQ and ElementsAre.
inline bool operator==(const KvMediaRoute& a, const KvMediaRoute& b)
{
    return a.subdevice == b.subdevice && a.sinkPad == b.sinkPad && a.sinkStream == b.sinkStream &&
           a.sourcePad == b.sourcePad && a.sourceStream == b.sourceStream;
}

inline bool operator==(const KvMediaLink& a, const KvMediaLink& b)
{
    return a.mediaNode == b.mediaNode && a.sourceEntity == b.sourceEntity && a.sourcePad == b.sourcePad &&
           a.sinkEntity == b.sinkEntity && a.sinkPad == b.sinkPad;
}

inline std::ostream& operator<<(std::ostream& os, const KvMediaRoute& r)
{
    return os << "{" << r.subdevice << " " << r.sinkPad << "/" << r.sinkStream << " -> " << r.sourcePad << "/"
              << r.sourceStream << "}";
}

inline std::ostream& operator<<(std::ostream& os, const KvMediaLink& l)
{
    return os << "{" << l.mediaNode << " " << l.sourceEntity << ":" << l.sourcePad << " -> " << l.sinkEntity << ":"
              << l.sinkPad << "}";
}
