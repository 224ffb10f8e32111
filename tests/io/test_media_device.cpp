// The media-controller model: reading the graph from a media node, lookups, link set-up and the
// node's descriptor handling, against MediaNodeModel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DescriptorZero.h"
#include "MediaTestSupport.h"
#include "harness/MediaNodeModel.h"
#include "harness/TestbedTest.h"
#include "harness/VividMedia.h"
#include "io/MediaDevice.h"

namespace {

using namespace mediatest;
using ::testing::ElementsAre;
using libCamera::MediaDevice;
using libCamera::MediaEntity;
using libCamera::MediaLink;
using libCamera::MediaPad;

// Collects entity names in the order device.entities() returns them, so the ElementsAre checks
// below test both which entities populate built and their order. In these tests that order is the
// order the graph declared them.
std::vector<std::string> entityNames(const MediaDevice& device)
{
    std::vector<std::string> names;
    for (const MediaEntity* entity : device.entities())
        names.push_back(entity->name());
    return names;
}

// One camera path: a sensor with its lens, a CSI-2 receiver, an image-sensing-interface pipe
// and its capture node, plus a second, unconnected capture node.
struct Board {
    // The graph model the tests install on the simulated node. The ids below are copied out of it
    // so each test can compare the device's objects with the ones it declared.
    T topology;
    // Entity ids taken from the topology by the constructor; they stay zero until it runs.
    std::uint32_t sensor = 0, lens = 0, csi = 0, isi = 0, video = 0, spare = 0;
    // Link ids as returned by topology.link, used to find the same links in the device and in the
    // node's log.
    std::uint32_t sensorToCsi = 0, csiToIsi = 0, isiToVideo = 0, isiToSpare = 0;

