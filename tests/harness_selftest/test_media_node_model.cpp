// The media node model's MEDIA_IOC_G_TOPOLOGY answers, driven through real system calls on
// /dev/media0, against what Linux 6.12 answered for vivid's media device in the lab.
#include "harness/MediaNodeModel.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/VividMedia.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {
namespace {

class MediaNodeModelTest : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        MediaNodeModel::install(bed, 0, VividMedia::everyNodeType(), VividMedia::info());
        fd = UniqueFd(::open("/dev/media0", O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
    }

    template <class Entry>
    static std::uint64_t pointer(std::vector<Entry>& entries)
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entries.data()));
    }

    UniqueFd fd;
};

TEST_F(MediaNodeModelTest, CountsOfVividsGraphWithItsVersionZero)
{
    media_v2_topology topology{};
    topology.topology_version = 77;
    ASSERT_EQ(::ioctl(fd.get(), MEDIA_IOC_G_TOPOLOGY, &topology), 0);
    EXPECT_EQ(topology.topology_version, 0u);
    EXPECT_EQ(topology.num_entities, 8u);
    EXPECT_EQ(topology.num_interfaces, 10u);
    EXPECT_EQ(topology.num_pads, 8u);
    EXPECT_EQ(topology.num_links, 8u);
}

// Too small an array: ENOSPC; the arrays before it and as much of it as it holds are filled, the
// version and counts stay as the caller wrote them.
TEST_F(MediaNodeModelTest, ArrayTooSmallIsFilledAsFarAsItGoes)
{
    struct Case {
        const char* what;
        std::uint32_t entities;
        std::uint32_t pads;
        std::vector<std::uint32_t> entityIds;  // what the entity array holds afterwards
        std::vector<std::uint32_t> padIds;     // what the pad array holds afterwards
    };
    const Case cases[] = {
        {"entities one short", 7, 5, {1, 5, 9, 13, 17, 23, 27}, {0, 0, 0, 0, 0}},
        {"pads one short", 8, 7, {1, 5, 9, 13, 17, 23, 27, 31},
         {0x01000002, 0x01000006, 0x0100000a, 0x0100000e, 0x01000012, 0x01000018, 0x0100001c}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<media_v2_entity> entities(c.entities);
        std::vector<media_v2_pad> pads(c.pads);
        media_v2_topology topology{};
        topology.topology_version = 77;
        topology.num_entities = c.entities;
        topology.ptr_entities = pointer(entities);
        topology.num_pads = c.pads;
        topology.ptr_pads = pointer(pads);
        errno = 0;
        EXPECT_EQ(::ioctl(fd.get(), MEDIA_IOC_G_TOPOLOGY, &topology), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(topology.topology_version, 77u);
        EXPECT_EQ(topology.num_entities, c.entities);
        EXPECT_EQ(topology.num_pads, c.pads);
        std::vector<std::uint32_t> entityIds;
        for (const media_v2_entity& e : entities)
            entityIds.push_back(e.id);
        std::vector<std::uint32_t> padIds;
        for (const media_v2_pad& p : pads)
            padIds.push_back(p.id);
        EXPECT_EQ(entityIds, c.entityIds);
        EXPECT_EQ(padIds, c.padIds);
    }
}

// Room for more than the graph holds: the graph's numbers come back.
TEST_F(MediaNodeModelTest, ArrayLargerThanTheGraphGivesTheGraphsNumber)
{
    std::vector<media_v2_entity> entities(11);
    media_v2_topology topology{};
    topology.num_entities = 11;
    topology.ptr_entities = pointer(entities);
    ASSERT_EQ(::ioctl(fd.get(), MEDIA_IOC_G_TOPOLOGY, &topology), 0);
    EXPECT_EQ(topology.num_entities, 8u);
    EXPECT_EQ(topology.num_pads, 8u);
    EXPECT_EQ(std::string(entities[7].name), "vivid-000-touch-cap");
    EXPECT_EQ(entities[8].id, 0u);
}

}  // namespace
}  // namespace kvtest
