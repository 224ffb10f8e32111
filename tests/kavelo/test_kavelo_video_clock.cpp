// The times a video file's frames get (VideoClock), on their own: the camera's times from the
// first frame, arrival times where the camera gives none, and never a time that goes back or
// repeats, whatever the camera's clock does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "capture/VideoClock.h"

namespace {

using std::chrono::milliseconds;

struct Frame {
    int64_t timestampNs;  // -1: none
    int64_t arrivalMs;
};

TEST(VideoClock, EachFrameGetsItsCameraTimeAndNeverOneThatGoesBack)
{
    struct Row {
        const char* name;
        int framerate;
        std::vector<Frame> frames;
        std::vector<uint64_t> times;
    };
    const std::vector<Row> rows = {
        {"camera times from the first", 30, {{5000000000, 7}, {5033333333, 45}, {5100000000, 90}},
         {0, 33333333, 100000000}},
        {"no camera times: arrival times", 30, {{-1, 100}, {-1, 140}, {-1, 170}}, {0, 40000000, 70000000}},
        {"only the first frame stamped", 30, {{0, 5}, {-1, 38}, {-1, 72}}, {0, 33000000, 67000000}},
        {"the camera's clock starts again", 30,
         {{5000000000, 0}, {5033333333, 33}, {10000000, 66}, {43333333, 100}},
         {0, 33333333, 66666666, 99999999}},
        {"the same time twice", 30, {{1000, 0}, {33334333, 33}, {33334333, 66}}, {0, 33333333, 66666666}},
        {"no frame rate: a millisecond on", 0, {{900000000, 0}, {100000000, 10}}, {0, 1000000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kavelo::VideoClock clock(row.framerate);
        const kavelo::VideoClock::Clock::time_point start{};
        std::vector<uint64_t> times;
        for (const Frame& frame : row.frames)
            times.push_back(clock.next(frame.timestampNs, start + milliseconds(frame.arrivalMs)));
        EXPECT_EQ(times, row.times);
    }
}

}  // namespace