    // Declares six entities in a fixed order, and populate reports them in that order. The rows at
    // 114 give sub-device indices 0 to 3 as nodes v4l-subdev0 to v4l-subdev3 with minors 128 to
    // 131, and video indices 0 and 1 as video0 and video1 with minors 0 and 1. The lens has no
    // pads, so its only tie is the ancillary link.
    Board()
    {
        auto s = topology.entity(kSensor, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
        auto l = topology.entity(kLens, MEDIA_ENT_F_LENS).subdev(1);
        auto c = topology.entity(kCsi, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
        auto i = topology.entity(kIsi0, MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(3).pads({T::SINK, T::SOURCE});
        auto v = topology.entity(kVideo0, MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
        auto p = topology.entity(kVideo1, MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
        sensor = s.id(), lens = l.id(), csi = c.id(), isi = i.id(), video = v.id(), spare = p.id();
        // Enabled and immutable, so setEnabled(false) on it is refused with -EINVAL and
        // disableLinks sends nothing for it.
        sensorToCsi = topology.link(s.pad(0), c.pad(0), T::ENABLED | T::IMMUTABLE);
        csiToIsi = topology.link(c.pad(1), i.pad(0), T::ENABLED);
        isiToVideo = topology.link(i.pad(1), v.pad(0), T::ENABLED);
        // Created with no flags, so it starts disabled. It shares source pad i.pad(1) with
        // isiToVideo, giving that pad two links in this order; the tests read them back as
        // links()[0] and links()[1].
        isiToSpare = topology.link(i.pad(1), p.pad(0));
        // Sensor to lens ancillary link; it is what sensor->ancillaryEntities() reports, while the
        // lens lists none.
        topology.ancillary(s, l);
    }
};

// ---- Reading the graph ----------------------------------------------------------------------------

// Suite names carry "media" so that `ctest -R media` selects them.
using media_device = MediaTest;

// populate asks for device information, then reads the topology twice: once with every count and
// pointer zero to learn the sizes, then with arrays of exactly those sizes. The rest of the test
// checks each entity, pad and link built from the answers.
TEST_F(media_device, PopulateReadsCountsThenArraysAndBuildsTheGraph)
{
    Board board;
    kvtest::MediaNodeInfo info;
    info.driver = "mxc-isi";
    info.model = "FSL Capture Media Device";
    info.mediaVersion = KERNEL_VERSION(6, 6, 23);
    info.hwRevision = 7;
    auto media = install(board.topology, info);

    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);

    EXPECT_THAT(media->log().names(),
                ElementsAre("MEDIA_IOC_DEVICE_INFO", "MEDIA_IOC_G_TOPOLOGY", "MEDIA_IOC_G_TOPOLOGY"));
    // Request 0 is the device information, 1 the count read and 2 the array read.
    const auto requests = media->log().requests();
    const auto counts = as<media_v2_topology>(requests[1].received());
    EXPECT_EQ(counts.topology_version, 0u);
    EXPECT_EQ(counts.num_entities + counts.num_interfaces + counts.num_pads + counts.num_links, 0u);
    // An OR of zero means every pointer was null. That is how the count read asks for numbers
    // only.
    EXPECT_EQ(counts.ptr_entities | counts.ptr_interfaces | counts.ptr_pads | counts.ptr_links, 0u);
    // The snapshot of the installed graph gives the array sizes the second read must carry.
    const T::Snapshot graph = board.topology.snapshot();
    const auto arrays = as<media_v2_topology>(requests[2].received());
    EXPECT_EQ(arrays.num_entities, graph.entities.size());
    EXPECT_EQ(arrays.num_interfaces, graph.interfaces.size());
    EXPECT_EQ(arrays.num_pads, graph.pads.size());
    EXPECT_EQ(arrays.num_links, graph.links.size());
    EXPECT_NE(arrays.ptr_entities, 0u);
    EXPECT_NE(arrays.ptr_interfaces, 0u);
    EXPECT_NE(arrays.ptr_pads, 0u);
    EXPECT_NE(arrays.ptr_links, 0u);

    // Device information fields come from the first request; deviceNode is the path given to the
    // constructor.
    EXPECT_TRUE(device.isValid());
    EXPECT_EQ(device.driver(), "mxc-isi");
    EXPECT_EQ(device.model(), "FSL Capture Media Device");
    EXPECT_EQ(device.version(), KERNEL_VERSION(6, 6, 23));
    EXPECT_EQ(device.hwRevision(), 7u);
    EXPECT_EQ(device.deviceNode(), "/dev/media0");
    EXPECT_THAT(entityNames(device), ElementsAre(kSensor, kLens, kCsi, kIsi0, kVideo0, kVideo1));

    // One row per entity: node names are relative to /dev, and pads is the count the entity must
    // end up with.
    struct Expected {
        const char* name;
        std::uint32_t id;
        std::uint32_t function;
        MediaEntity::Type type;
        const char* node;
        unsigned major, minor;
        std::size_t pads;
    };
    const Expected expected[] = {
        {kSensor, board.sensor, MEDIA_ENT_F_CAM_SENSOR, MediaEntity::Type::V4L2Subdevice, "v4l-subdev0", 81, 128, 1},
        {kLens, board.lens, MEDIA_ENT_F_LENS, MediaEntity::Type::V4L2Subdevice, "v4l-subdev1", 81, 129, 0},
        {kCsi, board.csi, MEDIA_ENT_F_VID_IF_BRIDGE, MediaEntity::Type::V4L2Subdevice, "v4l-subdev2", 81, 130, 2},
        {kIsi0, board.isi, MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER, MediaEntity::Type::V4L2Subdevice, "v4l-subdev3", 81,
         131, 2},
        {kVideo0, board.video, MEDIA_ENT_F_IO_V4L, MediaEntity::Type::V4L2VideoDevice, "video0", 81, 0, 1},
        {kVideo1, board.spare, MEDIA_ENT_F_IO_V4L, MediaEntity::Type::V4L2VideoDevice, "video1", 81, 1, 1},
    };
    // For each row: look the entity up by name and compare its fields. Each pad's index must equal
    // its position and point back to its entity. object() must resolve both pad ids and entity ids
    // to these same objects, so one id map serves every kind of graph object.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const MediaEntity* entity = device.getEntityByName(e.name);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->id(), e.id);
        EXPECT_EQ(entity->device(), &device);
        EXPECT_EQ(entity->function(), e.function);
        EXPECT_EQ(entity->type(), e.type);
        EXPECT_EQ(entity->deviceNode(), e.node);
        EXPECT_EQ(entity->deviceMajor(), e.major);
        EXPECT_EQ(entity->deviceMinor(), e.minor);
        ASSERT_EQ(entity->pads().size(), e.pads);
        for (std::size_t i = 0; i < e.pads; ++i) {
            const MediaPad* pad = entity->pads()[i];
            EXPECT_EQ(pad->index(), i);
            EXPECT_EQ(pad->entity(), entity);
            EXPECT_EQ(device.object(pad->id()), pad);
        }
        EXPECT_EQ(device.object(entity->id()), entity);
    }

    // Pads and links, both ends of every data link.
    const MediaEntity* sensor = device.getEntityByName(kSensor);
    const MediaEntity* csi = device.getEntityByName(kCsi);
    const MediaEntity* isi = device.getEntityByName(kIsi0);
    // Pad flags are copied from the topology's pads.
    EXPECT_EQ(sensor->pads()[0]->flags(), T::SOURCE);
    EXPECT_EQ(csi->pads()[0]->flags(), T::SINK);
    EXPECT_EQ(csi->pads()[1]->flags(), T::SOURCE);
    // The sensor's source pad has one link. The same MediaLink object also sits on the CSI sink
    // pad (157), so both ends share one link, not two copies.
    ASSERT_EQ(sensor->pads()[0]->links().size(), 1u);
    const MediaLink* sensorToCsi = sensor->pads()[0]->links()[0];
    EXPECT_EQ(sensorToCsi->id(), board.sensorToCsi);
    EXPECT_EQ(sensorToCsi->source(), sensor->pads()[0]);
    EXPECT_EQ(sensorToCsi->sink(), csi->pads()[0]);
    EXPECT_EQ(sensorToCsi->flags(), T::ENABLED | T::IMMUTABLE);
    EXPECT_THAT(csi->pads()[0]->links(), ElementsAre(sensorToCsi));
    // Two links on the ISI source pad, in the order Board declared them; the disabled spare link
    // carries flags 0.
    ASSERT_EQ(isi->pads()[1]->links().size(), 2u);
    EXPECT_EQ(isi->pads()[1]->links()[0]->id(), board.isiToVideo);
    EXPECT_EQ(isi->pads()[1]->links()[1]->id(), board.isiToSpare);
    EXPECT_EQ(isi->pads()[1]->links()[1]->flags(), 0u);
    // object() returns a base pointer. The dynamic_cast shows the object for a link id is a
    // MediaLink and is the very entry held by the pad.
    EXPECT_EQ(dynamic_cast<MediaLink*>(device.object(board.isiToSpare)), isi->pads()[1]->links()[1]);

    // Ancillary entities; interfaces are not graph objects.
    EXPECT_THAT(sensor->ancillaryEntities(), ElementsAre(device.getEntityByName(kLens)));
    // The ancillary relation runs one way: the lens lists no ancillary entities.
    EXPECT_TRUE(device.getEntityByName(kLens)->ancillaryEntities().empty());
    // Interface ids do not resolve through object(); interfaces only feed an entity's type and
    // node.
    for (const media_v2_interface& iface : graph.interfaces)
        EXPECT_EQ(device.object(iface.id), nullptr);

    // populate leaves the node closed.
    EXPECT_EQ(device.open(), 0);
    // open() succeeds here, and it would return -EBUSY (see 680) had populate left the node open.
    EXPECT_EQ(device.close(), 0);
}

// An empty topology is no error: populate returns 0 and the device is valid with no entities. The
// malformed graphs of media_bad_graph instead give -EINVAL.
TEST_F(media_device, GraphWithoutEntitiesIsValidAndEmpty)
{
    T empty;
    install(empty);
    MediaDevice device("/dev/media0");
    EXPECT_EQ(device.populate(), 0);
    EXPECT_TRUE(device.isValid());
    EXPECT_TRUE(device.entities().empty());
}

// A second populate replaces the first graph wholly: old names and old link ids no longer resolve.
TEST_F(media_device, PopulateAgainRebuildsTheGraph)
{
    Board board;
    auto media = install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);

    T smaller;
    smaller.setVersion(5);
    smaller.entity("only", MEDIA_ENT_F_CAM_SENSOR).pads({T::SOURCE});
    // setTopology changes what every later topology read answers.
    media->setTopology(smaller.snapshot());
    ASSERT_EQ(device.populate(), 0);
    EXPECT_THAT(entityNames(device), ElementsAre("only"));
    EXPECT_EQ(device.getEntityByName(kSensor), nullptr);
    EXPECT_EQ(device.object(board.sensorToCsi), nullptr);
}

// A graph that changes between the count read and the array read is read again.
TEST_F(media_device, TopologyVersionChangeBetweenReadsIsReadAgain)
{
    // The queued graph answers after the first topology read. The count read sees Board's six
    // entities, and the array read comes back as version 2.
    Board board;
    auto media = install(board.topology);
    T changed;
    changed.setVersion(2);
    auto s = changed.entity("ov5640 1-003c", MEDIA_ENT_F_CAM_SENSOR).pads({T::SOURCE});
    auto v = changed.entity(kVideo0, MEDIA_ENT_F_IO_V4L).pads({T::SINK});
    changed.link(s.pad(0), v.pad(0), T::ENABLED);
    media->queueTopology(changed.snapshot());

    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);

    // There is no fresh count read after the mismatch. The third read is sized from the numbers
    // the kernel returned with the mismatched answer.
    EXPECT_THAT(media->log().names(), ElementsAre("MEDIA_IOC_DEVICE_INFO", "MEDIA_IOC_G_TOPOLOGY",
                                                  "MEDIA_IOC_G_TOPOLOGY", "MEDIA_IOC_G_TOPOLOGY"));
    const auto requests = media->log().requests();
    // The second read carried arrays sized for version 1 and came back as version 2 ...
    EXPECT_EQ(as<media_v2_topology>(requests[2].received()).num_entities, 6u);
    EXPECT_EQ(as<media_v2_topology>(requests[2].answered()).topology_version, 2u);
    // ... so the third carried arrays sized for version 2.
    const auto third = as<media_v2_topology>(requests[3].received());
    // Two entities, two pads and one link: the changed graph's sizes.
    EXPECT_EQ(third.num_entities, 2u);
    EXPECT_EQ(third.num_pads, 2u);
    EXPECT_EQ(third.num_links, 1u);
    EXPECT_THAT(entityNames(device), ElementsAre("ov5640 1-003c", kVideo0));
    // The rebuilt graph links the video's sink pad to the new sensor.
    EXPECT_EQ(device.getEntityByName(kVideo0)->pads()[0]->links().size(), 1u);
}

// A graph that grows between the reads no longer fits the arrays (ENOSPC): the numbers are read
// anew instead of giving up.
TEST_F(media_device, GraphThatGrowsBetweenReadsIsCountedAgain)
{
    // A one-entity graph for the count read, followed by the six-entity Board graph at version 2.
    T small;
    small.entity("ov5640 1-003c", MEDIA_ENT_F_CAM_SENSOR).pads({T::SOURCE});
    auto media = install(small);
    Board board;
    board.topology.setVersion(2);
    media->queueTopology(board.topology.snapshot());

    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);

