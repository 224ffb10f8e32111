/*
 * Sorts each camera's frames into sets. add queues a frame; settle then, while every camera has
 * one waiting, either forms a set or lets the earliest frame go; a camera left holding more than
 * kWindow frames lets its oldest go. form takes the front frame of each camera and records the
 * set's spread. endNow moves whatever still waits into afterLastSet. spreads_ holds one spread per
 * set, so its size is the number of sets, and whether it is empty decides if a frame let go counts
 * before the first set or as unmatched.
 */
#include "capture/FrameSets.h"

#include <algorithm>

namespace kavelo {

FrameSets::FrameSets(size_t cameras, int64_t toleranceNs, std::optional<uint64_t> limit)
    : cameras_(cameras), toleranceNs_(toleranceNs), limit_(limit)
{
    // Without the reset, `sets() >= 0` would end the grouping right after the first set.
    if (limit_ && *limit_ == 0)
        limit_.reset();  // -n 0: until stopped
}

std::vector<FrameSets::Set> FrameSets::add(size_t camera, Frame frame)
{
    std::vector<Set> formed;
    Camera& own = cameras_[camera];
    // Once ended, a frame is only counted; nothing is queued again.
    if (ended_) {
        ++own.missed.afterLastSet;
        return formed;
    }
    own.waiting.push_back(std::move(frame));
    settle(formed);
    // Each add queues one frame, so a camera reaches kWindow + 1 at most and drops back to
    // kWindow: with kWindow 8, the ninth frame waiting makes the first one go.
    if (!ended_ && own.waiting.size() > kWindow)
        letGo(camera);  // another camera has none waiting, or settle would have gone on
    return formed;
}

void FrameSets::settle(std::vector<Set>& formed)
{
    const auto allWaiting = [this] {
        return std::all_of(cameras_.begin(), cameras_.end(), [](const Camera& one) { return !one.waiting.empty(); });
    };
    // Stops as soon as any camera has nothing waiting, or when endNow ran because the limit was
    // reached.
    while (!ended_ && allWaiting()) {
        const size_t first = earliest();
        const int64_t spread = spreadWith(first, 0);
        // Example, tolerance 5 ms, fronts at 0, 3 and 9 ms: the spread is 9, so the 0 ms frame
        // goes, because every later frame of the others lies at least as far from it.
        if (spread > toleranceNs_) {
            letGo(first);
            continue;
        }
        // Example, tolerance 20 ms: A holds 0 and 10, B and C 9 and 11; the spread with A's 0 is
        // 11, with A's 10 it is 2, so A's 0 is let go and the next pass forms 10, 9, 11.
        if (cameras_[first].waiting.size() > 1 && spreadWith(first, 1) < spread) {
            letGo(first);  // its next frame lies closer to the others'
            continue;
        }
        formed.push_back(form());
        // endNow also clears every queue, which ends the loop.
        if (limit_ && sets() >= *limit_)
            endNow();
    }
}

size_t FrameSets::earliest() const
{
    // The strict < keeps the lowest camera index on equal times.
    size_t found = 0;
    for (size_t camera = 1; camera < cameras_.size(); ++camera)
        if (cameras_[camera].waiting.front().monotonicNs < cameras_[found].waiting.front().monotonicNs)
            found = camera;
    return found;
}

int64_t FrameSets::spreadWith(size_t camera, size_t place) const
{
    // Only `camera` may be read at `place`; every other camera is read at its front frame.
    int64_t low = cameras_[camera].waiting[place].monotonicNs;
    int64_t high = low;
    for (size_t other = 0; other < cameras_.size(); ++other) {
        if (other == camera)
            continue;
        const int64_t time = cameras_[other].waiting.front().monotonicNs;
        low = std::min(low, time);
        high = std::max(high, time);
    }
    return high - low;
}

void FrameSets::letGo(size_t camera)
{
    Camera& one = cameras_[camera];
    // The caller makes sure a frame is waiting; pop_front on an empty deque is undefined.
    one.waiting.pop_front();
    if (spreads_.empty())
        ++one.missed.beforeFirstSet;
    else
        ++one.missed.unmatched;
}

FrameSets::Set FrameSets::form()
{
    Set set;
    // The sets formed so far, so numbers run from 0.
    set.number = spreads_.size();
    int64_t low = cameras_.front().waiting.front().monotonicNs;
    int64_t high = low;
    for (Camera& camera : cameras_) {
        const int64_t time = camera.waiting.front().monotonicNs;
        low = std::min(low, time);
        high = std::max(high, time);
        set.frames.push_back(std::move(camera.waiting.front()));
        camera.waiting.pop_front();
    }
    set.spreadNs = high - low;
    // Also what sets() counts and what medianSpreadNs and maxSpreadNs read.
    spreads_.push_back(set.spreadNs);
    return set;
}

void FrameSets::close()
{
    // A second close would count nothing new, and the guard skips it.
    if (!ended_)
        endNow();
}

void FrameSets::endNow()
{
    ended_ = true;
    for (Camera& camera : cameras_) {
        // Counted here even when no set was ever formed.
        camera.missed.afterLastSet += camera.waiting.size();
        camera.waiting.clear();
    }
}

std::optional<int64_t> FrameSets::medianSpreadNs() const
{
    if (spreads_.empty())
        return std::nullopt;
    // Sorted as a copy, so spreads_ keeps the order of the sets.
    std::vector<int64_t> sorted = spreads_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    // Example: spreads 4, 1, 3, 2 sort to 1, 2, 3, 4, and the median is (2 + 3) / 2 = 2 under
    // integer division.
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::optional<int64_t> FrameSets::maxSpreadNs() const
{
    if (spreads_.empty())
        return std::nullopt;
    return *std::max_element(spreads_.begin(), spreads_.end());
}

}  // namespace kavelo
