// Where the cameras of `capture --sync` meet: each camera's thread hands its frames in (offer) and
// takes the frames of its own that sets took (take), to write them with the set's number; the
// grouping itself is FrameSets', under one lock.
//
// Only every `every`-th set is kept (--every): the frames of the others are let go once grouped.
// A set's record (--metadata) goes in once each of its frames' records went in (recorded), so that
// it follows the records of its frames, all whole in their files:
//     {"set":12,"spread_ns":41000,"cameras":[{"camera":0,"sequence":96,"monotonic_ns":...,
//      "timestamp_ns":...,"file":"s-000012-0.png"},...]}
// A set one of whose frames did not reach its file (the encoders' queue was full) has no record.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameRecords.h"
#include "capture/FrameSets.h"

namespace kavelo {

class SetMeeting {
public:
    // A frame of a set, for its camera to write.
    struct Member {
        uint64_t set = 0;
        FrameSets::Frame frame;
    };

    // What a set's record tells of one of its frames.
    struct Entry {
        int camera = 0;
        int64_t sequence = -1;
        int64_t monotonicNs = -1;
        int64_t timestampNs = -1;
        std::optional<std::string> file;
    };

    // `cameras`: the cameras' indexes in slot order.
    SetMeeting(std::vector<int> cameras, int64_t toleranceNs, std::optional<uint64_t> limit, uint64_t every,
               FrameRecords& records);

    void offer(size_t slot, FrameSets::Frame frame);
    // The frames of slot's camera that sets took since the last call, in set order.
    std::deque<Member> take(size_t slot);
    // The camera of `slot` ends: no set forms from now on (the frames waiting are after the last).
    void close();
    bool ended() const;

    // The record of `slot`'s frame of set `set` went in. Throws as FrameRecords::addEvent.
    void recorded(size_t slot, uint64_t set, const Entry& entry);

    // The grouping's figures, once every camera ended.
    const FrameSets& sets() const { return sets_; }
    const std::vector<int>& cameras() const { return cameras_; }

    // A set's record, line end included.
    static std::string Line(uint64_t set, int64_t spreadNs, const std::vector<Entry>& entries);

private:
    struct Unrecorded {
        int64_t spreadNs = 0;
        std::vector<std::optional<Entry>> entries;
    };

    std::vector<int> cameras_;
    uint64_t every_;
    FrameRecords& records_;
    mutable std::mutex mutex_;
    FrameSets sets_;
    std::vector<std::deque<Member>> outboxes_;
    std::map<uint64_t, Unrecorded> unrecorded_;
};

}  // namespace kavelo
