// kavelo capture --sync: the grouping of frames into sets on fixed capture times, the tolerance's
// text, the meeting of the cameras' threads with its set records; then the program on the
// simulated machine, two cameras whose frames the fake source stamps on known CLOCK_MONOTONIC
// instants ("monotonic-grid"), one of them losing frames, stalling or starting late, the
// refusals, and --trigger set and put back on the maker's board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "capture/FrameRecords.h"
#include "capture/FrameSets.h"
#include "capture/SetMeeting.h"
#include "capture/SyncTolerance.h"
#include "common/CommandError.h"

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
    size_t camera;
    int64_t ns;
};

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

struct Missed {
    uint64_t unmatched;
    uint64_t beforeFirstSet;
    uint64_t afterLastSet;
};

TEST(FrameSets, SetsAndMissedFramesOnFixedTimes)
{
    struct Row {
        const char* name;
        size_t cameras;
        int64_t tolerance;
        std::optional<uint64_t> limit;
        std::vector<Taken> frames;  // in the order handed in
        std::vector<std::vector<int64_t>> sets;
        std::vector<int64_t> spreads;
        std::vector<Missed> missed;  // per camera, after close()
    };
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
        FrameSets sets(row.cameras, row.tolerance, row.limit);
        std::vector<std::vector<int64_t>> formed;
        std::vector<int64_t> spreads;
        std::vector<uint64_t> numbers;
        for (const Taken& taken : row.frames) {
            for (const FrameSets::Set& set : sets.add(taken.camera, At(taken.ns))) {
                formed.push_back(TimesOf(set));
                spreads.push_back(set.spreadNs);
                numbers.push_back(set.number);
            }
            for (size_t camera = 0; camera < row.cameras; ++camera)
                EXPECT_LE(sets.waiting(camera), FrameSets::kWindow);
        }
        sets.close();
        EXPECT_EQ(formed, row.sets);
        EXPECT_EQ(spreads, row.spreads);
        EXPECT_EQ(sets.sets(), row.sets.size());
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

TEST(SyncTolerance, WhatIsNoTime)
{
    struct Row {
        const char* text;
        const char* why;
    };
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

// A folder of the test's own, removed with what it holds.
class OwnFolder {
public:
    OwnFolder()
    {
        char name[] = "/tmp/kavelo-sync-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~OwnFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The cameras' threads meet: each takes only its own frames of the sets kept (--every), in order,
// and a set's record goes in once the last of its frames' records did.
TEST(SetMeeting, EachCameraTakesItsOwnFramesAndTheSetRecordFollowsThemAll)
{
    const OwnFolder folder;
    kavelo::FrameRecords records(folder.file("m.jsonl"), -1, "");
    SetMeeting meeting({4, 7}, 50, std::nullopt, 2, records);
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
    EXPECT_EQ(numbersOf(meeting.take(0)), (Numbers{{0, 0}, {2, 2}, {4, 4}}));
    EXPECT_EQ(numbersOf(meeting.take(1)), (Numbers{{0, 10}, {2, 12}, {4, 14}}));
    EXPECT_TRUE(meeting.take(0).empty());

    meeting.recorded(1, 2, {7, 12, 220, 5, std::string("s-000002-7.raw")});
    meeting.recorded(0, 0, {4, 0, 0, -1, std::nullopt});
    EXPECT_EQ(Slurp(folder.file("m.jsonl")), "");
    meeting.recorded(0, 2, {4, 2, 200, 3, std::string("s-000002-4.raw")});
    EXPECT_EQ(Slurp(folder.file("m.jsonl")),
              "{\"set\":2,\"spread_ns\":20,\"cameras\":[{\"camera\":4,\"sequence\":2,\"monotonic_ns\":200,"
              "\"timestamp_ns\":3,\"file\":\"s-000002-4.raw\"},{\"camera\":7,\"sequence\":12,\"monotonic_ns\":220,"
              "\"timestamp_ns\":5,\"file\":\"s-000002-7.raw\"}]}\n");
    meeting.recorded(1, 2, {7, 12, 220, 5, std::string("again")});  // a set recorded once only
    EXPECT_EQ(Lines(Slurp(folder.file("m.jsonl"))).size(), 1u);

    meeting.close();
    EXPECT_TRUE(meeting.ended());
    meeting.offer(0, At(900));
    EXPECT_EQ(meeting.sets().missed(0).afterLastSet, 1u);
}

}  // namespace kavelo_sync
}  // namespace
