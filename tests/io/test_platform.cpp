// Board recognition from the device tree and the kernel-release tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "io/KvPlatform.h"

namespace {
namespace platform {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using kvtest::Board;

// Builds a compatible text as the device tree stores it, each entry followed by one NUL byte:
// Nul({"a,b", "c"}) gives "a,b\0c\0", six bytes. It returns a std::string because a const char*
// would end at the first NUL.
std::string Nul(std::initializer_list<const char*> strings)
{
    std::string text;
    for (const char* entry : strings) {
        text += entry;
        text += '\0';
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// GetPlatform on the known boards

struct BoardCase {
    // The fixture that installBoard writes into the bed.
    Board board;
    // The PLATFORM_ code GetPlatform must return for that board.
    int code;
};

// gtest prints a failing parameter with this, as the fixture name and the expected code, instead
// of the struct's raw bytes.
void PrintTo(const BoardCase& c, std::ostream* out)
{
    *out << kvtest::boardFixture(c.board).name << " -> " << c.code;
}

class PlatformOfBoard : public kvtest::TestbedTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(PlatformOfBoard, IsRecognisedFromTheDeviceTree)
{
    // installBoard writes the board's fixture files into this test's bed, and GetPlatform then
    // reads them.
    kvtest::installBoard(bed, GetParam().board);
    EXPECT_EQ(GetPlatform(), GetParam().code);
}

// One row per board fixture. Boards the matcher does not name must still answer PLATFORM_UNKNOWN.
const BoardCase kBoards[] = {
    {Board::Imx95, PLATFORM_IMX95},
    {Board::Imx93, PLATFORM_IMX93},
    {Board::Imx8mMini, PLATFORM_IMX8MM},
    {Board::Imx8mPlus, PLATFORM_IMX8MP},
    {Board::Imx8mQuad, PLATFORM_IMX8MQ},
    {Board::RaspberryPi4, PLATFORM_RPI4},
    {Board::RaspberryPi5, PLATFORM_RPI5},
    {Board::BeagleYAi, PLATFORM_BEAGLEY_AI},
    {Board::BeaglePlay, PLATFORM_BEAGLEPLAY},
    {Board::TiJ721e, PLATFORM_TI_J721E},
    {Board::SynapticsSl2619, PLATFORM_SYNAPTICS_SL2619},
    // Boards the table does not name: PCs have no device tree at all.
    {Board::IntelIpu6Pc, PLATFORM_UNKNOWN},
    {Board::PlainPc, PLATFORM_UNKNOWN},
    {Board::NvidiaJetson, PLATFORM_UNKNOWN},
    {Board::Imx6, PLATFORM_UNKNOWN},
};

INSTANTIATE_TEST_SUITE_P(Boards, PlatformOfBoard, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardCase>& info) {
                             // gtest takes this as the test name, so each fixture name must be
                             // unique, non-empty and made only of letters, digits and underscores.
                             return kvtest::boardFixture(info.param.board).name;
                         });

TEST(PlatformBoardTable, EveryBoardFixtureHasACase)
{
    // Only the counts are compared. A fixture added without a row here fails, but a board listed
    // twice in place of another would pass.
    EXPECT_EQ(kvtest::allBoardFixtures().size(), std::size(kBoards));
}

// ---------------------------------------------------------------------------------------------
// GetPlatform on unusual compatible texts

struct CompatibleCase {
    // Test name suffix and printed label; it must be unique and a valid gtest name.
    const char* what;
    // The exact bytes of the compatible file, embedded NULs and line ends included.
    std::string compatible;
    int code;
};

void PrintTo(const CompatibleCase& c, std::ostream* out)
{
    *out << c.what << " -> " << c.code;
}

class PlatformOfCompatible : public kvtest::TestbedTest, public ::testing::WithParamInterface<CompatibleCase> {};

TEST_P(PlatformOfCompatible, FollowsTheMatchOrder)
{
    // Only the compatible text is written, so the outcome rests on the matching rules alone.
    kvtest::writeCompatible(bed, GetParam().compatible);
    EXPECT_EQ(GetPlatform(), GetParam().code);
}

// The expected codes follow the order of GetPlatform's checks, not the order of the entries.
// {"fsl,imx95", "fsl,imx8mm"} expects IMX8MM, and {"fsl,imx8mp", "fsl,imx95"} expects IMX95. A
// Raspberry Pi model other than 4 or 5 does not end the search. In "stops_at_a_line_end", 22 is
// the full byte count: 12 for "vendor,board", 1 for the newline and 9 for "fsl,imx93".
const CompatibleCase kCompatibles[] = {
    {"rpi3", Nul({"raspberrypi,3-model-b", "brcm,bcm2837"}), PLATFORM_UNKNOWN},
    {"rpi_compute_module4", Nul({"raspberrypi,4-compute-module", "brcm,bcm2711"}), PLATFORM_UNKNOWN},
    {"rpi_without_model_goes_on", Nul({"raspberrypi,3-model-b", "beagle,am625-beagleplay"}), PLATFORM_BEAGLEPLAY},
    {"imx8mm_before_imx95", Nul({"fsl,imx95", "fsl,imx8mm"}), PLATFORM_IMX8MM},
    {"j721e_first", Nul({"fsl,imx8mm-evk", "ti,j721e"}), PLATFORM_TI_J721E},
    {"imx95_before_imx8mp", Nul({"fsl,imx8mp", "fsl,imx95"}), PLATFORM_IMX95},
    {"match_after_a_nul", Nul({"vendor,carrier-board", "fsl,imx93"}), PLATFORM_IMX93},
    {"synaptics_without_sl2619", Nul({"synaptics,astra-evk"}), PLATFORM_SYNAPTICS_SL2619},
    {"only_syna", Nul({"syna,vs680"}), PLATFORM_SYNAPTICS_SL2619},
    {"without_nul_terminator", "fsl,imx8mq-evk", PLATFORM_IMX8MQ},
    {"stops_at_a_line_end", std::string("vendor,board\nfsl,imx93", 22), PLATFORM_UNKNOWN},
    {"empty_file", "", PLATFORM_UNKNOWN},
    {"unknown_board", Nul({"rockchip,rk3588-evb1-v10", "rockchip,rk3588"}), PLATFORM_UNKNOWN},
};

INSTANTIATE_TEST_SUITE_P(Texts, PlatformOfCompatible, ::testing::ValuesIn(kCompatibles),
                         [](const ::testing::TestParamInfo<CompatibleCase>& info) { return info.param.what; });

class PlatformTest : public kvtest::TestbedTest {};

TEST_F(PlatformTest, MissingDeviceTreeGivesZero)
{
    // No board is installed, so there is no compatible file, and the answer must be
    // PLATFORM_UNKNOWN rather than a failure.
    EXPECT_EQ(GetPlatform(), PLATFORM_UNKNOWN);
}

TEST_F(PlatformTest, EveryCallReadsTheFileAgain)
{
    kvtest::installBoard(bed, Board::Imx95);
    EXPECT_EQ(GetPlatform(), PLATFORM_IMX95);
    // The second board replaces the first board's files. A cached first answer would make the next
    // expectation see IMX95.
    kvtest::installBoard(bed, Board::RaspberryPi5);
    EXPECT_EQ(GetPlatform(), PLATFORM_RPI5);
}

// ---------------------------------------------------------------------------------------------
// GetKernelVersion

class KernelVersionTest : public kvtest::TestbedTest {};

TEST_F(KernelVersionTest, ReturnsTheReleaseOfEveryBoardWithoutItsLineEnd)
{
    // Set up before the loop, so any log line from any board's read fails the final check.
    kvtest::LogCapture log;
    for (const auto& fixture : kvtest::allBoardFixtures()) {
        SCOPED_TRACE(fixture.name);
        kvtest::installBoard(bed, fixture);
        // Each fixture's kernelRelease is stored without the newline the file ends with.
        EXPECT_EQ(GetKernelVersion(), fixture.kernelRelease);
    }
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(KernelVersionTest, ReadsOnlyTheFirstLine)
{
    // Anything after the first newline must be left out of the result.
    bed.writeFile("/proc/sys/kernel/osrelease", "6.6.23-generic\nsecond line\n");
    EXPECT_EQ(GetKernelVersion(), "6.6.23-generic");
}

TEST_F(KernelVersionTest, EmptyFileGivesEmptyTextAndAnError)
{
    bed.writeFile("/proc/sys/kernel/osrelease", "");
    kvtest::LogCapture log;
    const std::string release = GetKernelVersion();
    EXPECT_EQ(release, "");
    // An empty release must fail even against 0.0.
    EXPECT_FALSE(IsKernelVersionAtLeast(release, 0, 0));
    // ASSERT stops the test here if the count is wrong, before records()[0] could index past the
    // end.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
    EXPECT_THAT(log.messages(), ElementsAre(MatchesRegex("\\[GetKernelVersion\\]\\[[0-9]+\\] Failed to read kernel version")));
}

// ---------------------------------------------------------------------------------------------
// IsKernelVersionAtLeast

struct ReleaseCase {
    const char* release;
    int major;
    int minor;
    // The expected result of comparing the release against major.minor.
    bool atLeast;
};

void PrintTo(const ReleaseCase& c, std::ostream* out)
{
    *out << "'" << c.release << "' >= " << c.major << "." << c.minor << ": " << (c.atLeast ? "true" : "false");
}

class KernelAtLeast : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelAtLeast, ComparesMajorThenMinor)
{
    const ReleaseCase& c = GetParam();
    EXPECT_EQ(IsKernelVersionAtLeast(c.release, c.major, c.minor), c.atLeast)
        << "'" << c.release << "' against " << c.major << "." << c.minor;
}

// Components after the minor are ignored ("6.6.99999999999" passes 6.6), and so are suffixes
// ("6.8-rc3" passes 6.8). A missing minor ("6", "6.") fails, as does an overflowing major or
// minor. Leading spaces and a '+' are accepted before a number.
const ReleaseCase kReleases[] = {
    {"6.6.23-generic", 6, 6, true},
    {"6.5.0", 6, 6, false},
    {"7.0", 6, 12, true},
    {"6.12", 6, 12, true},
    {"6.11.9", 6, 12, false},
    {"5.15.136-tegra", 6, 1, false},
    {"6.1.83-ti-arm64-r63", 6, 1, true},
    {"6.6.31+rpt-rpi-v8", 6, 6, true},
    {"6.8-rc3", 6, 8, true},
    {"6", 6, 0, false},
    {"6.", 6, 0, false},
    {"6.rc1", 5, 0, false},
    {"6..1", 5, 0, false},
    {"", 0, 0, false},
    {" 6. 2", 6, 2, true},
    {"+6.2", 6, 2, true},
    {"-1.5", 0, 0, false},
    {"v6.6", 0, 0, false},
    {"99999999999.1", 0, 0, false},
    {"6.99999999999", 0, 0, false},
    {"6.6.99999999999", 6, 6, true},
};

INSTANTIATE_TEST_SUITE_P(Releases, KernelAtLeast, ::testing::ValuesIn(kReleases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             // The index prefix keeps every name unique and non-empty, even for
                             // the empty release.
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* p = info.param.release; *p != '\0'; ++p) {
                                 // The cast to unsigned char keeps std::isalnum defined for bytes
                                 // above 127. Index 6, "6.1.83-ti-arm64-r63", gives
                                 // "6_6_1_83_ti_arm64_r63".
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace platform
}  // namespace
