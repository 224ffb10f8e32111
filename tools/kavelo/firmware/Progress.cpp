/*
 * Turns the percentages of a long write into output on standard error. update clamps each one to
 * 0..100 and keeps only rising ones, then redraws the bar in place on a terminal or writes a line
 * at each new tenth otherwise. When quiet it still records the percentage, so percent() and
 * secondsLeft() answer. finish ends the bar's line once, and the destructor calls it. callback
 * captures this, so the Progress must outlive every call of the function it returns.
 */
#include "firmware/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "output/Output.h"

namespace kavelo {

namespace {

std::string Clock(int seconds)
{
    // -1 from secondsLeft shows as --:--; 125 shows as 2:05, and minutes are not capped, so 3725
    // shows as 62:05.
    if (seconds < 0)
        return "--:--";
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

std::string Bytes(uint64_t bytes)
{
    char text[32];
    // 1023 gives "1023 B", 1536 gives "1.5 KiB" and 3145728 gives "3.0 MiB".
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

}  // namespace

Progress::Progress(std::string what, uint64_t totalBytes, bool quiet)
    : what_(std::move(what)), totalBytes_(totalBytes), quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now())
{
}

Progress::~Progress()
{
    finish();
}

void Progress::update(int percent)
{
    percent = std::clamp(percent, 0, 100);
    // percent_ starts at -1, so a first 0 passes, while a repeated percentage draws nothing.
    if (percent <= percent_)
        return;
    percent_ = percent;
    if (quiet_)
        return;
    if (terminal_) {
        drawBar();
    } else if (percent / 10 > lastLine_ / 10) {
        lastLine_ = percent - percent % 10;
        writeLine(lastLine_);
    }
}

void Progress::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (!quiet_ && terminal_ && percent_ >= 0)
        Output::ToStandardError("\n");
}

std::function<void(int)> Progress::callback()
{
    return [this](int percent) { update(percent); };
}

int Progress::secondsLeft() const
{
    if (percent_ <= 0)
        return -1;
    const double gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // 20 seconds gone at 40 % gives 20 × 60 / 40 = 30 seconds left; the 0.5 rounds to the nearest
    // second.
    return static_cast<int>(gone * (100 - percent_) / percent_ + 0.5);
}

void Progress::drawBar() const
{
    constexpr int kWidth = 30;
    const int filled = percent_ * kWidth / 100;
    const int gone = static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    // The leading \r puts the cursor back at the line's start, so each draw overwrites the last
    // one.
    std::string line = "\r" + what_ + " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent_);
    line += number;
    if (totalBytes_ > 0)
        line += "  " + Bytes(totalBytes_ * percent_ / 100) + " / " + Bytes(totalBytes_);
    line += "  " + Clock(gone) + " gone, " + Clock(secondsLeft()) + " left ";
    Output::ToStandardError(line);
}

void Progress::writeLine(int percent) const
{
    std::string line = what_ + ": " + std::to_string(percent) + "%";
    if (totalBytes_ > 0)
        line += " (" + Bytes(totalBytes_ * percent / 100) + " of " + Bytes(totalBytes_) + ")";
    Output::ToStandardError(line + "\n");
}

}  // namespace kavelo
