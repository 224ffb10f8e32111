// Configuration files: candidate paths, the search for the first regular file and the
// "KvConfig.conf" reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/KvReadConfig.h"
#include "foundation/KvRegularFile.h"
#include "foundation/KvYamlFile.h"
#include "harness/ChildProcess.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/V4L2NodeModel.h"

namespace fs = std::filesystem;
using foundationtest::ScopedEnv;
using foundationtest::ScopedWorkingDirectory;
using foundationtest::TempFolder;
using foundationtest::WriteFile;
using Strings = std::vector<std::string>;

namespace {

// The environment variable GetConfigPath consults for the folder of its first candidate. ScopedEnv
// sets it for one scope, and a nullptr value unsets it.
constexpr const char* kEnv = "KAVELOSDK_CONFIG_PATH";

// A path whose status query fails with "file name too long" rather than "not found".
std::string TooLongPath(const TempFolder& tmp)
{
    // A single 300-character path component exceeds the 255-byte name limit of common Linux file
    // systems. The status query therefore fails with an error other than "not found":
    // CheckConfigFile passes such a candidate over silently, while ReadConfigFile throws on it.
    return tmp / (std::string(300, 'n') + "/KvConfig.conf");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Candidate paths

struct PathCase {
    // Test name, printed by PrintTo so each instantiation reads as a named case.
    const char* name;
    const char* env; // nullptr: unset
    // The type handed to GetConfigPath. It gives the file stem, and the table of known types gives
    // the extension: ".conf" for KvConfig, ".yaml" for KvExposure and KvBSLMode.
    const char* type;
    // The full candidate list in search order. It is compared whole, so both order and count
    // matter.
    Strings expected;
};

// Test names come from the printed parameter.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.name;
}

// Parameterised fixture: each PathCase below becomes one test.
class KvConfigPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(KvConfigPath, CandidatesFollowTheSearchOrder)
{
    // The variable is changed only for this test, so cases cannot leak into one another.
    ScopedEnv env(kEnv, GetParam().env);
    kvtest::LogCapture log;

