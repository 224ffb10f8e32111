// Decoding of sensor-configuration dumps into camera-profile JSON: whole documents against the
// committed golden files, the header layouts, the series lookup, the refusals that must leave an
// existing JSON file alone, and dumps that are cut short or random.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include <rapidjson/document.h>

#include "KvSensorApi.h"
#include "SampleDumps.h"
#include "SensorConfigFiles.h"
#include "harness/FifoFeeder.h"
#include "harness/LogCapture.h"
#include "models/KvDecodeRegister.h"
#include "models/KvSensorConfigFormat.h"
#include "camera/ProfileConfig.h"

namespace {

using namespace sensorconfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Decode : public ::testing::Test {
protected:
    // Decodes `dump` into a fresh JSON file; the text written, or "<none>" when there is none.
    std::string DecodeText(const Dump& dump, int& result, const std::string& stem = "dump")
    {
        WriteFile(files / (stem + ".bin"), dump.bytes);
        result = KvDecodeSensorConfig(files / (stem + ".bin"), files / (stem + ".json"));
        if (!std::filesystem::exists(files / (stem + ".json")))
            return "<none>";
        return ReadFile(files / (stem + ".json"));
    }

    ConfigFolder config{kSeriesConfig};
    TempFolder files;
};

// The dump that a QAPU export failing at 0x3102 leaves: identity and the first control register.
Dump CutQapuDump()
{
    const std::string whole = QapuDump().bytes;
    Dump dump = Dump::Current("QAPU-AR0234-C");
    return dump.Raw(whole.substr(79, 7 * 4));
}

struct GoldenCase {
    const char* name;
    Dump (*dump)();
    const char* golden;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class DecodeGolden : public Decode, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(DecodeGolden, WritesTheGoldenText)
{
    int result = -1;
    const std::string text = DecodeText(GetParam().dump(), result);
    EXPECT_EQ(result, 0);
    ExpectGolden(GetParam().golden, text);
}

const GoldenCase kGoldenCases[] = {
    {"QapuSeries", [] { return QapuDump(); }, "qapu.json"},
    {"QapoSeriesOldLayout", [] { return QapoDump(); }, "qapo.json"},
    {"UnknownProductEscapedName",
     [] { return Dump::Current("Odd \"name\"\\ \t\x01\x1f\xC3\xA9").Reg(0x3000, 0x1807); }, "unknown.json"},
    {"RecoveryHasNoTables", [] { return QapuDump("RECOVERY-FX3"); }, "recovery.json"},
    {"CutShortLeavesFieldsOut", [] { return CutQapuDump(); }, "qapu_cut.json"},
};

INSTANTIATE_TEST_SUITE_P(Dumps, DecodeGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that repeat an address or a cut record at the end change nothing: the later record wins
// and the partial one is dropped.
TEST_F(Decode, RepeatedAndTrailingBytesGiveTheSameDocument)
{
    const std::string records = QapuDump().bytes.substr(79);
    const struct {
        const char* name;
        Dump dump;
    } cases[] = {
        {"earlier values overwritten",
         Dump::Current("QAPU-AR0234-C").Reg(0x3100, 0).Reg(0x4100, 0xFF00).Reg(0x3118, 0xFFFF).Raw(records)},
        {"one trailing byte", QapuDump().Raw(std::string("\x01", 1))},
        {"two trailing bytes", QapuDump().Raw(std::string("\x00\x31", 2))},
        {"three trailing bytes", QapuDump().Raw(std::string("\x00\x31\x07", 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        EXPECT_EQ(DecodeText(c.dump, result), ReadFile(GoldenPath("qapu.json")));
        EXPECT_EQ(result, 0);
    }
}

TEST_F(Decode, DecodingTwiceGivesOneTextAndReplacesTheFile)
{
    int first = -1;
    int second = -1;
    WriteFile(files / "dump.json", "an older document that is longer than nothing");
    const std::string once = DecodeText(QapoDump(), first);
    const std::string twice = DecodeText(QapoDump(), second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(once, ReadFile(GoldenPath("qapo.json")));
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "dump.json"));
}

// The JSON path keeps what it is: a link stays a link and its target gets the text (a dangling
// link's target is created), a file keeps its permissions, a FIFO is written in place. Nothing is
// left beside the target.
TEST_F(Decode, TheJsonPathKeepsWhatItIs)
{
    namespace fs = std::filesystem;
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    WriteFile(files / "dump.bin", QapoDump().bytes);
    fs::create_directory(files / "real");
    const struct {
        const char* name;
        std::function<void()> make;
        const char* written;  // where the text must be
        std::vector<std::string> folder;
        std::vector<std::string> realFolder;
    } cases[] = {
        {"relative link to a file in another folder",
         [&] {
             WriteFile(files / "real/doc.json", "old");
             fs::create_symlink("real/doc.json", files / "out.json");
         },
         "real/doc.json", {"dump.bin", "out.json", "real"}, {"doc.json"}},
        {"absolute link to a link to a file",
         [&] {
             WriteFile(files / "real/doc.json", "old");
             fs::create_symlink("doc.json", files / "real/hop.json");
             fs::create_symlink(files / "real/hop.json", files / "out.json");
         },
         "real/doc.json", {"dump.bin", "out.json", "real"}, {"doc.json", "hop.json"}},
        {"dangling link", [&] { fs::create_symlink("real/new.json", files / "out.json"); }, "real/new.json",
         {"dump.bin", "out.json", "real"}, {"new.json"}},
        {"file of mode 600",
         [&] {
             WriteFile(files / "out.json", "old");
             fs::permissions(files / "out.json", fs::perms::owner_read | fs::perms::owner_write);
         },
         "out.json", {"dump.bin", "out.json", "real"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const bool link = fs::is_symlink(files / "out.json");
        const bool existed = fs::exists(files / c.written);
        const fs::perms mode = existed ? fs::status(files / c.written).permissions() : fs::perms::none;
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "out.json"), 0);
        EXPECT_EQ(fs::is_symlink(files / "out.json"), link);
        EXPECT_EQ(ReadFile(files / c.written), golden);
        if (existed) {
            EXPECT_EQ(fs::status(files / c.written).permissions(), mode);
        }
        EXPECT_EQ(files.Files(), c.folder);
        std::vector<std::string> real;
        for (const auto& entry : fs::directory_iterator(files / "real"))
            real.push_back(entry.path().filename().string());
        std::sort(real.begin(), real.end());
        EXPECT_EQ(real, c.realFolder);
        fs::remove(files / "out.json");
        for (const auto& name : real)
            fs::remove(files / ("real/" + name));
    }
}

struct FileState {
    uid_t owner;
    gid_t group;
    mode_t mode;
    nlink_t links;
};

FileState StateOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink};
}

// A file that is replaced keeps its owner, group and permissions; a file with other names is
// written in place, so every name sees the text; a name at the file-name limit works, whether the
// file is there or not. Nothing is left beside the file.
TEST_F(Decode, AReplacedFileKeepsWhatItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    WriteFile(files / "dump.bin", QapoDump().bytes);
    const std::string longName = std::string(245, 'n') + ".json";
    auto othersFile = [](const std::string& path, const std::string& text = "an older document of another user") {
        WriteFile(path, text);
        ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    };
    const struct {
        const char* name;
        std::string json;
        std::function<void()> make;
        FileState expected;
        std::vector<std::string> folder;
    } cases[] = {
        {"another user's mode-600 file", "out.json", [&] { othersFile(files / "out.json"); }, {1234, 2345, 0600, 1},
         {"dump.bin", "out.json"}},
        {"a file with a second name",
         "out.json",
         [&] {
             othersFile(files / "out.json");
             ASSERT_EQ(link((files / "out.json").c_str(), (files / "other.json").c_str()), 0);
         },
         {1234, 2345, 0600, 2},
         {"dump.bin", "other.json", "out.json"}},
        // Written in place: the text is shorter than the old one, and none of the old one is left.
        {"a longer file with a second name",
         "out.json",
         [&] {
             othersFile(files / "out.json", golden + std::string(3000, 'x'));
             ASSERT_EQ(link((files / "out.json").c_str(), (files / "other.json").c_str()), 0);
         },
         {1234, 2345, 0600, 2},
         {"dump.bin", "other.json", "out.json"}},
        {"a new file of a 250-character name", longName, [] {}, {0, 0, 0644, 1}, {"dump.bin", longName}},
        {"another user's file of a 250-character name", longName, [&] { othersFile(files / longName); },
         {1234, 2345, 0600, 1}, {"dump.bin", longName}},
    };
    const mode_t mask = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / c.json), 0);
        EXPECT_EQ(ReadFile(files / c.json), golden);
        const FileState state = StateOf(files / c.json);
        EXPECT_EQ(state.owner, c.expected.owner);
        EXPECT_EQ(state.group, c.expected.group);
        EXPECT_EQ(state.mode, c.expected.mode);
        EXPECT_EQ(state.links, c.expected.links);
        if (c.expected.links == 2) {
            EXPECT_EQ(ReadFile(files / "other.json"), golden);
        }
        EXPECT_EQ(files.Files(), c.folder);
        for (const auto& name : files.Files()) {
            if (name != "dump.bin")
                std::filesystem::remove(files / name);
        }
    }
    umask(mask);
}

