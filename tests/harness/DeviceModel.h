// Base class of every simulated device. A model answers the requests that reach one device node:
// override handleIoctl/handleRead/handleWrite; the defaults answer like a driver without that
// operation (ENOTTY for ioctl, EINVAL for read and write).
//
// Threads: handlers run on the test bed's worker thread while the test reads model state from its
// own thread. The base holds the model's state mutex (lockState()) around every handler; public
// accessors of a model take it too and return copies, never references into the model.
//
// Lock order, the one order every thread keeps: a model's state lock, then the lock of a chip it
// drives (a chip behind a chip: the outer one first; a chip's own lock before any lock of its
// subclass), then the harness's own locks (request log, fault plan, call state, fault queue),
// which never call out. A chip never calls back into the model that drives it, and an accessor
// takes the locks it needs one after the other, not nested against that order.
//
// Every request is logged (log()) before the model sees it, and fault injections (failNext,
// shortReads) are applied in between.
#pragma once

#include "harness/FaultPlan.h"
#include "harness/IoctlCall.h"
#include "harness/ReadCall.h"
#include "harness/RequestLog.h"
#include "harness/WriteCall.h"

#include <umockdev.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace kvtest {

class DeviceModel {
public:
    DeviceModel();
    virtual ~DeviceModel();
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    RequestLog& log() { return *log_; }
    const RequestLog& log() const { return *log_; }

    // The next `count` requests that `match` (any request by default, or an ioctl code) fail with
    // `error` before the model sees them; they are still logged, marked injected.
    void failNext(int count, int error, RequestMatch match = RequestMatch());
    // The next `count` reads return at most `bytes` bytes.
    void shortReads(int count, std::size_t bytes);
    void clearFaults();

    // Name of an ioctl code in the log; models override it for the codes they know.
    virtual std::string requestName(unsigned long code) const;

protected:
    virtual void handleIoctl(IoctlCall& call);
    virtual void handleRead(ReadCall& call);
    virtual void handleWrite(WriteCall& call);
    // A caller opened the device node: a new ClientId, whose per-open state (an i2c slave
    // address, a V4L2 stream owner) starts fresh. umockdev 0.17 does not report close(), so
    // there is no closed(): keep per-open state keyed by ClientId and never reuse it.
    virtual void opened(ClientId client);

    std::unique_lock<std::recursive_mutex> lockState() const { return std::unique_lock<std::recursive_mutex>(state_); }

private:
    friend struct ModelBindingSignals;

    // Called through ModelBinding on the worker thread; never throw.
    void serveIoctl(UMockdevIoctlClient* client) noexcept;
    void serveRead(UMockdevIoctlClient* client) noexcept;
    void serveWrite(UMockdevIoctlClient* client) noexcept;
    void serveOpen(UMockdevIoctlClient* client) noexcept;

    template <class Handler>
    void runHandler(DeviceCall& call, Handler&& handler) noexcept;
    bool injectFailure(CallState& state, const FaultPlan::Fault* fault) noexcept;

    mutable std::recursive_mutex state_;
    std::shared_ptr<RequestLog> log_;
    FaultPlan faults_;
};

}  // namespace kvtest