    EXPECT_EQ(KvReadConfig().GetConfigPath(GetParam().type), GetParam().expected);
    // A known type logs nothing at all, not even at debug level.
    EXPECT_TRUE(log.records().empty());
}

// Order shown by these cases: the variable's folder (only when the variable is set), then config/
// under the working directory, then the working directory, then /usr/share/kavelosdk. The folder
// is joined with a '/' and never trimmed. An empty value gives "/KvConfig.conf", and "/opt/kv/"
// gives "/opt/kv//KvConfig.conf".
INSTANTIATE_TEST_SUITE_P(
    Types, KvConfigPath,
    ::testing::Values(
        PathCase{"ConfigWithFolder", "/opt/kv", "KvConfig",
                 {"/opt/kv/KvConfig.conf", "config/KvConfig.conf", "KvConfig.conf",
                  "/usr/share/kavelosdk/KvConfig.conf"}},
        PathCase{"ConfigUnset", nullptr, "KvConfig",
                 {"config/KvConfig.conf", "KvConfig.conf", "/usr/share/kavelosdk/KvConfig.conf"}},
        PathCase{"ConfigEmptyMeansRoot", "", "KvConfig",
                 {"/KvConfig.conf", "config/KvConfig.conf", "KvConfig.conf", "/usr/share/kavelosdk/KvConfig.conf"}},
        PathCase{"FolderWithTrailingSlash", "/opt/kv/", "KvConfig",
                 {"/opt/kv//KvConfig.conf", "config/KvConfig.conf", "KvConfig.conf",
                  "/usr/share/kavelosdk/KvConfig.conf"}},
        PathCase{"Exposure", "/e", "KvExposure",
                 {"/e/KvExposure.yaml", "config/KvExposure.yaml", "KvExposure.yaml",
                  "/usr/share/kavelosdk/KvExposure.yaml"}},
        PathCase{"BSLMode", nullptr, "KvBSLMode",
                 {"config/KvBSLMode.yaml", "KvBSLMode.yaml", "/usr/share/kavelosdk/KvBSLMode.yaml"}}));

TEST(KvConfigPathUnknown, TypeNotInTheTableWarnsAndYieldsNoCandidates)
{
    ScopedEnv env(kEnv, "/opt/kv");
    kvtest::LogCapture log;
    KvReadConfig config;

    // The type table matches exact bytes. Other letter case, a name with its extension, the empty
    // string and an unlisted name all miss.
    for (const char* type : {"kvconfig", "KVCONFIG", "KvConfig.conf", "", "KvRoute"}) {
        // Cleared each round, so every type's single warning is counted on its own.
        log.clear();
        EXPECT_TRUE(config.GetConfigPath(type).empty()) << type;
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << type;
        EXPECT_EQ(records[0].level, KV_LOG_LEVEL_WARN);
        EXPECT_EQ(records[0].message, std::string("Unknown config type: ") + type);
    }

    log.clear();
    // The empty list from an unknown type flows on into CheckConfigFile. It returns "" and logs
    // the not-found line with nothing after the colon, so both records arrive in call order.
    EXPECT_EQ(config.CheckConfigFile(config.GetConfigPath("kvconfig")), "");
    EXPECT_EQ(log.messages(), (Strings{"Unknown config type: kvconfig", "Config file not found at: "}));
}

TEST(KvConfigPathEnvironment, VariableIsReadAtEveryCall)
{
    // One object is reused across scopes. Its answer follows the variable at each call, so nothing
    // is cached from an earlier call.
    KvReadConfig config;
    {
        ScopedEnv env(kEnv, "/first");
        EXPECT_EQ(config.GetConfigPath("KvConfig").front(), "/first/KvConfig.conf");
    }
    {
        ScopedEnv env(kEnv, "/second");
        EXPECT_EQ(config.GetConfigPath("KvConfig").front(), "/second/KvConfig.conf");
    }
    // Unsetting removes the folder candidate, so the config/ path moves to the front.
    ScopedEnv env(kEnv, nullptr);
    EXPECT_EQ(config.GetConfigPath("KvConfig").front(), "config/KvConfig.conf");
}

// ---------------------------------------------------------------------------------------------
// Finding the file

TEST(KvConfigSearch, FirstExistingRegularFileWinsInSearchOrder)
{
    TempFolder tmp;
    fs::create_directories(tmp / "env");
    fs::create_directories(tmp / "cwd/config");
    // Relative candidates resolve against the working directory, so the test moves into tmp/cwd
    // for its scope.
    ScopedWorkingDirectory cwd(tmp / "cwd");
    ScopedEnv env(kEnv, (tmp / "env").c_str());
    KvReadConfig config;
    const std::string envFile = tmp / "env/KvConfig.conf";

    // All three candidates exist. The variable's folder comes first, so it wins.
    WriteFile(envFile, "");
    WriteFile("config/KvConfig.conf", "");
    WriteFile("KvConfig.conf", "");
    EXPECT_EQ(config.CheckConfigFile(config.GetConfigPath("KvConfig")), envFile);

    // With that file gone, the next candidate in order wins.
    fs::remove(envFile);
    EXPECT_EQ(config.CheckConfigFile(config.GetConfigPath("KvConfig")), "config/KvConfig.conf");

    // A folder of the file's name is passed over.
    fs::remove("config/KvConfig.conf");
    // A directory with the file's name exists but is not a regular file, so the search moves on to
    // the working-directory file.
    fs::create_directory("config/KvConfig.conf");
    EXPECT_EQ(config.CheckConfigFile(config.GetConfigPath("KvConfig")), "KvConfig.conf");

    // An unset variable drops the first candidate entirely.
    WriteFile(envFile, "");
    // The folder file exists again, but unsetting the variable removes its candidate, so the
    // working-directory file still wins.
    ScopedEnv unset(kEnv, nullptr);
    EXPECT_EQ(config.CheckConfigFile(config.GetConfigPath("KvConfig")), "KvConfig.conf");
}

TEST(KvConfigSearch, LinksAreFollowedAndUnreadableCandidatesPassedOver)
{
    TempFolder tmp;
    WriteFile(tmp / "real.conf", "");
    fs::create_symlink(tmp / "real.conf", tmp / "link.conf");
    fs::create_symlink(tmp / "missing.conf", tmp / "dangling.conf");
    fs::create_directory(tmp / "folder.conf");
    kvtest::LogCapture log;

    // The first three fail in different ways: a status error from the long name, a link pointing
    // nowhere, and a directory. link.conf reaches a regular file through its link, and it comes
    // before real.conf.
    const Strings candidates = {TooLongPath(tmp), tmp / "dangling.conf", tmp / "folder.conf", tmp / "link.conf",
                                tmp / "real.conf"};
    EXPECT_EQ(KvReadConfig().CheckConfigFile(candidates), tmp / "link.conf") << "returned unchanged, not resolved";
    // Passing over candidates, whatever the reason, logs nothing; only a search that finds nothing
    // logs.
    EXPECT_TRUE(log.records().empty());
}

// Every settings file is optional: a missing one is reported at info level, below the error
// records a user must act on.
TEST(KvConfigSearch, NothingFoundLogsAllCandidatesJoined)
{
    TempFolder tmp;
    kvtest::LogCapture log;

    // A mix of absolute and relative candidates, none of which exists.
    const Strings candidates = {tmp / "a.conf", "config/none.conf", "none.conf"};
    EXPECT_EQ(KvReadConfig().CheckConfigFile(candidates), "");

    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, KV_LOG_LEVEL_INFO);
    // One info record: the prefix, then every candidate in the given order, joined by ", ".
    EXPECT_EQ(records[0].message, "Config file not found at: " + tmp / "a.conf" + ", config/none.conf, none.conf");