// A caller that cannot make a new file beside the old one, or cannot give the new file the old
// one's owner, writes the old file in place: it keeps its owner and gets the text.
TEST_F(Decode, ACallerThatCannotReplaceTheFileWritesItInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up files of other users";
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    WriteFile(files / "dump.bin", QapoDump().bytes);
    // The ordinary caller reads the dump and the configuration.
    ASSERT_EQ(chmod(files.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((files / "dump.bin").c_str(), 0644), 0);
    ASSERT_EQ(chmod(config.folder.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((config.folder / "KvConfig.conf").c_str(), 0644), 0);
    const struct {
        const char* name;
        const char* folder;
        mode_t folderMode;
        uid_t owner;  // of the file, mode 666
    } cases[] = {
        {"a writable file in a folder the caller cannot write", "locked", 0755, 0},
        {"a file of another user in a folder the caller can write", "open", 0777, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = files / c.folder;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const std::string json = folder + "/out.json";
        WriteFile(json, "an older document that is longer than nothing");
        ASSERT_EQ(chown(json.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(json.c_str(), 0666), 0);
        EXPECT_EQ(RunAsNobody([&] { return KvDecodeSensorConfig(files / "dump.bin", json); }), 0);
        EXPECT_EQ(ReadFile(json), golden);
        const FileState state = StateOf(json);
        EXPECT_EQ(state.owner, c.owner);
        EXPECT_EQ(state.group, c.owner);
        EXPECT_EQ(state.mode, 0666u);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"out.json"});
    }
}

// The reading end is opened first (without waiting for a writer), so the library's open finds it;
// the text fits in the pipe.
TEST_F(Decode, AFifoIsWrittenInPlace)
{
    WriteFile(files / "dump.bin", QapoDump().bytes);
    ASSERT_EQ(mkfifo((files / "out.json").c_str(), 0600), 0);
    const int reader = open((files / "out.json").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "out.json"), 0);
    std::string received;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(reader, chunk, sizeof(chunk))) > 0)
        received.append(chunk, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(received, ReadFile(GoldenPath("qapo.json")));
    struct stat status {};
    ASSERT_EQ(lstat((files / "out.json").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json"));
}

// Bytes of the dump that are no UTF-8 (an erased header reads 0xFF) become U+FFFD, so the
// document is UTF-8 and still loads as a camera profile.
TEST_F(Decode, BytesThatAreNoUtf8BecomeReplacementCharacters)
{
    Dump dump = QapuDump("QAPU-AR0234-\xC3\xA9\xFF");
    dump.HeaderBytes(0x4000, SampleHeader(std::string(64, '\xFF'), 0));
    int result = -1;
    const std::string text = DecodeText(dump, result);
    ASSERT_EQ(result, 0);
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(text.c_str(), text.size()).HasParseError());
    const std::string replacement = "\xEF\xBF\xBD";
    std::string erased;
    for (int i = 0; i < 64; ++i)
        erased += replacement;
    EXPECT_EQ(document["ProductName"].GetString(), "QAPU-AR0234-\xC3\xA9" + replacement);
    EXPECT_EQ(document["ISPHeader"]["ProductName"].GetString(), erased);
    ProfileConfig holder(nullptr);
    EXPECT_EQ(holder.LoadProfileConfig(text), 0);
}

TEST_F(Decode, MissingRegistersAreNamedInOneWarning)
{
    kvtest::LogCapture log;
    int result = -1;
    DecodeText(CutQapuDump(), result);
    EXPECT_EQ(result, 0);
    std::vector<std::string> warnings;
    for (const auto& record : log.records())
        if (record.level == KV_LOG_LEVEL_WARN)
            warnings.push_back(record.message);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("fields left out: CameraProfile.Height, CameraProfile.PixelFormat"));
    EXPECT_THAT(warnings[0], HasSubstr("ISPProfiles.MIPIFreq"));
    EXPECT_THAT(warnings[0], HasSubstr("ISPHeader.ProfileCheck"));
    EXPECT_THAT(warnings[0], ::testing::Not(HasSubstr("CameraProfile.Width")));
}

