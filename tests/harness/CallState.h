// Shared state of one request in flight: the umockdev client, the caller memory resolved so far,
// its log entry and whether it was answered. IoctlCall/ReadCall/WriteCall, IoctlBuffer and
// PendingCall all point at it, so a deferred request keeps its memory until it is answered.
// Harness internals; models use the call classes.
#pragma once

#include "harness/Bytes.h"
#include "harness/GObjectRef.h"
#include "harness/LoggedRequest.h"

#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

class IoctlBuffer;
class RequestLog;

class CallState : public std::enable_shared_from_this<CallState> {
public:
    CallState(std::shared_ptr<RequestLog> log, RequestKind kind, UMockdevIoctlClient* client, std::string name);
    // A request that is dropped unanswered is answered with EIO, so the caller never hangs.
    ~CallState();
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    RequestKind kind() const { return kind_; }
    unsigned long code() const { return code_; }
    const std::string& name() const { return name_; }
    const std::string& devnode() const { return devnode_; }
    ClientId client() const { return reinterpret_cast<ClientId>(client_.get()); }
    // ioctl: the argument as passed; read/write: the byte count asked for.
    unsigned long value() const { return value_; }

    // ioctl: the pointer-sized argument; read/write: the caller's data buffer, already fetched.
    UMockdevIoctlData* argument() const;
    // Resolves the caller pointer stored at `offset` in `parent` to `length` bytes of local memory.
    IoctlBuffer resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length);
    // The read/write data buffer as a logged block.
    IoctlBuffer dataBuffer();

    void logArrival();
    void markInjected() { injected_ = true; }
    void markDeferred();
    bool deferred() const;
    bool answered() const;
    // Logs the answer and sends it to the caller. Thread-safe; a second answer is a test failure.
    void complete(long result, int error);

private:
    struct Fixup {
        std::size_t offset;
        std::uint64_t callerValue;
    };
    struct Block {
        GObjectRef<UMockdevIoctlData> data;
        Bytes received;
        std::vector<Fixup> fixups;  // resolved pointers inside this block and their caller values
    };

    Block* findBlock(UMockdevIoctlData* data);
    void addFixup(UMockdevIoctlData* parent, std::size_t offset, std::uint64_t callerValue);
    std::vector<LoggedBlock> snapshot(long result) const;

    std::shared_ptr<RequestLog> log_;
    RequestKind kind_;
    GObjectRef<UMockdevIoctlClient> client_;
    unsigned long code_ = 0;
    unsigned long value_ = 0;
    std::string name_;
    std::string devnode_;
    std::uint64_t sequence_ = 0;
    bool injected_ = false;

    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    bool deferred_ = false;
    bool answered_ = false;
};

}  // namespace kvtest