    log.clear();
    // An empty list still logs once, with nothing after the prefix.
    EXPECT_EQ(KvReadConfig().CheckConfigFile({}), "");
    EXPECT_EQ(log.messages(), Strings{"Config file not found at: "});
}

// ---------------------------------------------------------------------------------------------
// Reading "KvConfig.conf"

struct ReadCase {
    const char* name;
    std::string content;
    // Section name, then key, then list of values, as the literals below nest it.
    ConfigMap expected;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class KvConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KvConfigRead, ParsesSectionsKeysAndValues)
{
    TempFolder tmp;
    const std::string path = tmp / "KvConfig.conf";
    WriteFile(path, GetParam().content);
    ConfigMap map;

    // 0 on success. The map is compared in full, so sections and keys must appear only when a
    // value is stored.
    EXPECT_EQ(KvReadConfig().ReadConfigFile(path, map), 0);
    EXPECT_EQ(map, GetParam().expected);
}

// Rules shown by these cases. A line that begins with '[' and ends with ']' is a header; this test
// comes first, so "[a = b]" names a section. Any other line splits at its first " = ", which needs
// a blank on both sides. A line beginning with '/' is skipped. Keys and values keep every byte,
// including blanks and '\r'. So "[S]\r" and "[S] " are no headers, and their keys stay in the
// unnamed section "". Values are cut by split. "[]" returns to "". A header alone, or an empty
// value, creates no entry.
INSTANTIATE_TEST_SUITE_P(
    Lines, KvConfigRead,
    ::testing::Values(
        ReadCase{"FullFile",
                 "/ Kavelo camera configuration\n"
                 "[DRA]\nproducts = DRA-Alpha,DRA-Beta\n"
                 "[DRO]\nproducts = DRO-One\n"
                 "[DRU]\nproducts = DRU-One,DRU-Two\n"
                 "[RECOVERY]\nproducts = FX3 Bootloader\n",
                 {{"DRA", {{"products", {"DRA-Alpha", "DRA-Beta"}}}},
                  {"DRO", {{"products", {"DRO-One"}}}},
                  {"DRU", {{"products", {"DRU-One", "DRU-Two"}}}},
                  {"RECOVERY", {{"products", {"FX3 Bootloader"}}}}}},
        ReadCase{"BlankAfterCommaStays", "[DRA]\nproducts = A, B\n", {{"DRA", {{"products", {"A", " B"}}}}}},
        ReadCase{"EmptyValueStoresNothing", "[S]\nkey = \n", {}},
        ReadCase{"SeparatorNeedsBothBlanks", "[S]\nkey =A\nkey=A\nkey= A\n", {}},
        ReadCase{"BracketTestComesFirst", "[a = b]\nk = v\n", {{"a = b", {{"k", {"v"}}}}}},
        ReadCase{"BracketedKey", "[x] = y\n", {{"", {{"[x]", {"y"}}}}}},
        ReadCase{"SlashCommentOnlyAtLineStart", "/ skipped = x\n / kept = y\n", {{"", {{" / kept", {"y"}}}}}},
        ReadCase{"HashIsNoComment", "# note = x\n", {{"", {{"# note", {"x"}}}}}},
        ReadCase{"FirstSeparatorSplits", "x = y = z\n", {{"", {{"x", {"y = z"}}}}}},
        ReadCase{"EmptyItems", "p = A,,B\nq = A,B,\nr = ,A\n",
                 {{"", {{"p", {"A", "", "B"}}, {"q", {"A", "B"}}, {"r", {"", "A"}}}}}},
        ReadCase{"EmptyKey", " = v\n", {{"", {{"", {"v"}}}}}},
        ReadCase{"EmptySectionReturnsToTheStart", "k = 1\n[S]\nk = 2\n[]\nk = 3\n",
                 {{"", {{"k", {"1", "3"}}}}, {"S", {{"k", {"2"}}}}}},
        ReadCase{"RepeatedKeyAndSectionAppend", "[S]\nk = 1,2\n[T]\nk = 9\n[S]\nk = 3\n",
                 {{"S", {{"k", {"1", "2", "3"}}}}, {"T", {{"k", {"9"}}}}}},
        ReadCase{"BlankAfterClosingBracketIsNoSection", "[S] \nk = v\n", {{"", {{"k", {"v"}}}}}},
        ReadCase{"NamesAreExactBytes", "[dra]\n Products = A\n", {{"dra", {{" Products", {"A"}}}}}},
        ReadCase{"EmptyLinesSkipped", "\n\n[S]\n\nk = v\n\n", {{"S", {{"k", {"v"}}}}}},
        ReadCase{"LastLineWithoutLineEnd", "[S]\nk = v", {{"S", {{"k", {"v"}}}}}},
        ReadCase{"CarriageReturnsStayInLines", "k = 0\r\n[S]\r\nk = a,b\r\n",
                 {{"", {{"k", {"0\r", "a", "b\r"}}}}}},
        ReadCase{"EmptyFile", "", {}}));

