// The status line of a capture of several cameras, fed from each camera's thread. With --stats,
// one line a second for each camera, "camera N: " before the figures of one camera; on a terminal
// one line redrawn in place that holds the latest figures of every camera, "  |  " between them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureStats.h"
#include "capture/CaptureStatusLine.h"

namespace kavelo {

class CameraStatusBoard {
public:
    // `cameras`: the index of each camera (as kavelo list shows), in the order of the slots.
    CameraStatusBoard(CaptureStatusLine::Mode mode, std::vector<int> cameras);
    CameraStatusBoard(const CameraStatusBoard&) = delete;
    CameraStatusBoard& operator=(const CameraStatusBoard&) = delete;

    // The figures of the camera of `slot`; from any thread.
    void show(size_t slot, const CaptureStats::Period& period, std::optional<uint64_t> dropped,
              std::optional<CaptureStatusLine::Encoder> encoder);
    // Ends a redrawn line (once every camera's thread has ended).
    void finish();

private:
    CaptureStatusLine::Mode mode_;
    CaptureStatusLine line_;
    std::vector<int> cameras_;
    std::vector<std::string> latest_;
    std::mutex mutex_;
};

}  // namespace kavelo
