// The progress of a long write or test on standard error: on a terminal one bar redrawn in place
// with the percentage, the bytes, the time gone and the time left; otherwise one line each 10 %.
// Nothing when quiet (e.g. --json, where the result at the end says it all).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kavelo {

class Progress {
public:
    // `what` names the work ("writing"); `totalBytes` is 0 when the work has no size.
    Progress(std::string what, uint64_t totalBytes, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A percentage from 0 to 100; lower ones than the last are ignored.
    void update(int percent);
    // Ends the bar's line (once).
    void finish();
    // What the library's progress callbacks take.
    std::function<void(int)> callback();

    int percent() const { return percent_; }
    // Seconds still to go from the rate so far; -1 before any progress.
    int secondsLeft() const;

private:
    void drawBar() const;
    void writeLine(int percent) const;

    std::string what_;
    uint64_t totalBytes_;
    bool quiet_;
    bool terminal_;
    bool finished_ = false;
    int percent_ = -1;
    int lastLine_ = -10;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace kavelo
