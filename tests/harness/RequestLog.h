// Every request a device model received, in arrival order. Written on the test bed's worker thread,
// read from the test thread: all operations are synchronised.
#pragma once

#include "harness/LoggedRequest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

class RequestLog {
public:
    // Copies of the entries, oldest first.
    std::vector<LoggedRequest> requests() const;
    // The names in arrival order, for asserting whole request sequences.
    std::vector<std::string> names() const;
    // Number of ioctl requests with this code.
    std::size_t count(unsigned long code) const;
    std::size_t count(RequestKind kind) const;
    std::size_t size() const;
    void clear();

    // Harness side.
    std::uint64_t append(LoggedRequest entry);
    // Runs `change` on the entry with this sequence number, if it is still in the log.
    void update(std::uint64_t sequence, const std::function<void(LoggedRequest&)>& change);

private:
    mutable std::mutex mutex_;
    std::vector<LoggedRequest> entries_;
    std::uint64_t nextSequence_ = 1;
};

}  // namespace kvtest