// The section headers in file order, each once, beside the map; lines that are no header add none.
TEST(KvConfigReadFile, SectionsComeBackInFileOrder)
{
    const struct {
        const char* name;
        const char* content;
        Strings sections;
    } cases[] = {
        {"order of the file, not of the map", "[Z]\nk = 1\n[A]\nk = 2\n[M]\n", {"Z", "A", "M"}},
        {"a repeated header counts once", "[S]\n[T]\n[S]\nk = 3\n", {"S", "T"}},
        {"the empty header", "k = 0\n[]\nk = 1\n", {""}},
        {"no header line", "k = v\n[S] \n/[C]\n", {}},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string path = tmp / "KvConfig.conf";
        WriteFile(path, c.content);
        ConfigMap map;
        // Pre-filled, to show that the reader appends to the list and never clears it.
        Strings sections = {"kept"};
        // The optional third argument collects the header names. Lines like "[S] " and "/[C]" are
        // not headers, so they add nothing.
        EXPECT_EQ(KvReadConfig().ReadConfigFile(path, map, &sections), 0);
        Strings expected = {"kept"};
        // The expected list is "kept", followed by the case's headers in file order, each once.
        expected.insert(expected.end(), c.sections.begin(), c.sections.end());
        EXPECT_EQ(sections, expected);
    }
}

TEST(KvConfigReadFile, ReadingIntoAFilledMapAddsToIt)
{
    TempFolder tmp;
    const std::string path = tmp / "KvConfig.conf";
    WriteFile(path, "[DRA]\nproducts = B\n[DRO]\nproducts = C\n");
    ConfigMap map = {{"DRA", {{"products", {"A"}}}}, {"Other", {{"k", {"v"}}}}};

    // The reader merges into the map it is given and clears nothing.
    EXPECT_EQ(KvReadConfig().ReadConfigFile(path, map), 0);

    // DRA keeps its earlier value ahead of the appended one, DRO is added, and Other is left as it
    // was.
    const ConfigMap expected = {{"DRA", {{"products", {"A", "B"}}}},
                                {"DRO", {{"products", {"C"}}}},
                                {"Other", {{"k", {"v"}}}}};
    EXPECT_EQ(map, expected);
}