    const auto requests = media->log().requests();
    // Five requests: device information; count (one entity); array read refused with ENOSPC
    // because six entities no longer fit; a new count read; and arrays for six entities.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].error, ENOSPC);
    const auto recount = as<media_v2_topology>(requests[3].received());
    // The recount carries only null pointers, a pure count read as at 85.
    EXPECT_EQ(recount.ptr_entities | recount.ptr_interfaces | recount.ptr_pads | recount.ptr_links, 0u);
    EXPECT_EQ(as<media_v2_topology>(requests[4].received()).num_entities, 6u);
    EXPECT_THAT(entityNames(device), ElementsAre(kSensor, kLens, kCsi, kIsi0, kVideo0, kVideo1));
}

// vivid's media device as Linux 6.12 gives it (see VividMedia): every node has its entity and pad,
// video and metadata nodes are video devices with their nodes, the others (VBI, software radio,
// touch) are of another kind, and the radio nodes' interfaces, which no entity has, are left out.
TEST_F(media_device, ReadsAVirtualDriversGraphAsLinuxGivesIt)
{
    // Eight entities, each with one pad and no links; the radio interfaces have no entity.
    install(kvtest::VividMedia::everyNodeType(), kvtest::VividMedia::info());
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    EXPECT_EQ(device.driver(), "vivid");
    EXPECT_EQ(device.model(), "vivid");
    EXPECT_EQ(device.version(), KERNEL_VERSION(6, 12, 118));

    struct Expected {
        const char* name;
        std::uint32_t id;
        std::uint32_t function;
        MediaEntity::Type type;
        const char* node;
        unsigned major, minor;
        std::uint32_t padFlags;
    };
    // Ids, functions, nodes and numbers as the lab's MEDIA_IOC_G_TOPOLOGY and media-ctl -p gave them.
    const Expected expected[] = {
        {"vivid-000-vid-cap", 1, 0x10001, MediaEntity::Type::V4L2VideoDevice, "video0", 81, 0, T::SINK},
        {"vivid-000-vid-out", 5, 0x10001, MediaEntity::Type::V4L2VideoDevice, "video1", 81, 1, T::SOURCE},
        {"vivid-000-vbi-cap", 9, 0x1002, MediaEntity::Type::Invalid, "", 0, 0, T::SINK},
        {"vivid-000-vbi-out", 13, 0x1002, MediaEntity::Type::Invalid, "", 0, 0, T::SOURCE},
        {"vivid-000-sdr-cap", 17, 0x1003, MediaEntity::Type::Invalid, "", 0, 0, T::SINK},
        {"vivid-000-meta-cap", 23, 0x10001, MediaEntity::Type::V4L2VideoDevice, "video2", 81, 7, T::SINK},
        {"vivid-000-meta-out", 27, 0x10001, MediaEntity::Type::V4L2VideoDevice, "video3", 81, 8, T::SOURCE},
        {"vivid-000-touch-cap", 31, 0x10001, MediaEntity::Type::Invalid, "", 0, 0, T::SINK},
    };
    // Entities are compared by position, so the table's order is the order populate must give.
    ASSERT_EQ(device.entities().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        const MediaEntity* entity = device.entities()[i];
        EXPECT_EQ(entity->name(), e.name);
        EXPECT_EQ(entity->id(), e.id);
        EXPECT_EQ(entity->function(), e.function);
        EXPECT_EQ(entity->type(), e.type);
        EXPECT_EQ(entity->deviceNode(), e.node);
        EXPECT_EQ(entity->deviceMajor(), e.major);
        EXPECT_EQ(entity->deviceMinor(), e.minor);
        ASSERT_EQ(entity->pads().size(), 1u);
        // The pad id is the entity id plus one, in the 0x01000000 range. For example vid-cap id 1
        // gives 0x01000002, and meta-cap id 23 gives 0x01000018.
        EXPECT_EQ(entity->pads()[0]->id(), 0x01000000u | (e.id + 1)) << "the pad comes next";
        EXPECT_EQ(entity->pads()[0]->index(), 0u);
        EXPECT_EQ(entity->pads()[0]->flags(), e.padFlags);
        EXPECT_TRUE(entity->pads()[0]->links().empty());
        EXPECT_TRUE(entity->ancillaryEntities().empty());
    }
    // The lookup matches major and minor among video devices: meta-cap has minor 7.
    EXPECT_EQ(device.getEntityByVideoNode(81, 7), device.getEntityByName("vivid-000-meta-cap"));
    // The touch entity's type is Invalid and its numbers are 0 and 0, so nothing matches 81, 9.
    EXPECT_EQ(device.getEntityByVideoNode(81, 9), nullptr) << "the touch node is no video device";
    // The radio nodes' interfaces (ids 0x03000015 and 0x03000016) are no graph objects.
    EXPECT_EQ(device.object(0x03000015), nullptr);
    // Interface ids with no entity are not stored as graph objects either.
    EXPECT_EQ(device.object(0x03000016), nullptr);
}

// Linux keeps the topology version at 0 whatever changes: a graph that changed between the count
// read and the array read is still read as it was at the array read, grown or shrunk.
TEST_F(media_device, GraphThatChangesBetweenReadsUnderVersionZero)
{
    // Both graphs are at version 0, so a version comparison cannot see the change. Only the sizes
    // the kernel returns can.
    struct Case {
        const char* what;
        T before;
        T after;
        std::vector<std::string> names;  // what the model holds
        std::size_t reads;               // MEDIA_IOC_G_TOPOLOGY requests
    };
    // Grown: count, array read refused, count again, array read, which makes four reads. Shrunk:
    // the count of eight still fits the one-entity answer, so two reads, and only what the kernel
    // wrote is built.
    const Case cases[] = {
        {"grown: the arrays no longer fit and the numbers are read again", kvtest::VividMedia::captureOnly(0),
         kvtest::VividMedia::everyNodeType(),
         {"vivid-000-vid-cap", "vivid-000-vid-out", "vivid-000-vbi-cap", "vivid-000-vbi-out", "vivid-000-sdr-cap",
          "vivid-000-meta-cap", "vivid-000-meta-out", "vivid-000-touch-cap"},
         4},
        {"shrunk: what the kernel wrote, without the rest of the arrays", kvtest::VividMedia::everyNodeType(),
         kvtest::VividMedia::captureOnly(0), {"vivid-000-vid-cap"}, 2},
    };
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.before.version(), 0u);
        ASSERT_EQ(c.after.version(), 0u);
        // Each case installs its own node by index i, so the device is built on media->devnode()
        // rather than a fixed path.
        auto media = kvtest::MediaNodeModel::installNode(bed, i, c.before.snapshot());
        media->queueTopology(c.after.snapshot());

