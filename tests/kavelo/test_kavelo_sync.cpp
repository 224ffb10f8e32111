// kavelo capture --sync: the grouping of frames into sets on fixed capture times, the tolerance's
// text, the meeting of the cameras' threads with its set records; then the program on the
// simulated machine, two cameras whose frames the fake source stamps on known CLOCK_MONOTONIC
// instants ("monotonic-grid"), one of them losing frames, stalling or starting late, the
// refusals, and --trigger set and put back on the maker's board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "TemporaryFolder.h"
#include "KaveloTestbed.h"
#include "capture/FrameRecords.h"
#include "capture/FrameSets.h"
#include "capture/SetMeeting.h"
#include "capture/SyncTolerance.h"
#include "common/CommandError.h"
#include "harness/Bytes.h"

namespace {
namespace kavelo_sync {

using ::testing::HasSubstr;
using kavelo::FrameSets;
using kavelo::SetMeeting;
using kavelo::SyncTolerance;
using kavelotest::Lines;
using kavelotest::Slurp;

// A frame of `camera` taken at `ns`.
struct Taken {
    // Position of the camera among those the FrameSets was made with, below the count passed to
    // its constructor.
    size_t camera;
    // Capture time in nanoseconds; it may be below zero, as in the faster-camera row, which starts
    // at -100.
    int64_t ns;
};

// Builds a frame that carries only its capture time; the FrameSets tests look at no other field.
FrameSets::Frame At(int64_t ns)
{
    FrameSets::Frame frame;
    frame.monotonicNs = ns;
    return frame;
}

// The capture times of a set's frames, in camera order.
std::vector<int64_t> TimesOf(const FrameSets::Set& set)
{
    std::vector<int64_t> times;
    for (const FrameSets::Frame& frame : set.frames)
        times.push_back(frame.monotonicNs);
    return times;
}

// Expected per-camera tallies, compared field by field with FrameSets::missed() after close():
// frames that fell between sets, frames before the first set and frames after the last one.
struct Missed {
    uint64_t unmatched;
    uint64_t beforeFirstSet;
    uint64_t afterLastSet;
};

// Each row feeds its frames one by one through add(), collects the sets returned, then calls
// close() and checks each camera's tallies; sets are compared by their frames' times as TimesOf
// lists them.
TEST(FrameSets, SetsAndMissedFramesOnFixedTimes)
{
    struct Row {
        const char* name;
        size_t cameras;
        int64_t tolerance;
        // With a limit, later frames count as after the last set: in the -n row, frames 200 and
        // 300 of camera 0 give it 2, and frame 200 of camera 1 gives it 1.
        std::optional<uint64_t> limit;
        std::vector<Taken> frames;  // in the order handed in
        std::vector<std::vector<int64_t>> sets;
        // Per set, the largest time minus the smallest. In the three-camera row the second set has
        // times 150, 160 and 110, so its spread is 50, exactly the tolerance, and the set still
        // forms.
        std::vector<int64_t> spreads;
        std::vector<Missed> missed;  // per camera, after close()
    };
    // In the tolerance row, camera 1's frame at 51 is 51 ns from camera 0's frame at 0, one past
    // the 50 allowed, so frame 0 counts before the first set. Camera 0's frame at 101 then pairs
    // with 51 at a spread of exactly 50.
    const std::vector<Row> rows = {
        {"the same instants",
         2, 50, std::nullopt,
         {{0, 0}, {1, 0}, {0, 100}, {1, 100}, {0, 200}, {1, 200}},
         {{0, 0}, {100, 100}, {200, 200}}, {0, 0, 0},
         {{0, 0, 0}, {0, 0, 0}}},
        {"one camera a phase behind, handed in late",
         2, 50, std::nullopt,
         {{0, 0}, {0, 100}, {0, 200}, {1, 30}, {1, 130}, {1, 230}},
         {{0, 30}, {100, 130}, {200, 230}}, {30, 30, 30},
         {{0, 0, 0}, {0, 0, 0}}},
        {"a frame lost: its partner's unmatched",
         2, 50, std::nullopt,
         {{0, 0}, {1, 0}, {0, 100}, {0, 200}, {1, 200}, {0, 300}, {1, 300}},
         {{0, 0}, {200, 200}, {300, 300}}, {0, 0, 0},
         {{1, 0, 0}, {0, 0, 0}}},
        {"a camera starting later: the early frames before the first set",
         2, 50, std::nullopt,
         {{0, 0}, {0, 100}, {0, 200}, {0, 300}, {1, 310}, {0, 400}, {1, 410}, {0, 500}},
         {{300, 310}, {400, 410}}, {10, 10},
         {{0, 3, 1}, {0, 0, 0}}},
        {"a faster camera: its frame nearest the other's",
         2, 50, std::nullopt,
         {{0, -100}, {1, -100}, {0, 0}, {0, 10}, {0, 20}, {0, 30}, {1, 28}},
         {{-100, -100}, {30, 28}}, {0, 2},
         {{3, 0, 0}, {0, 0, 0}}},
        {"a tie: the next frame as near as the current one leaves the current one in the set",
         2, 50, std::nullopt,
         {{0, 0}, {0, 20}, {1, 10}},
         {{0, 10}}, {10},
         {{0, 0, 1}, {0, 0, 0}}},
        {"a spread of the tolerance is in, one more is out",
         2, 50, std::nullopt,
         {{0, 0}, {1, 51}, {0, 101}, {1, 151}, {0, 201}},
         {{101, 51}, {201, 151}}, {50, 50},
         {{0, 1, 0}, {0, 0, 0}}},
        {"three cameras: the spread over all",
         3, 50, std::nullopt,
         {{0, 0}, {1, 10}, {2, 40}, {0, 100}, {1, 160}, {2, 110}, {0, 150}},
         {{0, 10, 40}, {150, 160, 110}}, {40, 50},
         {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"-n: the frames after the last set",
         2, 50, 2,
         {{0, 0}, {1, 0}, {0, 100}, {0, 200}, {1, 100}, {1, 200}, {0, 300}},
         {{0, 0}, {100, 100}}, {0, 0},
         {{0, 0, 2}, {0, 0, 1}}},
        {"a stalled camera: the other's frames beyond the window",
         2, 50, std::nullopt,
         {{0, 0}, {1, 0}, {0, 100}, {0, 200}, {0, 300}, {0, 400}, {0, 500}, {0, 600}, {0, 700}, {0, 800},
          {0, 900}, {0, 1000}, {0, 1100}},
         {{0, 0}}, {0},
         {{3, 0, 8}, {0, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh FrameSets for each row, so set numbers and tallies start from zero every time.
        FrameSets sets(row.cameras, row.tolerance, row.limit);
        std::vector<std::vector<int64_t>> formed;
        std::vector<int64_t> spreads;
        std::vector<uint64_t> numbers;
        for (const Taken& taken : row.frames) {
            // add() returns the sets this frame completed, which is often none; the loop also
            // takes more than one.
            for (const FrameSets::Set& set : sets.add(taken.camera, At(taken.ns))) {
                formed.push_back(TimesOf(set));
                spreads.push_back(set.spreadNs);
                numbers.push_back(set.number);
            }
            // After every add, no camera holds more frames waiting than kWindow. This holds even
            // in the stalled row, where camera 0 keeps delivering while camera 1 is silent.
            for (size_t camera = 0; camera < row.cameras; ++camera)
                EXPECT_LE(sets.waiting(camera), FrameSets::kWindow);
        }
        // close() settles the frames still waiting into the missed tallies, so every waiting()
        // count must be zero afterwards.
        sets.close();
        EXPECT_EQ(formed, row.sets);
        EXPECT_EQ(spreads, row.spreads);
        // sets() counts every set formed, which must match the number the add() calls handed back.
        EXPECT_EQ(sets.sets(), row.sets.size());
        // Sets are numbered from 0 in the order they were formed, with no gaps.
        for (size_t number = 0; number < numbers.size(); ++number)
            EXPECT_EQ(numbers[number], number);
        for (size_t camera = 0; camera < row.cameras; ++camera) {
            SCOPED_TRACE(camera);
            EXPECT_EQ(sets.missed(camera).unmatched, row.missed[camera].unmatched);
            EXPECT_EQ(sets.missed(camera).beforeFirstSet, row.missed[camera].beforeFirstSet);
            EXPECT_EQ(sets.missed(camera).afterLastSet, row.missed[camera].afterLastSet);
            EXPECT_EQ(sets.waiting(camera), 0u);
        }
    }
}

// Each pair is 1000 ns after the last, so each pair forms its own set. With an even count the
// median is the mean of the middle two: 0, 10, 20, 40 gives 15. With no sets, both values are
// nullopt.
TEST(FrameSets, SpreadMedianAndLargest)
{
    struct Row {
        std::vector<int64_t> offsets;  // of the second camera's frame in each set
        std::optional<int64_t> median;
        std::optional<int64_t> largest;
    };
    const std::vector<Row> rows = {
        {{}, std::nullopt, std::nullopt},
        {{7}, 7, 7},
        {{40, 0, 10, 20}, 15, 40},
        {{30, 5, 30, 1, 2}, 5, 30},
    };
    for (const Row& row : rows) {
        // A tolerance of 50 admits every offset in the rows; the largest is 40.
        FrameSets sets(2, 50, std::nullopt);
        int64_t time = 0;
        for (int64_t offset : row.offsets) {
            sets.add(0, At(time));
            sets.add(1, At(time + offset));
            time += 1000;
        }
        EXPECT_EQ(sets.medianSpreadNs(), row.median);
        EXPECT_EQ(sets.maxSpreadNs(), row.largest);
    }
}

TEST(SyncTolerance, TimesWithTheirUnits)
{
    struct Row {
        const char* text;
        int64_t ns;
    };
    const std::vector<Row> rows = {
        {"5ms", 5000000},       {"500us", 500000},     {"0.01s", 10000000}, {"250000ns", 250000},
        {"2.5\xC2\xB5s", 2500}, {"10s", 10000000000}, {"16.6667ms", 16666700},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SyncTolerance::Parse(row.text), row.ns) << row.text;
}

// Each text must throw CommandError with the usage exit status and a message that gives the reason
// and quotes the text. Any text that parses fails the row as taken.
TEST(SyncTolerance, WhatIsNoTime)
{
    struct Row {
        const char* text;
        const char* why;
    };
    // A value that rounds below one nanosecond is refused like zero, as 0.0000000001s shows. 10s
    // is accepted elsewhere, while 10.5s and negatives are outside the range. A missing unit, a
    // space before the unit, an exponent or an unknown unit each give no time.
    const std::vector<Row> rows = {
        {"0ms", "not more than 0 ns"},   {"0.0000000001s", "not more than 0 ns"}, {"-5ms", "outside the range"},
        {"10.5s", "outside the range"},  {"5", "a unit is needed"},             {"0.5", "a unit is needed"},
        {"abc", "no time"},              {"ms", "no time"},                     {"5 ms", "no time"},
        {"1e3ms", "no time"},    {"5min", "no time"},                   {"five ms", "no time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            SyncTolerance::Parse(row.text);
            ADD_FAILURE() << "taken";
        } catch (const kavelo::CommandError& error) {
            EXPECT_EQ(error.exitStatus(), kavelo::kExitUsage);
            EXPECT_THAT(error.what(), HasSubstr(row.why));
            EXPECT_THAT(error.what(), HasSubstr(std::string("\"") + row.text + "\""));
        }
    }
}

// The cameras' threads meet: each takes only its own frames of the sets kept (--every), in order,
// and a set's record goes in once the last of its frames' records did.
TEST(SetMeeting, EachCameraTakesItsOwnFramesAndTheSetRecordFollowsThemAll)
{
    // The meeting writes its set records through this FrameRecords into m.jsonl, which the test
    // reads back after the recorded() calls.
    const kvtest::TemporaryFolder folder;
    kavelo::FrameRecords records(folder.file("m.jsonl"), -1, "");
    // Cameras 4 and 7 sit at positions 0 and 1, with tolerance 50, no set limit and 2 as the
    // --every step. Of the five sets formed, only sets 0, 2 and 4 are handed out.
    SetMeeting meeting({4, 7}, 50, std::nullopt, 2, records);
    // Five pairs, 100 ns apart, with camera 7's frame 20 ns after camera 4's. Sequences 0 to 4 and
    // 10 to 14 tell the two cameras' frames apart.
    for (int64_t time = 0; time < 500; time += 100) {
        FrameSets::Frame first = At(time);
        first.sequence = time / 100;
        FrameSets::Frame second = At(time + 20);
        second.sequence = time / 100 + 10;
        meeting.offer(0, std::move(first));
        meeting.offer(1, std::move(second));
    }
    const auto numbersOf = [](const std::deque<SetMeeting::Member>& members) {
        std::vector<std::pair<uint64_t, int64_t>> numbers;
        for (const SetMeeting::Member& member : members)
            numbers.emplace_back(member.set, member.frame.sequence);
        return numbers;
    };
    using Numbers = std::vector<std::pair<uint64_t, int64_t>>;
    // take() drains a camera's queue: each member carries its set number and frame, so a second
    // take of camera 0 comes back empty.
    EXPECT_EQ(numbersOf(meeting.take(0)), (Numbers{{0, 0}, {2, 2}, {4, 4}}));
    EXPECT_EQ(numbersOf(meeting.take(1)), (Numbers{{0, 10}, {2, 12}, {4, 14}}));
    EXPECT_TRUE(meeting.take(0).empty());

    // recorded() takes the camera's position, the set's number and the frame record (camera,
    // sequence, monotonic ns, timestamp ns, file or nullopt). Camera 7's record of set 2 alone
    // writes nothing.
    meeting.recorded(1, 2, {7, 12, 220, 5, std::string("s-000002-7.raw")});
    // Camera 4's record of set 0 completes nothing either, because set 0 still lacks camera 7's
    // record.
    meeting.recorded(0, 0, {4, 0, 0, -1, std::nullopt});
    EXPECT_EQ(Slurp(folder.file("m.jsonl")), "");
    // This last frame record of set 2 writes the set's line at once. Members are in camera
    // position order even though camera 7 recorded first, and the spread is 220 - 200 = 20.
    meeting.recorded(0, 2, {4, 2, 200, 3, std::string("s-000002-4.raw")});
    EXPECT_EQ(Slurp(folder.file("m.jsonl")),
              "{\"set\":2,\"spread_ns\":20,\"cameras\":[{\"camera\":4,\"sequence\":2,\"monotonic_ns\":200,"
              "\"timestamp_ns\":3,\"file\":\"s-000002-4.raw\"},{\"camera\":7,\"sequence\":12,\"monotonic_ns\":220,"
              "\"timestamp_ns\":5,\"file\":\"s-000002-7.raw\"}]}\n");
    meeting.recorded(1, 2, {7, 12, 220, 5, std::string("again")});  // a set recorded once only
    EXPECT_EQ(Lines(Slurp(folder.file("m.jsonl"))).size(), 1u);

    // After close() the meeting reports ended(), and a frame offered later is not grouped but
    // counted for camera 0 as after the last set.
    meeting.close();
    EXPECT_TRUE(meeting.ended());
    meeting.offer(0, At(900));
    EXPECT_EQ(meeting.sets().missed(0).afterLastSet, 1u);
}

// Size of one frame file, 640 × 480 × 2 = 614400 bytes; every set member's file must be exactly
// this size.
constexpr uint64_t kFrameBytes = 640 * 480 * 2;
// The keys of --json's "sets", of its cameras, of a set's record and of its frames.
const std::set<std::string> kSetsKeys = {"count", "tolerance_ns", "spread_ns", "cameras"};
const std::set<std::string> kSetsCameraKeys = {"camera", "unmatched", "before_first_set", "after_last_set"};
const std::set<std::string> kSetRecordKeys = {"set", "spread_ns", "cameras"};
const std::set<std::string> kSetMemberKeys = {"camera", "sequence", "monotonic_ns", "timestamp_ns", "file"};
// The tolerance used when --sync has no value, seen as tolerance_ns and as 16.667 ms in the text
// summary.
constexpr int64_t kHalfInterval = 16666666;  // half of 1/30 s, in ns
// Address of the trigger mode word on camera 1's MCU; triggerWrites() matches writes by its high
// and low bytes.
constexpr uint32_t kTriggerRegister = 0x317A;

// The records of a --metadata file, the frames' and the sets' apart.
struct Records {
    std::vector<rapidjson::Document> frames;
    std::vector<rapidjson::Document> sets;
};

// Splits the text into lines and parses each as JSON, sorting it by whether it has a set key. A
// line that is not an object fails the test and is dropped, so later size checks count only parsed
// records.
Records ReadRecords(const std::string& text)
{
    Records records;
    for (const std::string& line : Lines(text)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        EXPECT_TRUE(record.IsObject()) << line;
        if (!record.IsObject())
            continue;
        (record.HasMember("set") ? records.sets : records.frames).push_back(std::move(record));
    }
    return records;
}

// Fixture on the two-camera simulated machine; environment, folder, file() and kavelo() come from
// KaveloTestbed.
class KaveloSync : public kavelotest::KaveloTestbed {
protected:
    KaveloSync() : KaveloTestbed(Machine::TwoCameras) {}

    // The fake cameras' settings: `both` for each, `second` for /dev/video1 after them.
    void cameras(const std::string& both, const std::string& second)
    {
        // Replaces the whole environment. With both settings empty it is KVFAKE_DEFAULTS=v4l2src
        // alone; otherwise `both` is appended after a comma, and `second` after ";
        // v4l2src:/dev/video1, ".
        environment = {"KVFAKE_DEFAULTS=v4l2src" + (both.empty() ? "" : ", " + both) +
                       (second.empty() ? "" : "; v4l2src:/dev/video1, " + second)};
    }

    // The trigger mode words the MCU of camera 1 was written, in order.
    std::vector<kvtest::Bytes> triggerWrites() const
    {
        std::vector<kvtest::Bytes> words;
        // Only four-byte messages count: the register address in the first two bytes, high then
        // low, and the mode word in the last two. Every other write to the MCU is ignored.
        for (const kvtest::Bytes& message : simulated->maker().mcu->messagesWritten())
            if (message.size() == 4 && message[0] == (kTriggerRegister >> 8) && message[1] == (kTriggerRegister & 0xFF))
                words.push_back({message[2], message[3]});
        return words;
    }
};

// Two cameras on one grid of instants, one a phase behind, one losing frames: the sets, their
// spread, each set's frames in files named by the set and the records of frames and sets.
TEST_F(KaveloSync, SetsOfTwoCamerasOnKnownInstants)
{
    // Each row runs kavelo once under its own file prefix and checks the JSON summary, the
    // metadata records and the files on disk.
    struct Row {
        const char* name;
        std::string both;
        std::string second;
        std::vector<std::string> arguments;
        int64_t tolerance;
        uint64_t sets;
        int64_t spread;
        std::vector<uint64_t> unmatched;
        std::vector<int64_t> secondSequences;  // of camera 1 in the sets; empty: not checked
    };
    // The cameras run in step with kavelo (each frame made once kavelo fetched the one before, the
    // two within a slot of each other) and camera 1 starts once camera 0 streams: a busy machine that
    // holds up one of kavelo's threads loses no frame and turns no order round.
    const std::string inStep = "in-step=(boolean)true, ";
    const std::string second = inStep + "start-after=(string)/dev/video0, start-delay-ms=(uint)200";
    // A 5 ms phase is within the default tolerance, so each set spreads exactly 5000000 ns; with
    // --sync=4ms no set forms, and --duration 0.5 ends the run. With lose-every=3, camera 1's
    // sequences 3 and 7 are absent from the sets, and camera 0 has two unmatched frames.
    const std::vector<Row> rows = {
        {"one grid", inStep + "monotonic-grid=(gint64)0", second, {"--sync", "-n", "6"}, kHalfInterval, 6, 0,
         {0, 0}, {0, 1, 2, 3, 4, 5}},
        {"a phase of 5 ms", inStep + "monotonic-grid=(gint64)0", second + ", monotonic-grid=(gint64)5000000",
         {"--sync", "-n", "6"}, kHalfInterval, 6, 5000000, {0, 0}, {}},
        {"a phase outside the tolerance given", inStep + "monotonic-grid=(gint64)0",
         second + ", monotonic-grid=(gint64)5000000", {"--sync=4ms", "-n", "0", "--duration", "0.5"},
         4000000, 0, 0, {0, 0}, {}},
        {"one camera losing a frame after each three", inStep + "monotonic-grid=(gint64)0",
         second + ", lose-every=(uint)3", {"--sync", "-n", "9"}, kHalfInterval, 9, 0, {2, 0},
         {0, 1, 2, 4, 5, 6, 8, 9, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cameras(row.both, row.second);
        // The row's index gives the prefixes g0 to g3, keeping each row's files and records apart
        // in the shared folder.
        const std::string prefix = std::string("g") + std::to_string(&row - rows.data());
        // In -o, # becomes the set number and {camera} the camera, which the checks below expect
        // with six digits, as in g1-000003-1.raw.
        std::vector<std::string> arguments = {"capture", "-c", "0", "-c", "1", "-o", prefix + "-#-{camera}.raw",
                                              "--metadata", prefix + ".jsonl", "--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document summary = kavelotest::Parse(result.out);
        ASSERT_TRUE(summary.IsObject() && summary.HasMember("sets")) << result.out;
        const rapidjson::Value& sets = summary["sets"];
        EXPECT_EQ(kavelotest::Keys(sets), kSetsKeys);
        EXPECT_EQ(kavelotest::Keys(sets["cameras"][0]), kSetsCameraKeys);
        EXPECT_EQ(sets["count"].GetUint64(), row.sets);
        EXPECT_EQ(sets["tolerance_ns"].GetInt64(), row.tolerance);
        for (size_t camera = 0; camera < 2; ++camera) {
            EXPECT_EQ(sets["cameras"][camera]["camera"].GetInt(), static_cast<int>(camera));
            EXPECT_EQ(sets["cameras"][camera]["unmatched"].GetUint64(), row.unmatched[camera]);
            // Each camera keeps exactly one frame per set, so kept_frames equals the set count.
            EXPECT_EQ(summary["cameras"][camera]["kept_frames"].GetUint64(), row.sets);
        }
        // With no sets the spread is null and no frame file exists; the row ends here.
        if (row.sets == 0) {
            EXPECT_TRUE(sets["spread_ns"].IsNull());
            EXPECT_EQ(kavelotest::NamesIn(folder, prefix + "-"), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(sets["spread_ns"]["median"].GetInt64(), row.spread);
        EXPECT_EQ(sets["spread_ns"]["max"].GetInt64(), row.spread);
        const Records records = ReadRecords(Slurp(file(prefix + ".jsonl")));
        // Only frames that joined a set get a frame record, two per set here.
        EXPECT_EQ(records.frames.size(), 2 * row.sets);
        for (const rapidjson::Document& frame : records.frames) {
            EXPECT_TRUE(frame["monotonic_ns"].IsInt64());
            EXPECT_TRUE(frame.HasMember("timestamp_source"));
        }
        ASSERT_EQ(records.sets.size(), row.sets);
        std::vector<int64_t> secondSequences;
        for (size_t number = 0; number < records.sets.size(); ++number) {
            SCOPED_TRACE(number);
            const rapidjson::Document& set = records.sets[number];
            EXPECT_EQ(kavelotest::Keys(set), kSetRecordKeys);
            EXPECT_EQ(kavelotest::Keys(set["cameras"][0]), kSetMemberKeys);
            EXPECT_EQ(set["set"].GetUint64(), number);
            EXPECT_EQ(set["spread_ns"].GetInt64(), row.spread);
            const rapidjson::Value& members = set["cameras"];
            ASSERT_EQ(members.Size(), 2u);
            // Camera 1's time minus camera 0's must equal the spread, because camera 1 is the one
            // in step or behind.
            EXPECT_EQ(members[1]["monotonic_ns"].GetInt64() - members[0]["monotonic_ns"].GetInt64(), row.spread);
            secondSequences.push_back(members[1]["sequence"].GetInt64());
            for (rapidjson::SizeType camera = 0; camera < 2; ++camera) {
                char name[64];
                // The expected name: set 2 of camera 1 with prefix g0 gives g0-000002-1.raw.
                std::snprintf(name, sizeof name, "%s-%06zu-%u.raw", prefix.c_str(), number, camera);
                EXPECT_EQ(kavelotest::Text(members[camera]["file"]), name);
                EXPECT_EQ(Slurp(file(name)).size(), kFrameBytes) << name;
            }
        }
        if (!row.secondSequences.empty()) {
            // Numbered from the camera's first frame on, as the camera counts them.
            const int64_t first = secondSequences.front();
            for (int64_t& sequence : secondSequences)
                sequence -= first;
            EXPECT_EQ(secondSequences, row.secondSequences);
        }
        // No stray files: exactly one per camera per set under the prefix.
        EXPECT_EQ(kavelotest::NamesIn(folder, prefix + "-").size(), 2 * row.sets);
    }
}

// A camera that stalls after five frames: its partner's frames are held no longer than the window
// (after the last set there are as many as it holds), the rest are unmatched, and every frame
// received is accounted for.
TEST_F(KaveloSync, AStalledCameraLeavesItsPartnersFramesUnmatched)
{
    // Camera 1 starts 150 ms late and has a budget of five frames, while camera 0 runs on the grid
    // until --duration 1.2 ends the run.
    cameras("monotonic-grid=(gint64)0", "start-delay-ms=(uint)150, frame-budget=(int)5");
    const auto result =
        kavelo({"capture", "-c", "0", "-c", "1", "--sync", "-n", "0", "--duration", "1.2", "-o", "t-#-{camera}.raw",
                "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const rapidjson::Document summary = kavelotest::Parse(result.out);
    ASSERT_TRUE(summary.IsObject() && summary.HasMember("sets")) << result.out;
    const rapidjson::Value& sets = summary["sets"];
    // Five sets, one for each of camera 1's frames.
    EXPECT_EQ(sets["count"].GetUint64(), 5u);
    const rapidjson::Value& partner = sets["cameras"][0];
    // The window's frames (and one fetched as the capture ended) are after the last set.
    EXPECT_GE(partner["after_last_set"].GetUint64(), 8u);
    EXPECT_GE(partner["unmatched"].GetUint64(), 5u);
    // Every frame camera 0 received is counted once: either in one of the five sets or in one of
    // the three missed tallies.
    EXPECT_EQ(summary["cameras"][0]["frames"].GetUint64(),
              5 + partner["unmatched"].GetUint64() + partner["before_first_set"].GetUint64() +
                  partner["after_last_set"].GetUint64());
    const rapidjson::Value& stalled = sets["cameras"][1];
    // All five of camera 1's frames joined sets, so none of its frames is missed.
    EXPECT_EQ(stalled["unmatched"].GetUint64(), 0u);
    EXPECT_EQ(stalled["after_last_set"].GetUint64(), 0u);
    EXPECT_EQ(summary["cameras"][1]["frames"].GetUint64(), 5u);
    // Five sets times two cameras gives ten files.
    EXPECT_EQ(kavelotest::NamesIn(folder, "t-").size(), 10u);
}

// Two free-running cameras at 30 fps, the second started 0.4 s after the first: once both stream,
// every frame is in a set, each set within the default tolerance.
TEST_F(KaveloSync, CamerasStartedApartLoseNoFrameToGrouping)
{
    // No grid here: the cameras run free, with camera 1 starting 400 ms after camera 0.
    cameras("", "start-delay-ms=(uint)400");
    const auto result = kavelo({"capture", "-c", "0", "-c", "1", "--sync", "-n", "20", "--metadata", "m.jsonl"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Without --json the summary is text, giving the tolerance rounded to 16.667 ms and each
    // camera's missed counts.
    EXPECT_THAT(result.out, HasSubstr("sets:    20 (tolerance 16.667 ms)\n"));
    EXPECT_THAT(result.out, HasSubstr("camera 0: 0 unmatched, "));
    EXPECT_THAT(result.out, HasSubstr("camera 1: 0 unmatched, 0 before the first set, "));
    const Records records = ReadRecords(Slurp(file("m.jsonl")));
    ASSERT_EQ(records.sets.size(), 20u);
    for (const rapidjson::Document& set : records.sets) {
        const int64_t spread = set["spread_ns"].GetInt64();
        EXPECT_LE(spread, kHalfInterval);
        const int64_t first = set["cameras"][0]["monotonic_ns"].GetInt64();
        const int64_t second = set["cameras"][1]["monotonic_ns"].GetInt64();
        // The check does not assume which camera's frame came first in a set.
        EXPECT_EQ(spread, std::abs(second - first));
        // Without -o no frame file is written, and file is null in the set's record.
        EXPECT_TRUE(set["cameras"][0]["file"].IsNull());
    }
}

// A camera whose frames carry no time to group them by ends the capture at the first such frame
// (GStreamer stamps the first frame of a source that stamps none), naming it.
TEST_F(KaveloSync, ACameraWithoutCaptureTimesEndsTheCapture)
{
    // Camera 1's frames are given no capture times.
    cameras("", "timestamps=(string)none");
    const auto result = kavelo({"capture", "-c", "0", "-c", "1", "--sync", "-n", "5", "-o", "u-#-{camera}.raw"});
    // The run exits with status 1, names the camera on stderr and repeats the error in the summary
    // on stdout.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: camera 1 DRO Simulated (/dev/video1): its frames carry no capture time "
                                      "on CLOCK_MONOTONIC"));
    EXPECT_THAT(result.out, HasSubstr("error:   its frames carry no capture time on CLOCK_MONOTONIC"));
    // The first frame can still form a set before the capture ends, so up to two files are
    // allowed.
    EXPECT_LE(kavelotest::NamesIn(folder, "u-").size(), 2u);
}

// Every row is refused at the command line, with status 2 for usage and 4 when camera 0 has no
// trigger mode. The checks after the loop show that no row wrote a trigger word or created a file.
TEST_F(KaveloSync, RefusedBeforeAnyCameraIsChanged)
{
    cameras("", "");
    const std::vector<kavelotest::Refusal> rows = {
        {"one camera", {"capture", "-c", "0", "--sync"}, 2, "--sync groups the frames of several cameras"},
        {"no camera named", {"capture", "--sync"}, 2, "name two or more with -c"},
        {"a number without a unit", {"capture", "-c", "0", "-c", "1", "--sync=5"}, 2, "\"5\" is no tolerance: a unit is needed"},
        {"zero", {"capture", "-c", "0", "-c", "1", "--sync=0ms"}, 2, "\"0ms\" is no tolerance"},
        {"below zero", {"capture", "-c", "0", "-c", "1", "--sync=-5ms"}, 2, "\"-5ms\" is no tolerance"},
        {"no time", {"capture", "-c", "0", "-c", "1", "--sync=soon"}, 2, "\"soon\" is no tolerance"},
        {"a video file", {"capture", "-c", "0", "-c", "1", "--sync", "-o", "c{camera}.mkv"}, 2, "a video file"},
        {"a video file named in capitals", {"capture", "-c", "0", "-c", "1", "--sync", "-o", "c{camera}-#.MP4"}, 2,
         "a video file"},
        {"a stream", {"capture", "-c", "0", "-c", "1", "--sync", "--codec", "h264", "-o", "c{camera}-#.raw"}, 2,
         "a video file"},
        {"no set number in the names", {"capture", "-c", "0", "-c", "1", "--sync", "-o", "c{camera}.raw"}, 2,
         "needs # (the set's number)"},
        {"with --reconnect", {"capture", "-c", "0", "-c", "1", "--sync", "--reconnect"}, 2, "without --reconnect"},
        {"a trigger mode off", {"capture", "-c", "1", "--trigger=off"}, 2, "\"off\" is no trigger mode"},
        {"a trigger mode beyond", {"capture", "-c", "1", "--trigger=4"}, 2, "\"4\" is no trigger mode"},
        {"a camera without a trigger mode", {"capture", "-c", "1", "-c", "0", "--trigger"}, 4,
         "camera 0 Simulated UVC Camera (/dev/video0) has no trigger mode"},
    };
    for (const kavelotest::Refusal& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
    // This holds even though camera 1 has a trigger mode and comes first in the last row.
    EXPECT_EQ(triggerWrites(), std::vector<kvtest::Bytes>{});
    EXPECT_EQ(kavelotest::NamesIn(folder), std::vector<std::string>{});
}

// --trigger sets the mode on the maker's camera for the run and puts the one before back, however
// the run ends.
TEST_F(KaveloSync, TriggerModeSetForTheRunAndPutBack)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string second;  // the fake camera's settings
        int signal;
        int status;
        kvtest::Bytes mode;  // the word written for the run
    };
    // The default and 1 write the same word. With SIGTERM the run exits 130, and error-next makes
    // the camera fail so the run exits 1; each row still puts the periodic word back.
    const std::vector<Row> rows = {
        {"the default", {"--trigger", "-n", "2"}, "", 0, 0, {0x03, 0x81}},
        {"by name", {"--trigger=non-periodic", "-n", "2"}, "", 0, 0, {0x03, 0x83}},
        {"by number", {"--trigger=1", "-n", "2"}, "", 0, 0, {0x03, 0x81}},
        {"SIGTERM", {"--trigger", "-n", "0", "-o", "f-#.raw"}, "", SIGTERM, 130, {0x03, 0x81}},
        {"the camera failing", {"--trigger", "-n", "5"}, "error-next=(boolean)true", 0, 1, {0x03, 0x81}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cameras("", row.second);
        simulated->maker().mcu->set(kTriggerRegister, kvtest::Bytes{0x03, 0x82});  // periodic before the run
        // Cleared so that triggerWrites() sees only this run's writes.
        simulated->maker().mcu->clearMessagesWritten();
        kavelotest::RunOptions options;
        options.signalToSend = row.signal;
        // With a signal, it is sent after the second line of output; without one, no signal is
        // sent.
        options.signalAfterLines = row.signal != 0 ? 2 : 0;
        options.timeout = std::chrono::seconds(30);
        std::vector<std::string> arguments = {"capture", "-c", "1"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments, options);
        EXPECT_EQ(result.status, row.status) << result.err;
        // Exactly two writes: the run's mode, then the word the register held before the run.
        EXPECT_EQ(triggerWrites(), (std::vector<kvtest::Bytes>{row.mode, {0x03, 0x82}}));
        // After the run, the register holds the earlier word.
        EXPECT_EQ(simulated->maker().mcu->get(kTriggerRegister, 2), (kvtest::Bytes{0x03, 0x82}));
    }
}

// Each key these tests check must be documented; UndocumentedKeys returns those that are not, and
// the list must be empty.
TEST(KaveloSyncDocs, EveryKeyIsDocumented)
{
    EXPECT_EQ(kavelotest::UndocumentedKeys({&kSetsKeys, &kSetsCameraKeys, &kSetRecordKeys, &kSetMemberKeys}),
              std::vector<std::string>{});
}

}  // namespace kavelo_sync
}  // namespace
