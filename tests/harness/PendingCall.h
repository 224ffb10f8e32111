// A request whose answer comes later (DeviceCall::defer()), e.g. a blocking read that the test
// satisfies from its own thread. Answer it exactly once, from any thread; a pending call that is
// dropped unanswered fails the test and answers EIO so the caller does not hang.
#pragma once

#include <memory>

namespace kvtest {

class CallState;

class PendingCall {
public:
    PendingCall() = default;

    void succeed(long result = 0);
    void fail(int error);
    bool valid() const { return state_ != nullptr; }
    bool answered() const;

private:
    friend class DeviceCall;
    explicit PendingCall(std::shared_ptr<CallState> state);

    std::shared_ptr<CallState> state_;
};

}  // namespace kvtest