        MediaDevice device(media->devnode());
        ASSERT_EQ(device.populate(), 0);
        EXPECT_EQ(media->log().count(MEDIA_IOC_G_TOPOLOGY), c.reads);
        EXPECT_EQ(entityNames(device), c.names);
        // One pad per entity shows that the unused array slots of the shrunk case were not turned
        // into pads.
        for (const MediaEntity* entity : device.entities())
            EXPECT_EQ(entity->pads().size(), 1u) << entity->name();
    }
}

// One malformed graph: edit changes the snapshot before it is installed, and what becomes the test
// name through the generator at the end of INSTANTIATE_TEST_SUITE_P.
struct BadGraph {
    const char* what;
    std::function<void(T::Snapshot&)> edit;
};

class media_bad_graph : public MediaTest, public ::testing::WithParamInterface<BadGraph> {};

// Every edit must make populate return -EINVAL and leave the device invalid and empty, with the
// node closed again.
TEST_P(media_bad_graph, PopulateFailsWithAnEmptyGraph)
{
    Board board;
    T::Snapshot graph = board.topology.snapshot();
    GetParam().edit(graph);
    kvtest::MediaNodeModel::installNode(bed, 0, graph);

    MediaDevice device("/dev/media0");
    EXPECT_EQ(device.populate(), -EINVAL);
    EXPECT_FALSE(device.isValid());
    EXPECT_TRUE(device.entities().empty());
    EXPECT_EQ(device.getEntityByName(kSensor), nullptr);
    // Objects built before the fault was found are not kept: even the first entity's id is gone.
    EXPECT_EQ(device.object(graph.entities[0].id), nullptr);
    EXPECT_EQ(device.open(), 0) << "the node is closed again";
}

