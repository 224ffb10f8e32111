/*
 * Lets a test answer a deferred request. Each answer is passed to the shared CallState: success as
 * (result, 0) and failure as (-1, error). Calling either on an empty PendingCall reports a harness
 * fault and does nothing.
 */
#include "harness/PendingCall.h"

#include "harness/CallState.h"
#include "harness/HarnessFault.h"

namespace kvtest {

PendingCall::PendingCall(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

void PendingCall::succeed(long result)
{
    if (!state_) {
        HarnessFault() << "answer to an empty PendingCall";
        return;
    }
    state_->complete(result, 0);
}

void PendingCall::fail(int error)
{
    if (!state_) {
        HarnessFault() << "answer to an empty PendingCall";
        return;
    }
    state_->complete(-1, error);
}

bool PendingCall::answered() const
{
    // An empty PendingCall counts as unanswered.
    return state_ && state_->answered();
}

}  // namespace kvtest