// Refusals: the message, -1, and the folder exactly as it was (an existing JSON file unchanged,
// no new file).
struct Refusal {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    const char* dump;
    const char* json;
    const char* message;
    std::vector<std::string> filesAfter;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class DecodeRefusal : public Decode, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DecodeRefusal, LeavesTheFolderAsItWas)
{
    const Refusal& c = GetParam();
    c.prepare(files);
    const std::string before = std::filesystem::exists(files / "old.json") ? ReadFile(files / "old.json") : "";
    kvtest::LogCapture log;
    EXPECT_EQ(KvDecodeSensorConfig(files / c.dump, files / c.json), -1);
    std::vector<std::string> errors;
    for (const auto& record : log.records())
        if (record.level == KV_LOG_LEVEL_ERROR)
            errors.push_back(record.message);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(std::regex_replace(errors[0], std::regex(R"(^\[KvDecodeSensorConfig\]\[[0-9]+\] )"), ""), c.message);
    EXPECT_EQ(files.Files(), c.filesAfter);
    if (!before.empty()) {
        EXPECT_EQ(ReadFile(files / "old.json"), before);
    }
}

void WithOldJson(const TempFolder& f) { WriteFile(f / "old.json", "{\"kept\": true}"); }

const Refusal kRefusals[] = {
    {"MissingDumpKeepsTheJson", WithOldJson, "none.bin", "old.json",
     "Fail to read the sensor binary config file. Please ensure the config path is correct.", {"old.json"}},
    {"MissingDumpCreatesNoJson", [](const TempFolder&) {}, "none.bin", "new.json",
     "Fail to read the sensor binary config file. Please ensure the config path is correct.", {}},
    {"JsonFolderMissing", [](const TempFolder& f) { WriteFile(f / "dump.bin", QapuDump().bytes); }, "dump.bin",
     "no/such/folder.json", "Fail to write the json file. Please ensure the json file path is correct.",
     {"dump.bin"}},
    {"HeaderTooShortKeepsTheJson",
     [](const TempFolder& f) {
         WithOldJson(f);
         WriteFile(f / "dump.bin", QapuDump().bytes.substr(0, 30));
     },
     "dump.bin", "old.json", "Invalid or truncated sensor config header.", {"dump.bin", "old.json"}},
    {"DumpAsItsOwnJson", [](const TempFolder& f) { WriteFile(f / "dump.bin", QapuDump().bytes); }, "dump.bin",
     "./dump.bin", "The json file would overwrite the sensor binary config file.", {"dump.bin"}},
    {"JsonPathIsAFolder",
     [](const TempFolder& f) {
         WriteFile(f / "dump.bin", QapuDump().bytes);
         std::filesystem::create_directory(f / "out.json");
         WriteFile(f / "out.json/inside", "x");
     },
     // Not a regular file, so written in place: a folder cannot be opened for writing.
     "dump.bin", "out.json", "Fail to write the json file. Please ensure the json file path is correct.",
     {"dump.bin", "out.json"}},
};