// Returns the index, not the id, of the first link whose type bits equal type. With no match it
// throws logic_error, which fails the test instead of editing an unintended link.
std::uint32_t firstLinkOfType(const T::Snapshot& graph, std::uint32_t type)
{
    for (std::size_t i = 0; i < graph.links.size(); ++i) {
        if ((graph.links[i].flags & MEDIA_LNK_FL_LINK_TYPE) == type)
            return static_cast<std::uint32_t>(i);
    }
    throw std::logic_error("no such link");
}

// Each edit breaks one rule populate checks: pads must name an existing entity, ids must be unique
// across objects, data links join pads, and ancillary links join entities.
INSTANTIATE_TEST_SUITE_P(
    Graphs, media_bad_graph,
    ::testing::Values(
        BadGraph{"PadNamesAnUnknownEntity", [](T::Snapshot& g) { g.pads[2].entity_id = 999; }},
        BadGraph{"PadNamesAPad", [](T::Snapshot& g) { g.pads[2].entity_id = g.pads[0].id; }},
        BadGraph{"DuplicateEntityId", [](T::Snapshot& g) { g.entities[2].id = g.entities[1].id; }},
        BadGraph{"PadIdTakenByAnEntity", [](T::Snapshot& g) { g.pads[0].id = g.entities[3].id; }},
        BadGraph{"DataLinkToAnUnknownPad",
                 [](T::Snapshot& g) { g.links[firstLinkOfType(g, MEDIA_LNK_FL_DATA_LINK)].sink_id = 0x01000999; }},
        BadGraph{"DataLinkBetweenEntities",
                 [](T::Snapshot& g) {
                     // A data link whose ends are entity ids rather than pad ids.
                     auto& link = g.links[firstLinkOfType(g, MEDIA_LNK_FL_DATA_LINK)];
                     link.source_id = g.entities[0].id;
                     link.sink_id = g.entities[2].id;
                 }},
        BadGraph{"AncillaryLinkBetweenPads",
                 [](T::Snapshot& g) {
                     // An ancillary link whose ends are pad ids rather than entity ids.
                     auto& link = g.links[firstLinkOfType(g, MEDIA_LNK_FL_ANCILLARY_LINK)];
                     link.source_id = g.pads[0].id;
                     link.sink_id = g.pads[1].id;
                 }},
        BadGraph{"DuplicateLinkId",
                 [](T::Snapshot& g) {
                     // Gives the link after the first data link in the snapshot the same id as
                     // that data link.
                     auto first = firstLinkOfType(g, MEDIA_LNK_FL_DATA_LINK);
                     g.links[first + 1].id = g.links[first].id;
                 }}),
    [](const ::testing::TestParamInfo<BadGraph>& info) { return std::string(info.param.what); });

// Failed requests give -EINVAL whatever the node's errno. A failed open passes its errno through,
// and a node already held gives -EBUSY.
TEST_F(media_device, FailedRequestsAndUnopenableNodes)
{
    Board board;
    auto media = install(board.topology);

    {
        SCOPED_TRACE("device information refused");
        // Fails the next device-information request with EIO. populate stops there without reading
        // the topology.
        media->failNext(1, EIO, MEDIA_IOC_DEVICE_INFO);
        MediaDevice device("/dev/media0");
        EXPECT_EQ(device.populate(), -EINVAL);
        EXPECT_THAT(media->log().names(), ElementsAre("MEDIA_IOC_DEVICE_INFO"));
        EXPECT_TRUE(device.entities().empty());
        EXPECT_EQ(device.open(), 0) << "closed again";
    }
    // Cleared so this block's list of names starts fresh. The later blocks do not check names
    // until 443.
    media->log().clear();
    {
        SCOPED_TRACE("topology refused");
        media->failNext(1, ENOTTY, MEDIA_IOC_G_TOPOLOGY);
        MediaDevice device("/dev/media0");
        EXPECT_EQ(device.populate(), -EINVAL);
        EXPECT_THAT(media->log().names(), ElementsAre("MEDIA_IOC_DEVICE_INFO", "MEDIA_IOC_G_TOPOLOGY"));
        EXPECT_EQ(device.open(), 0);
    }
    {
        SCOPED_TRACE("missing node");
        MediaDevice device("/dev/media7");
        // A missing node yields the open error itself, -ENOENT, not -EINVAL.
        EXPECT_EQ(device.populate(), -ENOENT);
    }
    {
        SCOPED_TRACE("node left open");
        MediaDevice device("/dev/media0");
        ASSERT_EQ(device.populate(), 0);
        // While acquired, populate returns -EBUSY without sending any request, yet it still drops
        // the graph from the earlier successful populate and marks the device invalid.
        ASSERT_TRUE(device.acquire());
        media->log().clear();
        EXPECT_EQ(device.populate(), -EBUSY);
        EXPECT_TRUE(device.entities().empty());
        EXPECT_FALSE(device.isValid());
        EXPECT_EQ(media->log().size(), 0u);
        device.release();
    }
}

