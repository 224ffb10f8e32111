/*
 * Keeps injections in a mutex-guarded deque: failNext and shortReads append, and take hands out
 * the first match, removing it when its count reaches zero.
 */
#include "harness/FaultPlan.h"

namespace kvtest {

void FaultPlan::failNext(int count, int error, RequestMatch match)
{
    // A count of zero or less adds nothing, so remaining always starts at 1 or more.
    if (count <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Injection{Fault{Fault::Type::Fail, error, 0}, match, count});
}

void FaultPlan::shortReads(int count, std::size_t bytes)
{
    if (count <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Short reads match only read requests.
    queue_.push_back(Injection{Fault{Fault::Type::ShortRead, 0, bytes}, RequestMatch::reads(), count});
}

void FaultPlan::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

bool FaultPlan::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

std::optional<FaultPlan::Fault> FaultPlan::take(RequestKind kind, unsigned long code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!it->match.matches(kind, code)) {
            continue;
        }
        Fault fault = it->fault;
        // The fault is copied before erase; failNext(2, …) serves two takes, then leaves.
        if (--it->remaining == 0) {
            queue_.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

}  // namespace kvtest
