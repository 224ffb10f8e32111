/*
 * Forwards each query and answer to the shared CallState; the PendingCall from defer() holds the
 * same state, so it can answer later.
 */
#include "harness/DeviceCall.h"

#include "harness/CallState.h"

namespace kvtest {

DeviceCall::DeviceCall(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

ClientId DeviceCall::client() const
{
    return state_->client();
}

const std::string& DeviceCall::devnode() const
{
    return state_->devnode();
}

const std::string& DeviceCall::name() const
{
    return state_->name();
}

void DeviceCall::succeed(long result)
{
    state_->complete(result, 0);
}

void DeviceCall::fail(int error)
{
    // A failure answers -1 with the errno.
    state_->complete(-1, error);
}

bool DeviceCall::answered() const
{
    return state_->answered();
}

bool DeviceCall::deferred() const
{
    return state_->deferred();
}

PendingCall DeviceCall::defer()
{
    state_->markDeferred();
    return PendingCall(state_);
}

}  // namespace kvtest
