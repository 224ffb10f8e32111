// Queue of faults to inject into a model's requests. Each request takes the first queued injection
// that matches it (queue order), which then counts down; spent injections leave the queue.
#pragma once

#include "harness/RequestMatch.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kvtest {

class FaultPlan {
public:
    struct Fault {
        enum class Type { Fail, ShortRead };
        Type type = Type::Fail;
        int error = 0;          // Fail: errno of the answer
        std::size_t limit = 0;  // ShortRead: most bytes the read may return
    };

    void failNext(int count, int error, RequestMatch match);
    void shortReads(int count, std::size_t bytes);
    void clear();
    bool empty() const;

    // Consumes one use of the first matching injection.
    std::optional<Fault> take(RequestKind kind, unsigned long code);

private:
    struct Injection {
        Fault fault;
        RequestMatch match;
        int remaining = 0;
    };

    mutable std::mutex mutex_;
    std::deque<Injection> queue_;
};

}  // namespace kvtest