// ---- Entities, interfaces and device nodes --------------------------------------------------------

TEST_F(media_device, EntityTypeAndNodeComeFromTheFirstInterfaceLink)
{
    // Only an entity's first interface link decides its type and node. "alsa first" links an ALSA
    // interface before its sub-device, so it becomes Invalid with no node. An entity with no
    // interface becomes a plain MediaEntity. A video interface whose numbers match no node keeps
    // the type and numbers but gets an empty node.
    T t;
    t.entity("alsa first", MEDIA_ENT_F_AUDIO_CAPTURE).interface(MEDIA_INTF_T_ALSA_PCM_CAPTURE, 116, 3).subdev(4);
    t.entity("no interface", MEDIA_ENT_F_VID_MUX);
    t.entity("unmatched video", MEDIA_ENT_F_IO_V4L).interface(MEDIA_INTF_T_V4L_VIDEO, 81, 77);
    t.entity("subdev", MEDIA_ENT_F_CAM_SENSOR).subdev(2);
    t.entity("linked sensor", MEDIA_ENT_F_CAM_SENSOR).interface(MEDIA_INTF_T_V4L_SUBDEV, 81, 150, "/dev/kv/sensor");
    install(t);
    // Only the symbolic link leads to the node from the top of /dev.
    bed.makeSymlink("/dev/kvcam", "kv/sensor");

    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);

    struct Expected {
        const char* name;
        MediaEntity::Type type;
        const char* node;
        unsigned major, minor;
    };
    // The linked sensor's node is given relative to /dev as "kv/sensor", reached although only the
    // kvcam symlink sits at the top of /dev.
    const Expected expected[] = {
        {"alsa first", MediaEntity::Type::Invalid, "", 0, 0},
        {"no interface", MediaEntity::Type::MediaEntity, "", 0, 0},
        {"unmatched video", MediaEntity::Type::V4L2VideoDevice, "", 81, 77},
        {"subdev", MediaEntity::Type::V4L2Subdevice, "v4l-subdev2", 81, 130},
        {"linked sensor", MediaEntity::Type::V4L2Subdevice, "kv/sensor", 81, 150},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const MediaEntity* entity = device.getEntityByName(e.name);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->type(), e.type);
        EXPECT_EQ(entity->deviceNode(), e.node);
        EXPECT_EQ(entity->deviceMajor(), e.major);
        EXPECT_EQ(entity->deviceMinor(), e.minor);
    }
}

// A value outside the named enumerators, here 7, maps to "Unknown".
TEST(media_entity_type, Texts)
{
    using Type = MediaEntity::Type;
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::Invalid), "Invalid");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::MediaEntity), "MediaEntity");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::V4L2Subdevice), "V4L2Subdevice");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(Type::V4L2VideoDevice), "V4L2VideoDevice");
    EXPECT_EQ(libCamera::mediaEntityTypeToString(static_cast<Type>(7)), "Unknown");
}

// A missing path gives -ENOENT and keeps the old node name. An existing node is stored as the path
// given, absolute, unlike the names populate records. Nothing checks that the node matches the
// entity's type: a video node is accepted for the sensor.
TEST_F(media_device, SetDeviceNodeNeedsReadWriteAccess)
{
    Board board;
    install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    MediaEntity* sensor = device.getEntityByName(kSensor);

    EXPECT_EQ(sensor->setDeviceNode("/dev/nothing-here"), -ENOENT);
    EXPECT_EQ(sensor->deviceNode(), "v4l-subdev0");
    EXPECT_EQ(sensor->setDeviceNode("/dev/video1"), 0);
    EXPECT_EQ(sensor->deviceNode(), "/dev/video1");
}

// Name lookups match exactly, with no prefix or trimming. Link lookups take names, entity pointers
// or pad pointers. They follow direction, and they find only direct links, not paths through other
// entities.
TEST_F(media_device, Lookups)
{
    Board board;
    install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    const MediaEntity* sensor = device.getEntityByName(kSensor);
    const MediaEntity* csi = device.getEntityByName(kCsi);
    const MediaEntity* video = device.getEntityByName(kVideo0);

    EXPECT_EQ(device.getEntityByName("csi"), nullptr) << "names match exactly";
    EXPECT_EQ(device.getEntityByName("csidev-4ad30000.csi "), nullptr);
    EXPECT_EQ(device.getEntityById(static_cast<int>(board.csi)), csi);
    EXPECT_EQ(device.getEntityById(12345), nullptr);
    EXPECT_EQ(device.getEntityByVideoNode(81, 0), video);
    EXPECT_EQ(device.getEntityByVideoNode(81, 128), nullptr) << "a sub-device is not a video node";

    EXPECT_EQ(sensor->getPadByIndex(0), sensor->pads()[0]);
    EXPECT_EQ(sensor->getPadByIndex(1), nullptr);
    EXPECT_EQ(csi->getPadById(csi->pads()[1]->id()), csi->pads()[1]);
    EXPECT_EQ(csi->getPadById(sensor->pads()[0]->id()), nullptr);

    const MediaLink* sensorToCsi = device.link(kSensor, 0, kCsi, 0);
    ASSERT_NE(sensorToCsi, nullptr);
    EXPECT_EQ(sensorToCsi->id(), board.sensorToCsi);
    EXPECT_EQ(device.link(sensor, 0, csi, 0), sensorToCsi);
    EXPECT_EQ(device.link(sensor->pads()[0], csi->pads()[0]), sensorToCsi);
    EXPECT_EQ(device.link(kIsi0, 1, kVideo1, 0)->id(), board.isiToSpare);
    EXPECT_EQ(device.link(kCsi, 0, kSensor, 0), nullptr) << "links have a direction";
    EXPECT_EQ(device.link(kSensor, 1, kCsi, 0), nullptr) << "no such pad";
    EXPECT_EQ(device.link("ghost", 0, kCsi, 0), nullptr);
    EXPECT_EQ(device.link(kSensor, 0, kIsi0, 0), nullptr);
}

