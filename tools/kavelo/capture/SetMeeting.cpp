/*
 * Groups the frames of several cameras into numbered sets under one mutex, keeps every every_-th
 * set, and writes a set's record only after all of its frames' records went in. offer feeds
 * FrameSets and fills each camera's outbox, take empties one outbox, and recorded gathers entries
 * per set until the set's line can be added to the records. close and ended pass through to
 * FrameSets under the same lock.
 */
#include "capture/SetMeeting.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "output/JsonObject.h"

namespace kavelo {

namespace {

std::optional<int64_t> KnownValue(int64_t value)
{
    // A negative value stands for unknown (the Entry fields default to -1) and goes into the
    // record as no value.
    return value >= 0 ? std::optional<int64_t>(value) : std::nullopt;
}

}  // namespace

SetMeeting::SetMeeting(std::vector<int> cameras, int64_t toleranceNs, std::optional<uint64_t> limit, uint64_t every,
                       FrameRecords& records)
    : cameras_(std::move(cameras)),
      every_(every == 0 ? 1 : every),
      records_(records),
      sets_(cameras_.size(), toleranceNs, limit),
      outboxes_(cameras_.size())
{
}

void SetMeeting::offer(size_t slot, FrameSets::Frame frame)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // add returns the sets that this frame completed; each is handled here and then dropped.
    for (FrameSets::Set& set : sets_.add(slot, std::move(frame))) {
        // Only sets whose number divides by every_ are kept: with every_ 3, sets 3, 6 and 9 pass
        // and sets 4 and 5 do not.
        if (set.number % every_ != 0)
            continue;
        // A kept set waits for its frames' records only when records are kept, with one empty
        // entry per camera.
        if (records_.kept())
            unrecorded_[set.number] = {set.spreadNs, std::vector<std::optional<Entry>>(cameras_.size())};
        // Each frame of the set goes into the outbox of its own slot, tagged with the set's
        // number.
        for (size_t camera = 0; camera < set.frames.size(); ++camera)
            outboxes_[camera].push_back({set.number, std::move(set.frames[camera])});
    }
}

std::deque<SetMeeting::Member> SetMeeting::take(size_t slot)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Member> taken;
    // Swapping under the lock leaves the outbox empty and hands the caller everything it held.
    taken.swap(outboxes_[slot]);
    return taken;
}

void SetMeeting::close()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    sets_.close();
}

bool SetMeeting::ended() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return sets_.ended();
}

void SetMeeting::recorded(size_t slot, uint64_t set, const Entry& entry)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = unrecorded_.find(set);
    // A set never noted (records off, a set not kept) or already written is ignored.
    if (found == unrecorded_.end())
        return;
    Unrecorded& waiting = found->second;
    waiting.entries[slot] = entry;
    std::vector<Entry> whole;
    for (const std::optional<Entry>& one : waiting.entries) {
        // Still waiting for another camera's frame: a second call for the same slot only replaces
        // that slot's entry.
        if (!one)
            return;
        whole.push_back(*one);
    }
    const std::string line = Line(set, waiting.spreadNs, whole);
    // The entry is erased before addEvent, so it is gone even if addEvent throws.
    unrecorded_.erase(found);
    records_.addEvent(line);
}

std::string SetMeeting::Line(uint64_t set, int64_t spreadNs, const std::vector<Entry>& entries)
{
    rapidjson::Document document;
    auto& allocator = document.GetAllocator();
    // Every value, frames and record alike, is built in the one document's allocator, which the
    // PushBack needs.
    rapidjson::Value frames(rapidjson::kArrayType);
    for (const Entry& entry : entries) {
        JsonObject one(allocator);
        one.add("camera", entry.camera)
            .add("sequence", KnownValue(entry.sequence))
            .add("monotonic_ns", KnownValue(entry.monotonicNs))
            .add("timestamp_ns", KnownValue(entry.timestampNs))
            .add("file", entry.file);
        frames.PushBack(one.take(), allocator);
    }
    JsonObject record(allocator);
    record.add("set", static_cast<int64_t>(set)).add("spread_ns", spreadNs).add("cameras", std::move(frames));
    const rapidjson::Value value = record.take();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace kavelo