TEST(KvConfigReadFile, SuccessIsLoggedAtDebugLevel)
{
    TempFolder tmp;
    const std::string path = tmp / "KvConfig.conf";
    WriteFile(path, "k = v\n");
    kvtest::LogCapture log;
    ConfigMap map;

    ASSERT_EQ(KvReadConfig().ReadConfigFile(path, map), 0);

    const auto records = log.records();
    // Exactly one record on success: the debug line.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, KV_LOG_LEVEL_DEBUG);
    EXPECT_EQ(records[0].message, "Success to get the Config Map");
}

TEST(KvConfigReadFile, MissingFileFailsAndLeavesTheMap)
{
    TempFolder tmp;
    kvtest::LogCapture log;
    ConfigMap map = {{"S", {{"k", {"v"}}}}};
    const ConfigMap before = map;

    EXPECT_EQ(KvReadConfig().ReadConfigFile(tmp / "absent.conf", map), -1);
    // A missing folder on the way is also plain absence, so it gives -1 rather than the throw that
    // the long name causes.
    EXPECT_EQ(KvReadConfig().ReadConfigFile(tmp / "absent/below/KvConfig.conf", map), -1);

    // Failure before any line is read leaves the caller's map as it was.
    EXPECT_EQ(map, before);
    const auto records = log.records();
    // One error record for each failed call.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, KV_LOG_LEVEL_ERROR);
        EXPECT_EQ(record.message, "Failed to get Config file");
    }
}

TEST(KvConfigReadFile, FileThatCannotBeOpenedFails)
{
    // A socket exists but cannot be opened as a file, whatever the caller's privileges.
    TempFolder tmp;
    const std::string path = tmp / "KvConfig.conf";
    // Binding a Unix socket to the path creates a filesystem entry that exists but cannot be
    // opened as a file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path together with its terminator, for the strcpy and the bind below.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    kvtest::LogCapture log;
    ConfigMap map;

    // The entry exists, so this takes the open-failure branch, not the missing-file one.
    EXPECT_EQ(KvReadConfig().ReadConfigFile(path, map), -1);
    ::close(fd);

    // Nothing is stored, and only the open failure is logged.
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(log.messages(), Strings{"Failed to open the Config file"});
}

