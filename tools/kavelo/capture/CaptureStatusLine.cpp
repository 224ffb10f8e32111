/*
 * Picks once how a capture's rate reaches standard error, then prints it. Text() formats one
 * period's figures, and show() or showText() either append a plain line or redraw the same line
 * after a carriage return. drawnLength_ remembers the width last drawn, so a shorter line can
 * blank the rest. finish(), which the destructor also runs, ends a redrawn line.
 */
#include "capture/CaptureStatusLine.h"

#include <cstdio>

#include "output/Output.h"

namespace kavelo {

CaptureStatusLine::Mode CaptureStatusLine::Choose(bool stats, bool quiet, bool terminal)
{
    if (stats)
        return Mode::kLines;
    // --stats wins over both quiet and terminal; a redrawn line needs a terminal and no quiet.
    return terminal && !quiet ? Mode::kRedrawn : Mode::kNone;
}

std::string CaptureStatusLine::Text(const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                                    std::optional<Encoder> encoder)
{
    // snprintf cuts a longer text to 223 characters rather than write past the buffer.
    char text[224];
    std::snprintf(text, sizeof text, "frames %llu  fps %.1f  dropped %s  %.1f MB/s",
                  static_cast<unsigned long long>(period.frames), period.fps,
                  dropped ? std::to_string(*dropped).c_str() : "unknown", period.megabytesPerSecond);
    if (!encoder)
        return text;
    return text + ("  dropped by kavelo " + std::to_string(encoder->dropped) + "  behind " +
                   std::to_string(encoder->behind));
}

CaptureStatusLine::CaptureStatusLine(Mode mode) : mode_(mode) {}

CaptureStatusLine::~CaptureStatusLine()
{
    finish();
}

void CaptureStatusLine::show(const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                             std::optional<Encoder> encoder)
{
    showText(Text(period, dropped, encoder));
}

void CaptureStatusLine::showText(const std::string& text)
{
    if (mode_ == Mode::kLines) {
        Output::ToStandardError(text + "\n");
    } else if (mode_ == Mode::kRedrawn) {
        // Blanks over what is left of a longer line drawn before.
        const size_t blanks = drawnLength_ > text.size() ? drawnLength_ - text.size() : 0;
        Output::ToStandardError("\r" + text + std::string(blanks, ' '));
        drawnLength_ = text.size();
    }
}

void CaptureStatusLine::finish()
{
    if (mode_ == Mode::kRedrawn && drawnLength_ > 0)
        Output::ToStandardError("\n");
    // Reset, so that a second finish(), such as the destructor's, writes no second line end.
    drawnLength_ = 0;
}

}  // namespace kavelo
