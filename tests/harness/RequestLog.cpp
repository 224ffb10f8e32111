/*
 * Keeps the request log as a vector behind one mutex. The harness appends entries, each stamped
 * with a sequence number, and can amend one later through update(); the test side gets copies,
 * names or counts. Sequence numbers start at 1 and keep rising across clear(), so an update aimed
 * at a cleared entry finds nothing and changes nothing.
 */
#include "harness/RequestLog.h"

#include <algorithm>

namespace kvtest {

std::vector<LoggedRequest> RequestLog::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> RequestLog::names() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) {
        names.push_back(entry.name);
    }
    return names;
}

std::size_t RequestLog::count(unsigned long code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [code](const LoggedRequest& entry) {
        // Only ioctl entries count, so a read or write whose code field equals `code` is left out.
        return entry.kind == RequestKind::Ioctl && entry.code == code;
    }));
}

std::size_t RequestLog::count(RequestKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [kind](const LoggedRequest& entry) { return entry.kind == kind; }));
}

std::size_t RequestLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::uint64_t RequestLog::append(LoggedRequest entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The stamp is taken under the lock, so numbers are unique and follow the order of the vector.
    entry.sequence = nextSequence_++;
    entries_.push_back(std::move(entry));
    return entries_.back().sequence;
}

void RequestLog::update(std::uint64_t sequence, const std::function<void(LoggedRequest&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers usually concern the newest entries.
    auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                              [sequence](const LoggedRequest& entry) { return entry.sequence == sequence; });
    if (found != entries_.rend()) {
        change(*found);
    }
}

}  // namespace kvtest
