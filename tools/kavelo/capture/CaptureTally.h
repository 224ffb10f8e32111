// What one camera's capture counted: frames received, kept, corrupted and skipped, the frames the
// camera's sequence numbers show were lost, the arrival times and the files written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureStats.h"

namespace kavelo {

struct CaptureTally {
    using Clock = std::chrono::steady_clock;

    // A gap where the camera went and was taken back (--reconnect).
    struct Reconnection {
        uint64_t afterFrames = 0;  // frames counted before it
        double seconds = 0;        // from the last frame before to the camera open again
        std::string deviceNode;    // where it came back
    };

    uint64_t frames = 0;
    uint64_t kept = 0;
    uint64_t corrupted = 0;
    uint64_t skipped = 0;
    std::optional<uint64_t> dropped = 0;  // none once a frame came without a sequence number
    int64_t lastSequence = -1;
    Clock::time_point first;
    Clock::time_point last;
    std::vector<std::string> files;
    std::vector<Reconnection> reconnections;
    CaptureStats stats;

    double seconds() const { return frames < 2 ? 0.0 : std::chrono::duration<double>(last - first).count(); }
    double fps() const { return seconds() > 0 ? static_cast<double>(frames - 1) / seconds() : 0.0; }

    void count(int64_t sequence, Clock::time_point now)
    {
        if (frames == 0)
            first = now;
        last = now;
        ++frames;
        if (sequence < 0)
            dropped.reset();
        else if (dropped && lastSequence >= 0 && sequence > lastSequence + 1)
            *dropped += static_cast<uint64_t>(sequence - lastSequence - 1);
        lastSequence = sequence;
    }
};

}  // namespace kavelo
