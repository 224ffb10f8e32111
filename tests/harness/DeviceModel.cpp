/*
 * Serves raw umockdev requests: each serve method wraps the client in a CallState and a typed
 * call, logs its arrival and takes at most one fault from the plan. An injected failure answers at
 * once; otherwise the overridden handler runs under the state lock. runHandler turns exceptions
 * into errno answers and requires each request to end answered or deferred. answerBrokenRequest
 * answers requests whose setup threw. The serve methods are noexcept, as the worker thread calls
 * them.
 */
#include "harness/DeviceModel.h"

#include "harness/CallState.h"
#include "harness/DeviceError.h"
#include "harness/HarnessFault.h"
#include "harness/SyscallAnswer.h"

#include <cerrno>
#include <cstdio>
#include <limits>

namespace kvtest {

DeviceModel::DeviceModel() : log_(std::make_shared<RequestLog>()) {}

DeviceModel::~DeviceModel() = default;

void DeviceModel::failNext(int count, int error, RequestMatch match)
{
    faults_.failNext(count, error, match);
}

void DeviceModel::shortReads(int count, std::size_t bytes)
{
    faults_.shortReads(count, bytes);
}

void DeviceModel::clearFaults()
{
    faults_.clear();
}

std::string DeviceModel::requestName(unsigned long code) const
{
    // 24 bytes hold "0x", up to 16 hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08lx", code);
    return text;
}

void DeviceModel::handleIoctl(IoctlCall& call)
{
    call.fail(ENOTTY);
}

void DeviceModel::handleRead(ReadCall& call)
{
    call.fail(EINVAL);
}

void DeviceModel::handleWrite(WriteCall& call)
{
    call.fail(EINVAL);
}

void DeviceModel::opened(ClientId) {}

template <class Handler>
void DeviceModel::runHandler(DeviceCall& call, Handler&& handler) noexcept
{
    // Held for the whole handler; the mutex is recursive, so handlers may call accessors that take
    // it again.
    auto lock = lockState();
    SyscallAnswer::takeQuestion();
    int error = 0;
    try {
        handler();
    } catch (const DeviceError& failure) {
        error = failure.error();
    } catch (const std::exception& failure) {
        HarnessFault() << "device model threw on " << call.name() << ": " << failure.what();
        error = EIO;
    } catch (...) {
        HarnessFault() << "device model threw on " << call.name();
        error = EIO;
    }
    // A handler that answered and then threw is reported, but its first answer stands.
    if (call.answered()) {
        if (error != 0) {
            HarnessFault() << "device model failed " << call.name() << " after answering it";
        }
        return;
    }
    // Neither answered nor deferred would leave the caller blocked, so it gets EIO.
    if (error == 0 && !call.deferred()) {
        HarnessFault() << "device model left " << call.name() << " on " << call.devnode() << " unanswered";
        error = EIO;
    }
    if (error != 0) {
        call.fail(error);
    }
}

bool DeviceModel::injectFailure(CallState& state, const FaultPlan::Fault* fault) noexcept
{
    // A ShortRead fault returns false, so the request reaches the handler, which gets the limit.
    if (fault == nullptr || fault->type != FaultPlan::Fault::Type::Fail) {
        return false;
    }
    state.markInjected();
    state.complete(-1, fault->error);
    return true;
}

namespace {

// Answers a request whose serving broke inside the harness itself.
void answerBrokenRequest(UMockdevIoctlClient* client, const std::shared_ptr<CallState>& state, const char* what)
{
    HarnessFault() << "harness failed to serve a request: " << what;
    // No state means the throw came before CallState existed, so the client is answered directly;
    // otherwise only an unanswered state is completed.
    if (!state) {
        SyscallAnswer::publish();
        umockdev_ioctl_client_complete(client, -1, EIO);
    } else if (!state->answered()) {
        state->complete(-1, EIO);
    }
}

}  // namespace

void DeviceModel::serveIoctl(UMockdevIoctlClient* client) noexcept
{
    std::shared_ptr<CallState> state;
    try {
        const unsigned long code = umockdev_ioctl_client_get_request(client);
        state = std::make_shared<CallState>(log_, RequestKind::Ioctl, client, requestName(code));
        IoctlCall call(state);
        call.prefetch();
        state->logArrival();
        // Taken after logging, so injected requests still appear in the log.
        const auto fault = faults_.take(RequestKind::Ioctl, code);
        if (injectFailure(*state, fault ? &*fault : nullptr)) {
            return;
        }
        runHandler(call, [&] { handleIoctl(call); });
    } catch (const std::exception& failure) {
        answerBrokenRequest(client, state, failure.what());
    }
}

void DeviceModel::serveRead(UMockdevIoctlClient* client) noexcept
{
    std::shared_ptr<CallState> state;
    try {
        state = std::make_shared<CallState>(log_, RequestKind::Read, client, "read");
        // Taken before ReadCall is built, since a ShortRead's limit goes into it.
        const auto fault = faults_.take(RequestKind::Read, 0);
        // The maximum means no limit.
        std::size_t limit = std::numeric_limits<std::size_t>::max();
        if (fault && fault->type == FaultPlan::Fault::Type::ShortRead) {
            limit = fault->limit;
        }
        ReadCall call(state, limit);
        state->logArrival();
        if (injectFailure(*state, fault ? &*fault : nullptr)) {
            return;
        }
        runHandler(call, [&] { handleRead(call); });
    } catch (const std::exception& failure) {
        answerBrokenRequest(client, state, failure.what());
    }
}

void DeviceModel::serveWrite(UMockdevIoctlClient* client) noexcept
{
    std::shared_ptr<CallState> state;
    try {
        state = std::make_shared<CallState>(log_, RequestKind::Write, client, "write");
        WriteCall call(state);
        state->logArrival();
        const auto fault = faults_.take(RequestKind::Write, 0);
        if (injectFailure(*state, fault ? &*fault : nullptr)) {
            return;
        }
        runHandler(call, [&] { handleWrite(call); });
    } catch (const std::exception& failure) {
        answerBrokenRequest(client, state, failure.what());
    }
}

void DeviceModel::serveOpen(UMockdevIoctlClient* client) noexcept
{
    try {
        auto lock = lockState();
        // The ClientId is the client pointer's value.
        opened(reinterpret_cast<ClientId>(client));
    } catch (const std::exception& failure) {
        // An open has no answer to send; a throw is only reported.
        HarnessFault() << "device model threw on open: " << failure.what();
    }
}

}  // namespace kvtest
