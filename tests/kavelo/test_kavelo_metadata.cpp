// kavelo capture --metadata: one JSON line per frame kept, as a user runs it on the simulated
// machine (the lines against the frames and the summary, standard output, the refusals, a killed
// run, a full disk), and the lines themselves made on their own.
//
// The fake camera numbers its frames and stamps their capture times; with "lose-every" it skips a
// number after each few frames, as a driver that lost a frame does, so that the records' drops do
// not hang on timing (unpaced, "pace=false", it may drop more when kavelo falls behind). A full
// disk is a file-size limit in the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "TemporaryFolder.h"
#include "KaveloTestbed.h"
#include "capture/FrameRecords.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_metadata {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelo::FrameRecords;
using kavelotest::Lines;
using kavelotest::Slurp;

constexpr uint32_t kSeed = 41;
constexpr uint64_t kYuyvBytes = 640 * 480 * 2;

// The keys of a record, in the order of every line.
const std::vector<std::string> kRecordOrder = {"camera",     "index", "sequence", "timestamp_ns",
                                               "monotonic_ns", "timestamp_source", "wall_clock", "bytes",
                                               "file",       "dropped_before"};

// The time 2026-12-14T06:45:39Z plus `micros`.
std::chrono::system_clock::time_point At(int64_t micros)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797230739)) +
           std::chrono::microseconds(micros);
}

TEST(FrameRecordLine, EveryValueInItsPlaceAndNullWhereTheSourceGivesNone)
{
    struct Row {
        const char* name;
        FrameRecords::Frame frame;  // its file from `file`
        const char* file;           // null: none
        uint64_t index;
        std::optional<uint64_t> droppedBefore;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"all known",
         {0, 17, 566666666, At(42), 614400, std::nullopt, 5, 81234567890123, 2},
         "f-000017.raw",
         3,
         2,
         "{\"camera\":0,\"index\":3,\"sequence\":17,\"timestamp_ns\":566666666,\"monotonic_ns\":81234567890123,"
         "\"timestamp_source\":\"start_of_exposure\",\"wall_clock\":\"2026-12-14T06:45:"
         "39.000042Z\",\"bytes\":614400,\"file\":\"f-000017.raw\",\"dropped_before\":2}\n"},
        {"no number, no time, only counted",
         {1, -1, -1, At(999999), 230400, std::nullopt, std::nullopt},
         nullptr,
         0,
         std::nullopt,
         "{\"camera\":1,\"index\":0,\"sequence\":null,\"timestamp_ns\":null,\"monotonic_ns\":null,"
         "\"timestamp_source\":null,\"wall_clock\":\"2026-12-14T06:45:"
         "39.999999Z\",\"bytes\":230400,\"file\":null,\"dropped_before\":null}\n"},
        {"time 0 is a time, standard output a file named -",
         {0, 0, 0, At(1000000), 1, std::nullopt, 0, 0, 1},
         "-",
         0,
         0,
         "{\"camera\":0,\"index\":0,\"sequence\":0,\"timestamp_ns\":0,\"monotonic_ns\":0,"
         "\"timestamp_source\":\"end_of_frame\",\"wall_clock\":\"2026-12-14T06:45:40."
         "000000Z\",\"bytes\":1,\"file\":\"-\",\"dropped_before\":0}\n"},
        {"a name that JSON escapes",
         {2, 5, 7, At(0), 3, std::nullopt, 0},
         "a \"b\"\\c.raw",
         9,
         0,
         "{\"camera\":2,\"index\":9,\"sequence\":5,\"timestamp_ns\":7,\"monotonic_ns\":null,"
         "\"timestamp_source\":null,\"wall_clock\":\"2026-12-14T06:45:39.000000Z\","
         "\"bytes\":3,\"file\":\"a \\\"b\\\"\\\\c.raw\",\"dropped_before\":0}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameRecords::Frame frame = row.frame;
        if (row.file != nullptr)
            frame.file = std::string(row.file);
        EXPECT_EQ(FrameRecords::Line(frame, row.index, row.droppedBefore), row.line);
    }
}

