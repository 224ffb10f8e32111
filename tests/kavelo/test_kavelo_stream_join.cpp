// A camera taken back after it went (StreamJoin), on its own: what follows the gap goes on from
// what came before it, numbers without a hole and times with the gap kept, whatever the camera
// counts from when it is opened again.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "capture/StreamJoin.h"

namespace {

using std::chrono::milliseconds;

struct Delivered {
    bool rejoinBefore;  // the camera went and came back before this frame
    int64_t sequence;
    int64_t timestampNs;
    int64_t arrivalMs;
};

struct Out {
    int64_t sequence;
    int64_t timestampNs;
    bool operator==(const Out& other) const { return sequence == other.sequence && timestampNs == other.timestampNs; }
};

void PrintTo(const Out& out, std::ostream* stream)
{
    *stream << "{" << out.sequence << ", " << out.timestampNs << "}";
}

TEST(StreamJoin, FramesAfterTheGapGoOnFromTheLastBeforeItWithTheGapInTheirTimes)
{
    struct Row {
        const char* name;
        std::vector<Delivered> frames;
        std::vector<Out> out;
        int64_t gapMs;  // -1: no gap seen
    };
    const std::vector<Row> rows = {
        {"no gap: as delivered", {{false, 7, 1000, 0}, {false, 8, 34000, 33}}, {{7, 1000}, {8, 34000}}, -1},
        {"the camera counts from 0 again, its clock too",
         {{false, 41, 5000000000, 0}, {false, 42, 5033000000, 33}, {true, 0, 2000000, 2533}, {false, 1, 35000000, 2566}},
         {{41, 5000000000}, {42, 5033000000}, {43, 7533000000}, {44, 7566000000}}, 2500},
        {"the camera's numbers and clock run on past the old ones",
         {{false, 3, 100000000, 0}, {true, 900, 90000000000, 1000}},
         {{3, 100000000}, {4, 1100000000}}, 1000},
        {"two gaps add up",
         {{false, 0, 0, 0}, {true, 0, 0, 500}, {false, 1, 33000000, 533}, {true, 0, 0, 1533}},
         {{0, 0}, {1, 500000000}, {2, 533000000}, {3, 1533000000}}, 1000},
        {"no sequence numbers, no times: passed through",
         {{false, -1, -1, 0}, {true, -1, -1, 700}}, {{-1, -1}, {-1, -1}}, 700},
        {"a gap before the first frame: nothing to go on from",
         {{true, 5, 9000, 0}, {false, 6, 42000, 33}}, {{5, 9000}, {6, 42000}}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kavelo::StreamJoin join;
        const kavelo::StreamJoin::Clock::time_point start{};
        std::vector<Out> out;
        for (const Delivered& frame : row.frames) {
            if (frame.rejoinBefore)
                join.rejoin();
            const auto joined = join.next({frame.sequence, frame.timestampNs}, start + milliseconds(frame.arrivalMs));
            out.push_back({joined.sequence, joined.timestampNs});
        }
        EXPECT_EQ(out, row.out);
        const auto gap = join.lastGap();
        EXPECT_EQ(gap ? std::chrono::duration_cast<milliseconds>(*gap).count() : -1, row.gapMs);
    }
}

}  // namespace