// ---- Link set-up ------------------------------------------------------------------------------------

media_link_desc linkDesc(std::uint32_t source, std::uint16_t sourcePad, std::uint32_t sink, std::uint16_t sinkPad,
                         std::uint32_t flags)
{
    // Zero-initialised so unused and reserved fields are zero; the tests compare these descriptors
    // with the received requests byte for byte.
    media_link_desc desc{};
    desc.source.entity = source;
    desc.source.index = sourcePad;
    desc.source.flags = MEDIA_PAD_FL_SOURCE;
    desc.sink.entity = sink;
    desc.sink.index = sinkPad;
    desc.sink.flags = MEDIA_PAD_FL_SINK;
    desc.flags = flags;
    return desc;
}

// Each setEnabled sends one link set-up request whose flags are the link's current flags with
// ENABLED set or cleared. The link keeps the new flags only if the node accepts them. For example,
// sensorToCsi holds ENABLED|IMMUTABLE, so setEnabled(false) sends IMMUTABLE alone (request 3) and
// the node refuses it.
TEST_F(media_device, SetEnabledSendsTheLinkDescriptorAndKeepsFlagsInStep)
{
    Board board;
    auto media = install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    ASSERT_EQ(device.open(), 0);
    MediaLink* csiToIsi = device.link(kCsi, 1, kIsi0, 0);
    MediaLink* isiToSpare = device.link(kIsi0, 1, kVideo1, 0);
    MediaLink* sensorToCsi = device.link(kSensor, 0, kCsi, 0);
    media->log().clear();

    EXPECT_EQ(csiToIsi->setEnabled(false), 0);
    EXPECT_EQ(csiToIsi->flags(), 0u);
    EXPECT_EQ(media->linkFlags(board.csiToIsi), 0u);

    EXPECT_EQ(isiToSpare->setEnabled(true), 0);
    // A link that is already enabled is not skipped: requests 1 and 2 are identical.
    EXPECT_EQ(isiToSpare->setEnabled(true), 0) << "an enabled link is set again";
    EXPECT_EQ(isiToSpare->flags(), T::ENABLED);
    EXPECT_EQ(media->linkFlags(board.isiToSpare), T::ENABLED);

    EXPECT_EQ(sensorToCsi->setEnabled(false), -EINVAL) << "immutable";
    EXPECT_EQ(sensorToCsi->flags(), T::ENABLED | T::IMMUTABLE);

    // The node's EBUSY is returned negated.
    media->failNext(1, EBUSY, MEDIA_IOC_SETUP_LINK);
    EXPECT_EQ(csiToIsi->setEnabled(true), -EBUSY);
    EXPECT_EQ(csiToIsi->flags(), 0u) << "a refused change keeps the flags";

    const auto requests = media->log().requests();
    ASSERT_EQ(requests.size(), 5u);
    const kvtest::Bytes expected[] = {
        bytesOf(linkDesc(board.csi, 1, board.isi, 0, 0)),
        bytesOf(linkDesc(board.isi, 1, board.spare, 0, T::ENABLED)),
        bytesOf(linkDesc(board.isi, 1, board.spare, 0, T::ENABLED)),
        bytesOf(linkDesc(board.sensor, 0, board.csi, 0, T::IMMUTABLE)),
        bytesOf(linkDesc(board.csi, 1, board.isi, 0, T::ENABLED)),
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].name, "MEDIA_IOC_SETUP_LINK");
        EXPECT_EQ(requests[i].received(), expected[i]) << kvtest::toHex(requests[i].received());
    }
    device.close();
}

// Without an open node, set-up gives -EBADF, and a null link gives -EINVAL; neither reaches the
// node.
TEST_F(media_device, SetupLinkNeedsAnOpenNode)
{
    Board board;
    auto media = install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    media->log().clear();
    EXPECT_EQ(device.setupLink(device.link(kCsi, 1, kIsi0, 0), 0), -EBADF);
    EXPECT_EQ(device.setupLink(nullptr, 0), -EINVAL);
    EXPECT_EQ(media->log().size(), 0u);
}

// Walks entities in order and their source pads, sending flags 0 for every link that is not
// immutable. The sensor's link is skipped. The spare link is sent although it is already disabled.
TEST_F(media_device, DisableLinksDisablesMutableLinksOfSourcePadsInEntityOrder)
{
    Board board;
    auto media = install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    ASSERT_EQ(device.open(), 0);
    media->log().clear();

    EXPECT_EQ(device.disableLinks(), 0);
    std::vector<kvtest::Bytes> received;
    for (const auto& request : media->log().requests())
        received.push_back(request.received());
    EXPECT_THAT(received, ElementsAre(bytesOf(linkDesc(board.csi, 1, board.isi, 0, 0)),
                                      bytesOf(linkDesc(board.isi, 1, board.video, 0, 0)),
                                      bytesOf(linkDesc(board.isi, 1, board.spare, 0, 0))));
    EXPECT_EQ(media->linkFlags(board.sensorToCsi), T::ENABLED | T::IMMUTABLE);
    EXPECT_EQ(media->linkFlags(board.isiToVideo), 0u);
    device.close();
}

