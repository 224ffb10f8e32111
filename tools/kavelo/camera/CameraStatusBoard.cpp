/*
 * Formats each camera's status line outside the lock, then under one mutex either prints it as a
 * line of its own or stores it in the camera's slot and redraws one line joining every slot that
 * has reported. finish takes the same mutex, so it cannot cut into a redraw.
 */
#include "camera/CameraStatusBoard.h"

namespace kavelo {

CameraStatusBoard::CameraStatusBoard(CaptureStatusLine::Mode mode, std::vector<int> cameras)
    : mode_(mode), line_(mode), cameras_(std::move(cameras)), latest_(cameras_.size())
{
}

void CameraStatusBoard::show(size_t slot, const CaptureStats::Period& period, std::optional<uint64_t> dropped,
                             std::optional<CaptureStatusLine::Encoder> encoder)
{
    // A slot past the camera list is dropped rather than indexed.
    if (mode_ == CaptureStatusLine::Mode::kNone || slot >= cameras_.size())
        return;
    const std::string text = "camera " + std::to_string(cameras_[slot]) + ": " +
                             CaptureStatusLine::Text(period, dropped, encoder);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == CaptureStatusLine::Mode::kLines) {
        line_.showText(text);
        return;
    }
    latest_[slot] = text;
    std::string all;
    // Slots with no figures yet are skipped, so with slots for cameras 0 and 2 where only camera 2
    // has reported, the line starts "camera 2: " with no separator before it.
    for (const std::string& one : latest_) {
        if (one.empty())
            continue;
        all += (all.empty() ? "" : "  |  ") + one;
    }
    line_.showText(all);
}

void CameraStatusBoard::finish()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    line_.finish();
}

}  // namespace kavelo
