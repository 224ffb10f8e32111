// A read() on a simulated device node.
#pragma once

#include "harness/Bytes.h"
#include "harness/DeviceCall.h"
#include "harness/IoctlBuffer.h"

#include <cstddef>

namespace kvtest {

class ReadCall : public DeviceCall {
public:
    ReadCall(std::shared_ptr<CallState> state, std::size_t limit);

    // The count the caller passed to read().
    std::size_t requested() const;
    // The most this read may return: requested(), or less while shortReads() is in force.
    std::size_t length() const;
    // Returns min(data.size(), length()) bytes to the caller.
    void reply(const Bytes& data);
    // The caller's buffer, for models that fill it in place (answer with succeed(count)).
    IoctlBuffer buffer() const { return buffer_; }

private:
    IoctlBuffer buffer_;
    std::size_t limit_;
};

}  // namespace kvtest
