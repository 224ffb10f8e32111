// What every request handed to a device model has in common: who sent it and how to answer it.
// A handler answers with succeed() or fail(), throws DeviceError, or calls defer() and answers later.
#pragma once

#include "harness/LoggedRequest.h"
#include "harness/PendingCall.h"

#include <memory>
#include <string>

namespace kvtest {

class CallState;

class DeviceCall {
public:
    virtual ~DeviceCall() = default;

    ClientId client() const;
    const std::string& devnode() const;
    const std::string& name() const;

    void succeed(long result = 0);
    void fail(int error);
    bool answered() const;
    bool deferred() const;
    // Leaves the caller blocked until the returned handle is answered.
    PendingCall defer();

protected:
    explicit DeviceCall(std::shared_ptr<CallState> state);
    const std::shared_ptr<CallState>& state() const { return state_; }

private:
    std::shared_ptr<CallState> state_;
};

}  // namespace kvtest
