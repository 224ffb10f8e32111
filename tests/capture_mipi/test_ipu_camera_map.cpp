// The Intel IPU camera-name map: sensor numbers read from IPU sensor descriptions (fixtures in
// tests/data/ipu) and the lookup by product name and I2C bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "capture/CaptureFixture.h"
#include "harness/LogCapture.h"
#include "io/IPUCameraMap.h"

namespace kvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Builds the path of a description under the ipu folder of the test data. KAVELO_TEST_DATA names
// the root when it is set; otherwise the root is the relative tests/data, so the working directory
// then decides which file is read.
std::string Fixture(const std::string& name)
{
    const char* data = std::getenv("KAVELO_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/ipu/" + name;
}

// A description file the test may change, removed at the end.
class ScratchFile {
public:
    // The process id in the name keeps two test processes from writing the same scratch file.
    // Nothing is written here, so a map built on a fresh ScratchFile has no file to load until
    // copyFrom runs.
    ScratchFile() : m_path("/tmp/kavelo-ipu-" + std::to_string(::getpid()) + ".xml") {}
    // The result of std::remove is ignored, so a scratch file that was never written does not fail
    // the test when it is destroyed.
    ~ScratchFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }
    // The output is opened with trunc, so each copy replaces the whole content, and a second,
    // shorter description leaves no tail of the first.
    void copyFrom(const std::string& source) const
    {
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }

private:
    std::string m_path;
};

class IpuCameraMap : public ::testing::Test {
protected:
    // Only error-level records that IsReport matches for both the function and the text are
    // counted, so a lower-level line with the same words does not count.
    size_t Errors(const std::string& function, const std::string& text) const
    {
        size_t count = 0;
        for (const auto& record : logs.records())
            count += (record.level == KV_LOG_LEVEL_ERROR && IsReport(record.message, function, text)) ? 1 : 0;
        return count;
    }

    // Gathers every record the map logs during the test; the broken-description test expects
    // exactly one in all.
    LogCapture logs;
};

TEST_F(IpuCameraMap, EverySensorCountsForThePositionAndOnlyOurVideoNodesGiveKeys)
{
    IPUCameraMap map(Fixture("sensors.xml"));
    // The build is called directly here and must return 0 before entries() is read.
    ASSERT_EQ(map.CreateIPUCameraMapFromXML(), 0);
    // Sensor 2 is the first of ours; the nodes in upper case, without a bus number, with "-" first,
    // or in a second MediaCtlConfig give no key; the two qapu-xyz9 sensors share a key: the later wins.
    EXPECT_THAT(map.entries(), ElementsAre(Pair("qapu-abc123-12", 2), Pair("qapu-abc123-3", 2), Pair("qapu-xyz9-7", 4)));
}

struct LookupCase {
    const char* name;
    const char* productName;
    int bus;
    int expected;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class IpuLookup : public IpuCameraMap, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(IpuLookup, ProductNameAndBusGiveTheSensorNumber)
{
    const LookupCase& c = GetParam();
    IPUCameraMap map(Fixture("sensors.xml"));
    // The map is not built first: the lookup must build it on its first use, and it gives -1 when
    // no key matches.
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap(c.productName, c.bus), c.expected);
    // The error the lookup must log when nothing matches. It is expected once in each case that
    // gives -1 and never when a number is found.
    const std::string missing = "No matching sensor found in XML for devName: " + std::string(c.productName) +
                                " and i2cIdx: " + std::to_string(c.bus);
    EXPECT_EQ(Errors("GetDeviceNameFromIPUCameraMap", missing), c.expected < 0 ? 1u : 0u);
}

// Worked: QAPU-ABC123-R on bus 3 is cut at its last dash and lower-cased to qapu-abc123, then
// joined with the bus as qapu-abc123-3, which the description maps to 2. On bus 2 it becomes
// qapu-abc123-2, which is no key, so the result is -1.
INSTANTIATE_TEST_SUITE_P(
    Lookups, IpuLookup,
    ::testing::Values(LookupCase{"colour_suffix_is_cut", "QAPU-ABC123-R", 3, 2},
                      LookupCase{"one_dash_is_looked_up_whole", "qapu-abc123", 3, 2},
                      LookupCase{"bus_12_is_read_whole", "QAPU-ABC123-R", 12, 2},
                      LookupCase{"bus_2_is_not_bus_12", "QAPU-ABC123-R", 2, -1},
                      LookupCase{"three_dashes_keep_the_suffix", "QAPU-ABC123-R-X", 3, -1},
                      LookupCase{"upper_case_node_gives_no_key", "QAPU-ABC123-R", 4, -1},
                      LookupCase{"second_media_config_is_not_read", "QAPU-ABC123-R", 5, -1},
                      LookupCase{"later_sensor_wins", "QAPU-XYZ9-C", 7, 4},
                      LookupCase{"other_makers_node_is_not_ours", "QAPU-ABC123-R", 9, -1}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    const char* file;
    const char* message;
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class IpuBrokenDescription : public IpuCameraMap, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(IpuBrokenDescription, GivesNoNumberAndSaysWhy)
{
    const BrokenCase& c = GetParam();
    IPUCameraMap map(Fixture(c.file));
    // A failed build leaves the map empty, so the lookup must give -1. As the record count below
    // checks, it must also log nothing beyond the build's one error.
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap("QAPU-ABC123-R", 3), -1);
    EXPECT_THAT(map.entries(), IsEmpty());
    EXPECT_EQ(Errors("CreateIPUCameraMapFromXML", c.message), 1u);
    EXPECT_EQ(logs.records().size(), 1u) << "no lookup message after a failed build";
}

// A missing file and one that does not parse give the same message. A file that parses but names
// none of the maker's sensors gives its own.
INSTANTIATE_TEST_SUITE_P(
    Files, IpuBrokenDescription,
    ::testing::Values(BrokenCase{"missing", "absent.xml", "Failed to load qapu.xml"},
                      BrokenCase{"malformed", "malformed.xml", "Failed to load qapu.xml"},
                      BrokenCase{"without_our_sensors", "no-sensors.xml", "No sensors found in XML"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(IpuCameraMap, AnEmptyMapIsReadAgainButAFilledOneIsKept)
{
    ScratchFile file;
    // The map gets a path where no file exists yet, so the first lookup's build fails and the map
    // stays empty.
    IPUCameraMap map(file.path());
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap("QAPU-ABC123-R", 3), -1);

    file.copyFrom(Fixture("sensors.xml"));
    // The lookup finds the map empty, so it builds again, this time from the copied description.
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap("QAPU-ABC123-R", 3), 2);

    // Once filled, the map is what the streamer keeps: a changed file is not read again.
    file.copyFrom(Fixture("ipu6-camera.xml"));
    // A second build still reports success but keeps the filled map. So the new file's camera is
    // not found, and the old key still gives 2.
    EXPECT_EQ(map.CreateIPUCameraMapFromXML(), 0);
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap("QAPU-AR0830-C", 18), -1);
    EXPECT_EQ(map.GetDeviceNameFromIPUCameraMap("QAPU-ABC123-R", 3), 2);
}

}  // namespace
}  // namespace kvtest