// The node's copy of isiToVideo now has another sink, so the descriptor for it no longer matches
// and the node refuses it. The device's own graph is unchanged, which is why device.link still
// finds that link below.
TEST_F(media_device, DisableLinksStopsAtTheFirstRefusal)
{
    Board board;
    auto media = install(board.topology);
    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    ASSERT_EQ(device.open(), 0);
    // The driver no longer has the ISI's capture link.
    T::Snapshot changed = board.topology.snapshot();
    for (auto& link : changed.links) {
        if (link.id == board.isiToVideo)
            link.sink_id = changed.pads[0].id;
    }
    media->setTopology(changed);
    media->log().clear();

    // Two requests: the CSI link is disabled, then the refusal stops the walk, so the spare link
    // is never sent.
    EXPECT_EQ(device.disableLinks(), -EINVAL);
    EXPECT_EQ(media->log().size(), 2u);
    EXPECT_EQ(device.link(kCsi, 1, kIsi0, 0)->flags(), 0u) << "links before the refusal stay disabled";
    EXPECT_EQ(device.link(kIsi0, 1, kVideo0, 0)->flags(), T::ENABLED);
    EXPECT_EQ(device.link(kIsi0, 1, kVideo1, 0)->flags(), 0u);
    device.close();
}

// ---- The node's descriptor -----------------------------------------------------------------------

TEST_F(media_device, OpenCloseAcquireReleaseAndLock)
{
    // lock needs an open node. Closing a closed node returns 0. A second open returns -EBUSY.
    // acquire fails on a node already opened by open(), and a second acquire fails until release
    // clears the acquired state.
    Board board;
    install(board.topology);
    MediaDevice device("/dev/media0");

    EXPECT_FALSE(device.lock()) << "not open";
    EXPECT_EQ(device.close(), 0) << "closing a closed node";
    EXPECT_EQ(device.open(), 0);
    EXPECT_EQ(device.open(), -EBUSY);
    EXPECT_TRUE(device.lock());
    device.unlock();
    EXPECT_FALSE(device.acquire()) << "already open";
    EXPECT_EQ(device.close(), 0);

    EXPECT_TRUE(device.acquire());
    EXPECT_FALSE(device.acquire());
    device.release();
    EXPECT_TRUE(device.acquire()) << "release clears the acquired state";
    device.release();

    MediaDevice missing("/dev/media9");
    EXPECT_EQ(missing.open(), -ENOENT);
    EXPECT_FALSE(missing.acquire());
}

// Descriptor 0 is a descriptor like any other: held, guarded against a second open, locked and
// closed; the destructor closes what is still open. (Other threads of the test bed may take
// descriptor 0 once it is free, so "closed" means "no longer this node".)
TEST_F(media_device, DescriptorZeroIsAnOpenNode)
{
    // HostDeviceOf gives the dev_t used to tell whether descriptor 0 still refers to this node.
    Board board;
    auto media = install(board.topology);
    const dev_t node = iotest::HostDeviceOf(bed, "/dev/media0");
    ASSERT_NE(node, 0u);
    ASSERT_TRUE(iotest::WorkerServing("/dev/media0", *media));
    iotest::StdinVacated vacated;
    {
        MediaDevice device("/dev/media0");
        // open and acquire are wrapped as AssertionResult so the descriptor-zero helper can report
        // why the step failed.
        const auto open = [&] {
            const int result = device.open();
            return result == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "open: " << result;
        };
        const auto close = [&] { device.close(); };
        const auto acquire = [&] {
            return device.acquire() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "not acquired";
        };
        const auto release = [&] { device.release(); };

        // While the node is open, the device still reports -EBUSY for open and populate, locks,
        // and closes it, just as with any other descriptor.
        ASSERT_TRUE(iotest::OpenOnDescriptorZero(node, open, close));
        EXPECT_EQ(device.open(), -EBUSY);
        EXPECT_EQ(device.populate(), -EBUSY);
        EXPECT_TRUE(device.lock());
        device.unlock();
        EXPECT_EQ(device.close(), 0);
        EXPECT_TRUE(iotest::NodeLeftDescriptorZero(node));

        ASSERT_TRUE(iotest::OpenOnDescriptorZero(node, acquire, release));
        // release closes the descriptor acquire opened.
        device.release();
        EXPECT_TRUE(iotest::NodeLeftDescriptorZero(node));

        // Left open on purpose so the destructor at the end of the scope must close it.
        ASSERT_TRUE(iotest::OpenOnDescriptorZero(node, open, close));
    }
    EXPECT_TRUE(iotest::NodeLeftDescriptorZero(node)) << "the destructor closes the node";
}

// ---- get_char_device --------------------------------------------------------------------------------

TEST_F(media_device, CharDeviceNumbersAndTheirMessages)
{
    // get_char_device fills major and minor from an existing character node and returns 0.
    // Otherwise it returns -1 and writes the path and the reason to stderr.
    Board board;
    install(board.topology);
    unsigned major = 0;
    unsigned minor = 0;

    EXPECT_EQ(libCamera::get_char_device("/dev/v4l-subdev2", &major, &minor), 0);
    EXPECT_EQ(major, 81u);
    EXPECT_EQ(minor, 130u);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(libCamera::get_char_device("/dev/nothing-here", &major, &minor), -1);
    // A missing path gives the path followed by the system's message for ENOENT.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/dev/nothing-here: No such file or directory\n");

    ::testing::internal::CaptureStderr();
    // An existing file that is no character device gets its own message.
    const std::string attribute = "/sys/devices/platform/kvtest-media.0/media0/model";
    EXPECT_EQ(libCamera::get_char_device(attribute.c_str(), &major, &minor), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), attribute + ": not a char device\n");
}

}  // namespace
