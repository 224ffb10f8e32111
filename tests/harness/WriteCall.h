// A write() on a simulated device node.
#pragma once

#include "harness/Bytes.h"
#include "harness/DeviceCall.h"

namespace kvtest {

class WriteCall : public DeviceCall {
public:
    explicit WriteCall(std::shared_ptr<CallState> state);

    // The bytes the caller wrote.
    const Bytes& data() const { return data_; }
    // Takes all the bytes (answer with succeed(count) to take fewer).
    void accept() { succeed(static_cast<long>(data_.size())); }

private:
    Bytes data_;
};

}  // namespace kvtest
