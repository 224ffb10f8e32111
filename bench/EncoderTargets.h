// The targets of kavelo capture's encoders in bench_kavelo_encoders, and the verdict on a row's
// figures: figures in, met or not met out, no clocks and no programs. Also how long a run of the
// benchmark takes for its arguments.
#pragma once

#include <optional>
#include <string>

namespace kvbench {

// What a row must hold; a row with neither is reported without a target.
struct EncoderTarget {
    // Every frame the camera delivered is kept (none dropped by kavelo's encoder queue).
    bool everyFrame = false;
    // The CPU per frame the row adds beyond its own raw row (the same frames to /dev/null) is at
    // most kBeyondRawOfLaunch times what gst-launch-1.0's row of the same pipeline adds beyond
    // gst-launch-1.0's own raw row: each program's encoder or muxer judged without what its camera
    // costs it.
    bool beyondRawOfLaunch = false;
};

constexpr double kBeyondRawOfLaunch = 1.2;

// A row's figures and those of the rows it is compared with (CPU milliseconds per frame); a row
// that is not there (not run, failed, or none to compare with) is left empty.
struct EncoderFigures {
    long kept = 0;
    long delivered = 0;
    double cpuMs = 0;
    std::optional<double> rawCpuMs;        // its own raw row
    std::optional<double> launchCpuMs;     // gst-launch-1.0's row of the same pipeline
    std::optional<double> launchRawCpuMs;  // gst-launch-1.0's raw row of the same frames
};

struct EncoderVerdict {
    bool judged = false;  // the row has a target
    bool met = true;      // every target of it met (true when it has none)
    std::string text;     // "met: ...", "NOT MET: ...", "no target: ..." or empty (nothing to say)
};

EncoderVerdict JudgeEncoderRow(const EncoderTarget& target, const EncoderFigures& figures);

// Seconds a run of `rows` rows of `seconds` each takes over `rounds` rounds; `briefRuns`: each row
// runs a second time for kBriefRunSeconds (when the program's CPU clock cannot be read in the
// middle of a row: rows under kSteadyClockSeconds, or a profiler in front).
double EncoderBenchSeconds(double seconds, int rows, int rounds, bool briefRuns);

constexpr double kBriefRunSeconds = 1.0;
constexpr double kSteadyClockSeconds = 3.0;

// "about 9 min" / "about 40 s" for a duration in seconds.
std::string AboutDuration(double seconds);

}  // namespace kvbench