// Only a regular file of at most 262144 bytes is read: a larger one is refused by its size, and a
// FIFO (which would hold the open for ever) or /dev/zero (one line without end) like a file that
// can't be opened.
TEST(KvConfigReadFile, OnlyARegularFileWithinTheBoundIsRead)
{
    TempFolder tmp;
    // A header with one product, then a '/' that starts a comment line. The padding goes into that
    // comment, so the parsed map is the same whatever the size.
    const std::string line = "[DRA]\nproducts = A\n/";
    // The length is the fixed text, plus 'c' padding, plus the final '\n'. The fixed text is 20
    // bytes, so size 262144 pads with 262123 'c's.
    const auto fileOfSize = [&](std::size_t size) { return line + std::string(size - line.size() - 1, 'c') + "\n"; };
    // Exactly at the bound is read.
    WriteFile(tmp / "fits.conf", fileOfSize(262144));
    // One byte over is refused by its size before any parsing.
    WriteFile(tmp / "past.conf", fileOfSize(262145));
    // A FIFO with no writer: opening it for reading would block.
    ASSERT_EQ(::mkfifo((tmp / "fifo.conf").c_str(), 0600), 0);

    const struct {
        std::string path;
        int result;
        Strings messages;
    } cases[] = {
        {tmp / "fits.conf", 0, {"Success to get the Config Map"}},
        {tmp / "past.conf", -1,
         {"Config file " + std::string(tmp / "past.conf") + " holds 262145 bytes, more than the 262144 bytes allowed"}},
        {tmp / "fifo.conf", -1, {"Failed to open the Config file"}},
        {"/dev/zero", -1, {"Failed to open the Config file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case runs in a forked child with a 10-second limit, so a reader that hangs fails
        // only its own case. The child reports 0 when the lambda returns true.
        const int child = kvtest::ChildProcess::runForked([&] {
            kvtest::LogCapture log;
            ConfigMap map;
            const int result = KvReadConfig().ReadConfigFile(c.path, map);
            // Only the successful case fills the map; every refusal leaves it empty.
            const ConfigMap expected = c.result == 0 ? ConfigMap{{"DRA", {{"products", {"A"}}}}} : ConfigMap{};
            return result == c.result && map == expected && log.messages() == c.messages;
        }, std::chrono::seconds(10));
        EXPECT_EQ(child, 0) << "1: another result, map or message; -1: no end within the limit";
    }
}

// A device is looked at, never opened: opening one can act on it (a camera wakes, a tape rewinds).
// The configuration file and the YAML files refuse it by its type, and the node sees no open.
class KvRegularFileDevice : public kvtest::TestbedTest {};

TEST_F(KvRegularFileDevice, ADeviceIsRefusedUnopened)
{
    // Installs a model V4L2 node at /dev/video0 in the testbed.
    const auto node = kvtest::V4L2NodeModel::install(bed, 0);
    std::string text;
    std::uint64_t size = 0;
    // The low-level reader classifies the path by its type and returns kNotRegular.
    EXPECT_EQ(KvRegularFile::Read("/dev/video0", 1024, text, size), KvRegularFile::Result::kNotRegular);
    try {
        // The YAML loader refuses the device by throwing YAML::Exception, with the path in the
        // message.
        KvYamlFile::Load("/dev/video0", 1024);
        ADD_FAILURE() << "a device was loaded";
    } catch (const YAML::Exception& e) {
        EXPECT_EQ(e.msg, "not a regular file: /dev/video0");
    }
    kvtest::LogCapture log;
    ConfigMap map;
    // The config reader reports a device like a file that cannot be opened.
    EXPECT_EQ(KvReadConfig().ReadConfigFile("/dev/video0", map), -1);
    EXPECT_EQ(log.messages(), Strings{"Failed to open the Config file"});
    // The node hears of an open when its worker gets to it: the test's own open, answered through an
    // ioctl, comes after any the readers made.
    const kvtest::UniqueFd own(::open("/dev/video0", O_RDWR | O_CLOEXEC));
    v4l2_capability capability {};
    ASSERT_EQ(::ioctl(own.get(), VIDIOC_QUERYCAP, &capability), 0);
    // A count of 1 means none of the three readers opened the node.
    EXPECT_EQ(node->openCount(), 1) << "only the test's own open";
}

TEST(KvConfigReadFile, StatusErrorOtherThanAbsenceIsThrown)
{
    TempFolder tmp;
    ConfigMap map;
    // A status error other than absence leaves the reader as std::filesystem::filesystem_error
    // instead of becoming -1.
    EXPECT_THROW(KvReadConfig().ReadConfigFile(TooLongPath(tmp), map), fs::filesystem_error);
}

// ---------------------------------------------------------------------------------------------
// split

struct SplitCase {
    const char* name;
    std::string text;
    Strings items;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

class KvConfigSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(KvConfigSplit, CutsAtEachDelimiter)
{
    // Cuts the text at each ',' and keeps the pieces exactly, blanks included.
    EXPECT_EQ(KvReadConfig().split(GetParam().text, ','), GetParam().items) << '"' << GetParam().text << '"';
}

// Empty text gives no items. A single trailing delimiter adds no empty item, but only one is
// dropped: "a,b,," ends with "", and "," alone gives {""}. Leading and doubled delimiters give
// empty items.
INSTANTIATE_TEST_SUITE_P(Texts, KvConfigSplit,
                         ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"One", "a", {"a"}},
                                           SplitCase{"Two", "a,b", {"a", "b"}},
                                           SplitCase{"TrailingDelimiter", "a,", {"a"}},
                                           SplitCase{"DelimiterOnly", ",", {""}},
                                           SplitCase{"LeadingDelimiter", ",a", {"", "a"}},
                                           SplitCase{"DoubleDelimiter", "a,,b", {"a", "", "b"}},
                                           SplitCase{"BlanksStay", " a , b ", {" a ", " b "}},
                                           SplitCase{"TwoTrailingDelimiters", "a,b,,", {"a", "b", ""}}));
