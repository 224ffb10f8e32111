// The rate of a running capture on standard error, once a second:
//     frames 90  fps 30.0  dropped 0  18.4 MB/s
// and, while pictures are encoded by workers, the frames dropped because their queue was full
// and the frames waiting for them:
//     frames 90  fps 30.0  dropped 0  18.4 MB/s  dropped by kavelo 3  behind 12
// On a terminal one line redrawn in place; with --stats one plain line each second instead (on a
// terminal too, so that a log keeps them all). -q and --json keep the redrawn line away; --stats,
// asked for by name, is printed with them. Nothing ever goes to standard output, which holds the
// answer or the frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/CaptureStats.h"

namespace kavelo {

class CaptureStatusLine {
public:
    enum class Mode { kNone, kRedrawn, kLines };

    // The encoders' figures: frames dropped for a full queue, frames queued or being encoded.
    struct Encoder {
        uint64_t dropped = 0;
        size_t behind = 0;
    };

    // The mode for a capture: `stats` (--stats given), `quiet` (-q or --json), `terminal` (standard
    // error is one).
    static Mode Choose(bool stats, bool quiet, bool terminal);
    // The line's text, without a line end: `dropped` is none when the camera numbers no frames.
    static std::string Text(const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                            std::optional<Encoder> encoder = std::nullopt);

    explicit CaptureStatusLine(Mode mode);
    ~CaptureStatusLine();
    CaptureStatusLine(const CaptureStatusLine&) = delete;
    CaptureStatusLine& operator=(const CaptureStatusLine&) = delete;

    void show(const CaptureStats::Period& period, std::optional<uint64_t> dropped,
              std::optional<Encoder> encoder = std::nullopt);
    // Shows a line of any text the same way (the lines of several cameras at once).
    void showText(const std::string& text);
    // Ends a redrawn line, so that what follows starts on a line of its own (once).
    void finish();

private:
    Mode mode_;
    size_t drawnLength_ = 0;
};

}  // namespace kavelo
