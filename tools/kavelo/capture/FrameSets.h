// The grouping of `capture --sync`: the frames of several cameras into sets, one frame of each
// camera, all taken within a tolerance of each other, by their capture times on CLOCK_MONOTONIC.
//
// Each camera hands its frames in the order it took them. A camera's frames wait until every
// camera has one waiting; then, earliest first:
// - when the earliest waiting frames of all cameras lie within the tolerance (the spread, latest
//   less earliest capture time, at most the tolerance) they form the next set, unless the camera
//   of the earliest of them has a later frame waiting that gives a smaller spread (then that one
//   is taken: the earlier frame is unmatched);
// - otherwise the earliest waiting frame can join no set (every other camera's frames to come lie
//   further off) and is unmatched.
// A camera holds at most kWindow frames waiting: while another camera has none waiting (it stalls,
// or starts later), the oldest beyond the window is unmatched, so a stalled camera never makes the
// frames of the others pile up.
//
// Frames no set took before the first set are counted apart (`beforeFirstSet`: the cameras start
// at different moments), and so are the frames still waiting when the grouping ends, or handed in
// after it ended (`afterLastSet`); neither counts as unmatched. The grouping ends after `limit`
// sets (none: no limit), or when close() is called.
//
// Not thread-safe: the capture's SetMeeting calls it under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kavelo {

class FrameSets {
public:
    // The most frames a camera holds waiting for the others.
    static constexpr size_t kWindow = 8;

    // One frame of a camera, with what its file and record need.
    struct Frame {
        int64_t monotonicNs = -1;  // the capture time the grouping goes by
        int64_t sequence = -1;
        int64_t timestampNs = -1;
        int timestampSource = 0;
        std::chrono::system_clock::time_point arrived;
        std::optional<uint64_t> droppedSoFar;
        std::vector<uint8_t> bytes;
    };

    // A set formed: its number (from 0), its spread and one frame of each camera, in camera order.
    struct Set {
        uint64_t number = 0;
        int64_t spreadNs = 0;
        std::vector<Frame> frames;
    };

    // What became of a camera's frames that no set took.
    struct Missed {
        uint64_t unmatched = 0;
        uint64_t beforeFirstSet = 0;
        uint64_t afterLastSet = 0;
    };

    // `cameras` at least 2, `toleranceNs` more than 0.
    FrameSets(size_t cameras, int64_t toleranceNs, std::optional<uint64_t> limit);

    // Hands in the next frame of `camera`; the sets it completed, in order.
    std::vector<Set> add(size_t camera, Frame frame);
    // Ends the grouping: the frames waiting are after the last set, and so is every frame to come.
    void close();
    // Whether the grouping ended (close(), or `limit` sets formed).
    bool ended() const { return ended_; }

    uint64_t sets() const { return spreads_.size(); }
    int64_t toleranceNs() const { return toleranceNs_; }
    const Missed& missed(size_t camera) const { return cameras_[camera].missed; }
    // The spreads' median (the mean of the middle two of an even count) and largest value; none
    // before the first set.
    std::optional<int64_t> medianSpreadNs() const;
    std::optional<int64_t> maxSpreadNs() const;
    // How many frames `camera` holds waiting now.
    size_t waiting(size_t camera) const { return cameras_[camera].waiting.size(); }

private:
    struct Camera {
        std::deque<Frame> waiting;
        Missed missed;
    };

    // Forms sets and lets frames go until some camera has none waiting.
    void settle(std::vector<Set>& formed);
    // The camera whose first waiting frame is the earliest (every camera has one).
    size_t earliest() const;
    // Latest less earliest of the first waiting frames, `camera`'s taken from its `place`.
    int64_t spreadWith(size_t camera, size_t place) const;
    // `camera`'s first waiting frame can join no set.
    void letGo(size_t camera);
    Set form();
    void endNow();

    std::vector<Camera> cameras_;
    int64_t toleranceNs_;
    std::optional<uint64_t> limit_;
    bool ended_ = false;
    std::vector<int64_t> spreads_;  // one per set, 8 bytes a set
};

}  // namespace kavelo