INSTANTIATE_TEST_SUITE_P(Files, DecodeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The dump is read whole first, and never more of it than the largest dump a camera writes: 1319
// bytes, the MCU boards' 79-byte header and 310 records. A larger file (even a sparse one of 1 GiB),
// a device without end and a pipe whose writer never stops are refused with the dump's message, a
// pipe without a writer is not waited on but read as an empty dump, the JSON file left as it was
// each time; a pipe whose writer ends gives its document. Each decode runs in a child with a time limit, so an input read
// or waited on without end fails the test instead of holding it.
TEST_F(Decode, ADumpIsReadOnlyUpToTheLargestACameraWrites)
{
    signal(SIGPIPE, SIG_IGN);
    Dump largest = QapuDump();
    while (largest.bytes.size() < 1319)
        largest.Reg(0x5000, 0x1234);  // an IMU register: read, but no field of the document
    ASSERT_EQ(largest.bytes.size(), 1319u);
    WriteFile(files / "largest.bin", largest.bytes);
    WriteFile(files / "past.bin", largest.bytes + std::string(1, '\x01'));
    WriteFile(files / "huge.bin", QapuDump().bytes);
    ASSERT_EQ(truncate((files / "huge.bin").c_str(), 1LL << 30), 0);  // sparse: no disk is used
    ASSERT_EQ(mkfifo((files / "endless.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((files / "ending.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((files / "lonely.fifo").c_str(), 0600), 0);
    const std::string golden = ReadFile(GoldenPath("qapu.json"));
    const std::string kept = "{\"kept\": true}";
    const std::string unread = "Fail to read the sensor binary config file. Please ensure the config path is correct.";
    const std::string empty = "Invalid or truncated sensor config header.";

    const struct {
        const char* name;
        std::string dump;
        const char* fifo;  // fed by a writer that ends after the dump, or never when `endless`
        bool endless;
        int result;
        const std::string* refusal;  // the error logged when refused
    } cases[] = {
        {"the largest dump", files / "largest.bin", nullptr, false, 0, nullptr},
        {"one byte past it", files / "past.bin", nullptr, false, -1, &unread},
        {"a sparse file of 1 GiB", files / "huge.bin", nullptr, false, -1, &unread},
        {"/dev/zero", "/dev/zero", nullptr, false, -1, &unread},
        {"a pipe that never ends", files / "endless.fifo", "endless.fifo", true, -1, &unread},
        {"a pipe that ends", files / "ending.fifo", "ending.fifo", false, 0, nullptr},
        // Read as an empty dump.
        {"a pipe without a writer", files / "lonely.fifo", nullptr, false, -1, &empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(files / "old.json", kept);
        std::unique_ptr<kvtest::FifoFeeder> writer;
        if (c.fifo != nullptr) {
            writer = std::make_unique<kvtest::FifoFeeder>(files / c.fifo, largest.bytes, c.endless);
            ASSERT_TRUE(writer->waiting());
        }
        const int child = RunInChild(
            [&] {
                kvtest::LogCapture log;
                const int result = KvDecodeSensorConfig(c.dump, files / "old.json");
                std::vector<std::string> errors;
                for (const auto& record : log.records())
                    if (record.level == KV_LOG_LEVEL_ERROR)
                        errors.push_back(std::regex_replace(
                            record.message, std::regex(R"(^\[KvDecodeSensorConfig\]\[[0-9]+\] )"), ""));
                const std::vector<std::string> expected =
                    c.refusal == nullptr ? std::vector<std::string>{} : std::vector<std::string>{*c.refusal};
                return result == c.result && errors == expected ? 0 : 1;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(child, 0) << "1: another result or message; -1: no end within the limit";
        if (writer && c.endless) {
            const std::size_t written = writer->join();
            EXPECT_GE(written, 1320u);
            EXPECT_LE(written, 1320u + 2 * 4096) << "what the pipe holds besides what was read";
        }
        EXPECT_EQ(ReadFile(files / "old.json"), c.result == 0 ? golden : kept);
        EXPECT_THAT(files.Files(), ElementsAre("ending.fifo", "endless.fifo", "huge.bin", "largest.bin", "lonely.fifo",
                                               "old.json", "past.bin"));
    }
}

TEST_F(Decode, TheDumpIsUntouchedWhenNamedAsItsOwnJson)
{
    const std::string dump = QapuDump().bytes;
    WriteFile(files / "dump.bin", dump);
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "dump.bin"), -1);
    EXPECT_EQ(ReadFile(files / "dump.bin"), dump);
}

// Which header layout the reader takes, by the version texts at both positions.
struct LayoutCase {
    const char* name;
    std::string bytes;
    bool readable;
    std::string productName;
    std::streamoff recordsAt;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::string Records(std::size_t count)
{
    Dump tail = Dump::Current("");
    for (std::size_t i = 0; i < count; ++i)
        tail.Reg(static_cast<uint16_t>(0x3000 + 2 * i), 0x4142);
    return tail.bytes.substr(79);
}

std::string Field(const std::string& text, std::size_t size)
{
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    return field;
}

const std::string kName70(70, 'N');

class HeaderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(HeaderLayout, ChoosesByVersion)
{
    const LayoutCase& c = GetParam();
    std::istringstream stream(c.bytes);
    std::string name = "unchanged";
    ASSERT_EQ(KvSensorConfigFormat::ReadHeader(stream, name), c.readable);
    if (!c.readable)
        return;
    EXPECT_EQ(name, c.productName);
    EXPECT_EQ(stream.tellg(), c.recordsAt);
}

const LayoutCase kLayouts[] = {
    {"WritersLayout", Dump::Current("QAPU-AR0234-C").bytes, true, "QAPU-AR0234-C", 79},
    {"OldLayoutAtLastOldVersion", Dump::Old("DRA-AR0234", "26.7.2").bytes + Records(20), true, "DRA-AR0234", 35},
    {"OldLayoutWithLeadingZeros", Dump::Old("DRA-AR0234", "026.07.02").bytes + Records(20), true, "DRA-AR0234", 35},
    {"OldLayoutOlderVersion", Dump::Old("DRA-AR0234", "1.99.99").bytes + Records(20), true, "DRA-AR0234", 35},
    {"NewerVersionInOldPlaceFallsBack", Dump::Old("DRA", "26.7.3").bytes + Records(20), true, "DRA", 35},
    {"TwoPartVersionFallsBack", Dump::Old("DRA", "26.7").bytes + Records(20), true, "DRA", 35},
    {"LastOldVersionInNewPlaceFallsBack", Dump::Current("QAPU").bytes.replace(64, 6, "26.7.2"), true, "QAPU", 35},
    {"VersionAboveInt32FallsBack", Dump::Current("QAPU").bytes.replace(64, 14, "2147483648.0.0"), true, "QAPU", 35},
    {"DoubleDotFallsBack", Dump::Current("QAPU").bytes.replace(64, 6, "27..0.0"), true, "QAPU", 35},
    {"NewLayoutJustAboveLastOld", Dump::Current("QAPU").bytes.replace(64, 6, "26.7.3"), true, "QAPU", 79},
    {"NameWithoutZeroFillsItsField", Field(kName70, 64) + Field("26.9.1", 15), true, kName70.substr(0, 64), 79},
    {"TooShortForNewLayout", Dump::Old("DRA", "26.7.3").bytes + "12345", true, "DRA", 35},
    {"ExactlyTheOldLayout", Dump::Old("DRA", "").bytes, true, "DRA", 35},
    {"OneByteShort", Dump::Old("DRA", "26.7.2").bytes.substr(0, 34), false, "", 0},
    {"Empty", "", false, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Files, HeaderLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderFields, ReadFromTheStartWhateverTheStreamState)
{
    std::istringstream stream(Dump::Current("QAPU-AR0234-C").bytes);
    std::string name;
    std::string version;
    stream.seekg(0, std::ios::end);
    stream.get(); // leaves eof and fail set
    ASSERT_TRUE(KvSensorConfigFormat::ReadHeaderFields<64>(stream, name, version));
    EXPECT_EQ(name, "QAPU-AR0234-C");
    EXPECT_EQ(version, "26.9.1");
    EXPECT_EQ(stream.tellg(), 79);
    ASSERT_TRUE(KvSensorConfigFormat::ReadHeaderFields<20>(stream, name, version));
    EXPECT_EQ(name, "QAPU-AR0234-C");
    EXPECT_EQ(version, "");
}

// The series: the first section in file order whose "products" list names a part of the product.
struct SeriesCase {
    const char* name;
    const char* config;
    const char* product;
    const char* series;
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class Series : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(Series, FromTheProductsLists)
{
    ConfigFolder config(GetParam().config);
    EXPECT_EQ(KvDecodeRegister().GetSeriesFromProductName(GetParam().product), GetParam().series);
}

const SeriesCase kSeries[] = {
    {"Prefix", kSeriesConfig, "QAPU-AR0234-C", "QAPU"},
    {"SecondEntry", kSeriesConfig, "QAPE-AR0234-C", "QAPU"},
    {"AnywhereInTheName", "[DRO]\nproducts = DRO\n", "Maker DRO-AR0234", "DRO"},
    {"CaseMatters", kSeriesConfig, "dra-ar0234", ""},
    {"EntryLongerThanName", "[DRA]\nproducts = DRA-AR0234-COLOUR\n", "DRA-AR0234", ""},
    {"NoMatch", kSeriesConfig, "OV5640", ""},
    {"EmptyNameMatchesNothing", kSeriesConfig, "", ""},
    {"EmptyEntriesNameNoProduct", "[ANY]\nproducts = ,,X-\n[DRA]\nproducts = DRA-\n", "DRA-1", "DRA"},
    {"OtherKeysIgnored", "[DRA]\nProducts = DRA-\nproduct = DRA-\nname = DRA-\n", "DRA-1", ""},
    {"FirstSectionInFileOrder", "[ZETA]\nproducts = QAPU\n[ALPHA]\nproducts = QAPU-AR\n", "QAPU-AR0234", "ZETA"},
    {"FirstSectionInFileOrderReversed", "[ALPHA]\nproducts = QAPU-AR\n[ZETA]\nproducts = QAPU\n", "QAPU-AR0234",
     "ALPHA"},
    {"ListOverSeveralLines", "[DRA]\nproducts = X-\nproducts = DRA-\n", "DRA-1", "DRA"},
};

INSTANTIATE_TEST_SUITE_P(Config, Series, ::testing::ValuesIn(kSeries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeriesWithoutConfig, IsEmptyAndTheSearchIsLogged)
{
    TempFolder empty;
    setenv("KAVELOSDK_CONFIG_PATH", empty.path.c_str(), 1);
    kvtest::LogCapture log;
    EXPECT_EQ(KvDecodeRegister().GetSeriesFromProductName("QAPU-AR0234-C"), "");
    EXPECT_TRUE(log.contains("Config file not found at: " + empty.path +
                             "/KvConfig.conf, config/KvConfig.conf, KvConfig.conf, /usr/share/kavelosdk/KvConfig.conf"));
}

TEST(TableSets, OfEverySeries)
{
    const struct {
        const char* series;
        std::vector<std::string> sections;
    } cases[] = {
        {"QAPU", {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}},
        {"QAPE", {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}},
        {"DRO", {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}},
        {"DRU", {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"}},
        {"DRA", {"CameraProfile", "ISPProfiles", "ISPHeader"}},
        {"RECOVERY", {}},
        {"", {}},
        {"qapu", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.series);
        std::vector<std::string> sections;
        for (const auto& [section, table] : KvDecodeRegister::TableSetForSeries(c.series))
            sections.push_back(section);
        EXPECT_EQ(sections, c.sections);
    }
}

// Every table row once, under its first register; fields sharing a register top bit first.
TEST(RegisterIndex, HoldsEveryRowUnderItsFirstRegister)
{
    KvDecodeRegister::RegisterIndex index;
    KvDecodeRegister::BuildRegisterIndex(index, KvDecodeRegister::TableSetForSeries("QAPU"));
    std::size_t matches = 0;
    for (const auto& entry : index)
        matches += entry.second.size();
    EXPECT_EQ(matches, 9u + 5u + 22u + 16u);
    auto names = [&index](uint32_t address) {
        std::vector<std::string> out;
        for (const auto& match : index.at(address))
            out.push_back(match.tableName + "." + match.registerName);
        return out;
    };
    EXPECT_THAT(names(0x3000), ElementsAre("CameraInfo.Year", "CameraInfo.Month"));
    EXPECT_THAT(names(0x3006), ElementsAre("CameraInfo.Check_State", "CameraInfo.Check_Setup"));
    EXPECT_THAT(names(0x4000), ElementsAre("ISPHeader.HeaderVersion", "ISPHeader.ContentOffset"));
    EXPECT_EQ(index.count(0x311A), 0u);
    EXPECT_EQ(index.count(0x4016), 0u);
}

// Dumps cut at every length, and random records under both series, decode without fault; every
// readable one gives JSON that parses.
TEST_F(Decode, CutAndRandomDumpsDecodeCleanly)
{
    std::vector<Dump> dumps;
    const std::string whole = QapuDump().bytes;
    for (std::size_t length = 0; length <= whole.size(); length += (length < 100 ? 1 : 13)) {
        Dump cut = Dump::Current("");
        cut.bytes = whole.substr(0, length);
        dumps.push_back(cut);
    }
    std::mt19937 random(1234);
    for (const char* name : {"QAPU-X", "DRA-X"}) {
        for (int n = 0; n < 20; ++n) {
            Dump dump = Dump::Current(name);
            const int count = static_cast<int>(random() % 400);
            for (int r = 0; r < count; ++r) {
                const bool near = random() % 2;
                dump.Reg(static_cast<uint16_t>(near ? (random() % 0x4200) & ~1u : random()),
                         static_cast<uint16_t>(random()));
            }
            dumps.push_back(dump.Raw(std::string(random() % 4, '\x55')));
        }
    }
    for (const Dump& dump : dumps) {
        int result = 0;
        const std::string text = DecodeText(dump, result);
        SCOPED_TRACE(dump.bytes.size());
        // Shorter than the older header, or longer than the largest dump a camera writes.
        if (dump.bytes.size() < 35 || dump.bytes.size() > 1319) {
            EXPECT_EQ(result, -1);
            continue;
        }
        EXPECT_EQ(result, 0);
        rapidjson::Document parsed;
        parsed.Parse(text.c_str(), text.size());
        EXPECT_FALSE(parsed.HasParseError());
    }
}

}  // namespace