TEST(FrameRecordLine, WallClockIsUtcToTheMicrosecond)
{
    struct Row {
        std::chrono::system_clock::time_point time;
        const char* text;
    };
    const std::vector<Row> rows = {
        {At(0), "2026-12-14T06:45:39.000000Z"},
        {At(123456), "2026-12-14T06:45:39.123456Z"},
        {At(-1), "2026-12-14T06:45:38.999999Z"},
        {std::chrono::system_clock::time_point(std::chrono::seconds(951782400)), "2000-02-29T00:00:00.000000Z"},
        {std::chrono::system_clock::time_point(std::chrono::microseconds(-1)), "1969-12-31T23:59:59.999999Z"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FrameRecords::WallClock(row.time), row.text);
}

// The frames a camera drops between two records: those since the one before, counted from the
// running total of the capture; none for a camera's first record and whenever the total is unknown.
TEST(FrameRecordFile, DroppedBeforeAndIndexFollowEachCamera)
{
    struct Add {
        int camera;
        std::optional<uint64_t> droppedSoFar;
    };
    struct Row {
        const char* name;
        std::vector<Add> adds;
        std::vector<std::string> indexAndDropped;  // "index/dropped_before" of each line
    };
    const std::vector<Row> rows = {
        {"gaps add up", {{0, 0}, {0, 0}, {0, 2}, {0, 5}}, {"0/null", "1/0", "2/2", "3/3"}},
        {"first record after drops", {{0, 4}, {0, 4}}, {"0/null", "1/0"}},
        {"a frame without a number", {{0, 0}, {0, std::nullopt}, {0, std::nullopt}}, {"0/null", "1/null", "2/null"}},
        {"two cameras", {{0, 0}, {1, 7}, {0, 1}, {1, 7}, {1, 9}}, {"0/null", "0/null", "1/1", "1/0", "2/2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kvtest::TemporaryFolder folder;
        const std::string path = folder.file("records.jsonl");
        {
            FrameRecords records(path, -1, "f-#.raw");
            ASSERT_TRUE(records.kept());
            EXPECT_FALSE(records.toStandardOutput());
            for (const Add& add : row.adds)
                records.add({add.camera, 1, 1, At(0), 1, std::string("x"), add.droppedSoFar});
        }
        std::vector<std::string> seen;
        for (const std::string& line : Lines(Slurp(path))) {
            const rapidjson::Document record = kavelotest::Parse(line);
            ASSERT_TRUE(record.IsObject()) << line;
            const rapidjson::Value& dropped = record["dropped_before"];
            seen.push_back(std::to_string(record["index"].GetUint64()) + "/" +
                           (dropped.IsNull() ? std::string("null") : std::to_string(dropped.GetUint64())));
        }
        EXPECT_EQ(seen, row.indexAndDropped);
    }
}

// Each line goes out in one write, so that a run killed between two writes leaves whole lines
// only. The lines go to a packet socket, which keeps the writes apart: one packet a write.
TEST(FrameRecordFile, EachLineIsOneWrite)
{
    const std::string longFile(3000, 'f');
    const struct {
        const char* name;
        std::function<void(FrameRecords&)> write;
        std::string line;  // what the one write holds
    } rows[] = {
        {"a frame's record",
         [](FrameRecords& records) { records.add({0, 7, 1, At(0), 1, std::string("x"), 0}); },
         FrameRecords::Line({0, 7, 1, At(0), 1, std::string("x"), 0}, 0, std::nullopt)},
        {"a record with a long file name",
         [&](FrameRecords& records) { records.add({1, 7, 1, At(0), 1, longFile, 0}); },
         FrameRecords::Line({1, 7, 1, At(0), 1, longFile, 0}, 0, std::nullopt)},
        {"an event",
         [](FrameRecords& records) { records.addEvent("{\"event\":\"reconnected\"}\n"); },
         "{\"event\":\"reconnected\"}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        {
            FrameRecords records(std::string("-"), ends[0], "f-#.raw");
            row.write(records);
        }
        std::vector<std::string> writes;
        std::string packet(65536, '\0');
        for (ssize_t got; (got = ::recv(ends[1], &packet[0], packet.size(), MSG_DONTWAIT)) > 0;)
            writes.push_back(packet.substr(0, static_cast<std::size_t>(got)));
        EXPECT_EQ(writes, std::vector<std::string>{row.line});
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(FrameRecordFile, NoPathKeepsNoRecord)
{
    FrameRecords records(std::nullopt, STDOUT_FILENO, "");
    EXPECT_FALSE(records.kept());
    EXPECT_FALSE(records.toStandardOutput());
    records.add({0, 1, 1, At(0), 1, std::nullopt, 0});  // nothing to write to, nothing thrown
}

class KaveloMetadata : public kavelotest::KaveloTestbed {
protected:
    KaveloMetadata() : KaveloTestbed(Machine::UvcOnly) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        camera("");
    }

    // The fake camera's settings beyond its seed, e.g. "pace=false".
    void camera(const std::string& settings)
    {
        environment = {"KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed) +
                       (settings.empty() ? "" : ", " + settings)};
    }

    // kavelo with `options` but without the test bed's check that no signal ended it.
    kavelotest::RunResult run(std::vector<std::string> arguments, kavelotest::RunOptions options,
                              const std::string& standardOutput = "")
    {
        options.workingFolder = folder;
        options.environment = simulated->environment();
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        if (standardOutput.empty())
            return kavelotest::RunProgram(KAVELO_PROGRAM, arguments, options);
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" > " + standardOutput, KAVELO_PROGRAM});
        return kavelotest::RunProgram("/bin/sh", arguments, options);
    }
};

// Every line of `text` a whole record: a JSON object of the record's keys in their order.
std::vector<rapidjson::Document> Records(const std::string& text)
{
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a cut line at the end: " << text;
    std::vector<rapidjson::Document> records;
    for (const std::string& line : Lines(text)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        EXPECT_TRUE(record.IsObject()) << line;
        if (!record.IsObject())
            continue;
        std::vector<std::string> keys;
        for (const auto& member : record.GetObject())
            keys.push_back(member.name.GetString());
        EXPECT_EQ(keys, kRecordOrder) << line;
        records.push_back(std::move(record));
    }
    return records;
}

// The lines match the frames kept and the summary: one per frame kept in order, the camera's numbers
// and times increasing, the file each went to, and the camera's drops between them adding up to
// the summary's.
TEST_F(KaveloMetadata, OneLinePerFrameKeptMatchingTheSummary)
{
    struct Row {
        const char* name;
        std::string camera;  // the fake camera's settings
        std::vector<std::string> arguments;
        uint64_t kept;
        uint64_t every;
        std::string file;  // "#": each its own file from the summary; "": null; else that name
        bool drops;        // the camera loses frames (one after each 4 it delivers)
    };
    const std::vector<Row> rows = {
        {"a file per frame", "", {"-n", "6", "-o", "f-#.raw"}, 6, 1, "#", false},
        {"--every and --skip", "", {"-n", "5", "--every", "2", "--skip", "3", "-o", "e-#.raw"}, 3, 2, "#", false},
        {"one file of all frames", "", {"-n", "4", "-o", "all.raw"}, 4, 1, "all.raw", false},
        {"frames only counted", "", {"-n", "4"}, 4, 1, "", false},
        {"a camera faster than kavelo", "pace=false, lose-every=(uint)4", {"-n", "40", "-o", "d-#.raw"}, 40, 1, "#",
         true},
        {"dropping, every third kept", "pace=false, lose-every=(uint)4", {"-n", "31", "--every", "3"}, 11, 3, "",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        camera(row.camera);
        std::vector<std::string> arguments = {"capture", "--metadata", "m.jsonl", "--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto started = std::chrono::system_clock::now();
        const auto result = kavelo(arguments);
        const auto ended = std::chrono::system_clock::now();
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document summary = kavelotest::Parse(result.out);
        ASSERT_TRUE(summary.IsObject());
        const auto records = Records(Slurp(file("m.jsonl")));
        ASSERT_EQ(records.size(), row.kept);
        ASSERT_EQ(summary["kept_frames"].GetUint64(), row.kept);
        uint64_t dropped = 0;
        std::string previousClock;
        std::set<int64_t> offsets;
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const rapidjson::Document& record = records[i];
            EXPECT_EQ(record["camera"].GetInt(), 0);
            EXPECT_EQ(record["index"].GetUint64(), i);
            EXPECT_EQ(record["bytes"].GetUint64(), kYuyvBytes);
            ASSERT_TRUE(record["sequence"].IsUint64());
            ASSERT_TRUE(record["timestamp_ns"].IsUint64());
            // Both times of a frame, one clock's offset from the other the same for every frame.
            ASSERT_TRUE(record["monotonic_ns"].IsInt64());
            offsets.insert(record["monotonic_ns"].GetInt64() - record["timestamp_ns"].GetInt64());
            const std::string clock = record["wall_clock"].GetString();
            EXPECT_TRUE(std::regex_match(clock, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                                           "[0-6][0-9]\\.[0-9]{6}Z")))
                << clock;
            EXPECT_GE(clock, previousClock);  // the same length: the text sorts as the time
            EXPECT_GE(clock, FrameRecords::WallClock(started - std::chrono::seconds(1)));
            EXPECT_LE(clock, FrameRecords::WallClock(ended));
            previousClock = clock;
            if (row.file == "#")
                EXPECT_STREQ(record["file"].GetString(), summary["files"][static_cast<rapidjson::SizeType>(i)].GetString());
            else if (row.file.empty())
                EXPECT_TRUE(record["file"].IsNull());
            else
                EXPECT_EQ(record["file"].GetString(), row.file);
            if (i == 0) {
                EXPECT_TRUE(record["dropped_before"].IsNull());
                continue;
            }
            const rapidjson::Document& before = records[i - 1];
            const uint64_t sequence = record["sequence"].GetUint64();
            const uint64_t previous = before["sequence"].GetUint64();
            ASSERT_GT(sequence, previous);
            EXPECT_GT(record["timestamp_ns"].GetUint64(), before["timestamp_ns"].GetUint64());
            // The frames between two kept ones: those --every passed over, and the camera's drops.
            ASSERT_TRUE(record["dropped_before"].IsUint64());
            EXPECT_EQ(record["dropped_before"].GetUint64(), sequence - previous - row.every);
            dropped += record["dropped_before"].GetUint64();
        }
        EXPECT_EQ(summary["dropped_frames"].GetUint64(), dropped);
        EXPECT_EQ(offsets.size(), 1u);
        if (row.drops) {
            EXPECT_GT(dropped, 0u);
        }
        if (row.file == "#") {
            EXPECT_EQ(summary["files"].Size(), records.size());
        }
        for (const char* prefix : {"f-", "e-", "d-", "all.raw", "m.jsonl"})
            for (const std::string& name : present(prefix))
                std::filesystem::remove(file(name));
    }
}

// `--metadata -`: standard output holds the records and nothing else; the summary goes to standard
// error, and the files are written all the same.
TEST_F(KaveloMetadata, RecordsOnStandardOutputAndTheSummaryOnStandardError)
{
    const auto result = kavelo({"capture", "-n", "3", "-o", "s-#.raw", "--metadata", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto records = Records(result.out);
    ASSERT_EQ(records.size(), 3u) << result.out;
    EXPECT_THAT(result.err, HasSubstr("capture summary\nframes:  3 (3 kept)\n"));
    auto names = present("s-");
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(records[i]["file"].GetString(), names[i]);
        EXPECT_EQ(Slurp(file(names[i])).size(), kYuyvBytes);
    }
}

// The reader of the records goes away: the capture ends quietly with status 141, as with -o -;
// without a standard output the records are refused.
TEST_F(KaveloMetadata, RecordsWhoseReaderWentAwayEndTheCaptureQuietly)
{
    kavelotest::RunOptions options;
    options.closedOutput = true;
    const auto result = kavelo({"capture", "-n", "3", "-o", "c-#.raw", "--metadata", "-"}, options);
    EXPECT_EQ(result.status, 141) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("kavelo: ")));
    EXPECT_LE(present("c-").size(), 1u);  // the first frame's file, written before its record

    // Started without a standard output at all: refused before the capture.
    kavelotest::RunOptions none;
    none.noOutput = true;
    const auto closed = kavelo({"capture", "-n", "3", "-o", "n-#.raw", "--metadata", "-"}, none);
    EXPECT_EQ(closed.status, 1) << closed.err;
    EXPECT_THAT(closed.err, HasSubstr("kavelo: cannot write the records: standard output was closed\n"));
    EXPECT_THAT(present("n-"), ::testing::IsEmpty());
}

// The keys --metadata's help names, in its words "Its keys: camera (its index), index (...), ...",
// are those a real record carries, in their order.
std::vector<std::string> KeysNamedBy(const std::string& help)
{
    const size_t start = help.find("Its keys: ");
    const size_t end = help.find(". ", start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    std::vector<std::string> keys;
    int depth = 0;
    std::string word;
    for (const char c : help.substr(start + 10, end - start - 10)) {
        if (c == '(') {
            if (depth++ == 0) {
                const size_t first = word.find_first_not_of(", ");
                keys.push_back(first == std::string::npos ? "" : word.substr(first, word.find_last_not_of(' ') + 1 - first));
            }
        } else if (c == ')') {
            if (--depth == 0)
                word.clear();
        } else if (depth == 0) {
            word += c;
        }
    }
    return keys;
}

TEST_F(KaveloMetadata, HelpNamesTheKeysARecordCarries)
{
    const auto result = kavelo({"capture", "-n", "1", "--metadata", "m.jsonl"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(Slurp(file("m.jsonl")));
    ASSERT_EQ(lines.size(), 1u);
    rapidjson::Document record;
    record.Parse(lines.front().c_str());
    ASSERT_TRUE(record.IsObject()) << lines.front();
    std::vector<std::string> carried;
    for (const auto& member : record.GetObject())
        carried.push_back(member.name.GetString());

    const auto help = kavelo({"capture", "--help", "--json"});
    ASSERT_EQ(help.status, 0) << help.err;
    rapidjson::Document document;
    document.Parse(help.out.c_str());
    ASSERT_TRUE(document.IsObject()) << help.out;
    std::string described;
    for (const auto& option : document["help"]["options"].GetArray())
        if (std::string(option["names"][0].GetString()) == "--metadata")
            described = option["help"].GetString();
    EXPECT_EQ(KeysNamedBy(described), carried) << described;
    // The text help says the same.
    const auto text = kavelo({"capture", "--help"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("--metadata FILE"));
    for (const std::string& key : carried)
        EXPECT_THAT(text.out, HasSubstr(key)) << key;
}

// The table of keys the help gives is the line's own: every key in the line's order.
TEST(FrameRecordLine, KeysAreTheLinesKeysInTheirOrder)
{
    rapidjson::Document line;
    line.Parse(FrameRecords::Line({0, 7, 1, At(0), 1, std::string("x"), 0}, 0, std::nullopt).c_str());
    ASSERT_TRUE(line.IsObject());
    std::vector<std::string> written;
    for (const auto& member : line.GetObject())
        written.push_back(member.name.GetString());
    std::vector<std::string> listed;
    for (const FrameRecords::Key& key : FrameRecords::Keys())
        listed.push_back(key.name);
    EXPECT_EQ(listed, written);
}

// Refused before the camera streams: no frame file and no records file is made.
TEST_F(KaveloMetadata, RecordsThatCannotBeWrittenAreRefusedBeforeTheCapture)
{
    std::filesystem::create_directory(file("folder"));
    { std::ofstream(file("plain")) << "x"; }
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    { std::ofstream(file("frames.raw")) << "frames"; }
    std::filesystem::create_symlink("frames.raw", file("link.jsonl"));
    const std::vector<kavelotest::Refusal> rows = {
        {"frames on standard output too", {"--metadata", "-", "-o", "-"}, 2,
         "kavelo: --metadata - writes the records to standard output: -o - sends the frames there\n"},
        {"--json on standard output too", {"--metadata", "-", "-o", "f-#.raw", "--json"}, 2,
         "kavelo: --metadata - writes the records to standard output: --json has no room there\n"},
        {"an empty name", {"--metadata", "", "-o", "f-#.raw"}, 2,
         "kavelo: --metadata: an empty value; give FILE, or leave the option out (kavelo --help lists the "
         "commands and options)\n"},
        {"the frames' own file", {"--metadata", "all.raw", "-o", "all.raw"}, 2,
         "kavelo: --metadata all.raw is the file the frames go into: name another\n"},
        {"a link to the frames' file", {"--metadata", "link.jsonl", "-o", "frames.raw"}, 2,
         "kavelo: --metadata link.jsonl is the file the frames go into: name another\n"},
        {"a folder", {"--metadata", "folder", "-o", "f-#.raw"}, 1, "kavelo: cannot write folder: Is a directory\n"},
        {"in a missing folder", {"--metadata", "none/m.jsonl", "-o", "f-#.raw"}, 1,
         "kavelo: cannot write none/m.jsonl: No such file or directory\n"},
        {"in a file", {"--metadata", "plain/m.jsonl", "-o", "f-#.raw"}, 1,
         "kavelo: cannot write plain/m.jsonl: Not a directory\n"},
        {"a FIFO nobody reads", {"--metadata", "fifo", "-o", "f-#.raw"}, 1,
         "kavelo: cannot write fifo: No such device or address\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", "2"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        if (json) {
            EXPECT_EQ(result.status, row.status);
            EXPECT_THAT(result.err, HasSubstr(row.message));
            EXPECT_THAT(result.out, HasSubstr("\"exit\": 2"));
        } else {
            kavelotest::ExpectRefused(result, row.status, row.message);
        }
        EXPECT_THAT(present("f-"), ::testing::IsEmpty());
        EXPECT_THAT(present("all"), ::testing::IsEmpty());
        EXPECT_THAT(present("m.jsonl"), ::testing::IsEmpty());
    }
    EXPECT_EQ(Slurp(file("plain")), "x");
    EXPECT_EQ(Slurp(file("frames.raw")), "frames");
}

// SIGKILL while frames and records are written: the records file holds whole lines only.
TEST_F(KaveloMetadata, AKilledCaptureLeavesWholeLines)
{
    for (const int round : {1, 2, 3}) {
        SCOPED_TRACE(round);
        const std::string name = "kill-" + std::to_string(round) + ".jsonl";
        kavelotest::RunOptions options;
        options.signalToSend = SIGKILL;
        options.signalAfterLines = 4 + 3 * static_cast<size_t>(round);
        options.timeout = std::chrono::seconds(30);
        camera("pace=false");
        const auto result = run({"capture", "-n", "0", "--format", "YUY2:320x240", "-o", "k-#.raw", "--metadata",
                                 name},
                                options);
        EXPECT_EQ(result.signal, SIGKILL) << result.err;
        const auto records = Records(Slurp(file(name)));
        EXPECT_GE(records.size() + 1, Lines(result.out).size());  // a frame's line ahead of its record
    }
}

// A disk that fills while the records are written: the capture ends with status 1 naming the file,
// which ends with its last whole line.
TEST_F(KaveloMetadata, AFullDiskEndsTheCaptureWithoutACutLine)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string standardOutput;  // into this file, as a shell's `>` puts it
        std::string records;         // the file that fills
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a records file", {"--metadata", "full.jsonl"}, "", "full.jsonl", "kavelo: cannot write full.jsonl: "},
        {"a records file, --json", {"--metadata", "fullj.jsonl", "--json"}, "", "fullj.jsonl",
         "kavelo: cannot write fullj.jsonl: "},
        {"standard output into a file", {"--metadata", "-"}, "out.jsonl", "out.jsonl",
         "kavelo: cannot write standard output: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::RunOptions options;
        options.fileSizeLimit = 1000;
        options.timeout = std::chrono::seconds(30);
        std::vector<std::string> arguments = {"capture", "-n", "0"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = run(arguments, options, row.standardOutput);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.message));
        EXPECT_TRUE(std::regex_search(result.err,
                                      std::regex("(only [0-9]+ of a line's [0-9]+ bytes went in \\(a full disk or a "
                                                 "file-size limit\\); it ends with its last whole line|File too "
                                                 "large)\n")))
            << result.err;
        const std::string text = Slurp(file(row.records));
        EXPECT_GE(Records(text).size(), 4u);
        EXPECT_LE(text.size(), 1000u);
    }
}

// The record's keys and the option, in docs/kavelo.md's section on it.
TEST(KaveloMetadataDocs, EveryRecordKeyIsDocumented)
{
    const std::string docs = Slurp(KAVELO_DOCS);
    const size_t start = docs.find("### `kavelo capture --metadata FILE`");
    ASSERT_NE(start, std::string::npos);
    const std::string section = docs.substr(start, docs.find("\n### ", start + 1) - start);
    for (const std::string& key : kRecordOrder)
        EXPECT_THAT(section, HasSubstr("| `" + key + "` |")) << key;
    const std::string manual = Slurp(KAVELO_MANUAL);
    EXPECT_THAT(manual, HasSubstr("metadata"));
}

}  // namespace kavelo_metadata
}  // namespace
