/*
 * Holds one umockdev request from arrival to answer. The constructor captures the node, the
 * request code and the argument value. resolve and dataBuffer register each caller memory block a
 * model touches, together with the bytes it held on arrival. logArrival appends the log entry
 * built from those blocks. complete then fills that entry with the answered bytes and the result
 * before it releases the caller through umockdev.
 */
#include "harness/CallState.h"

#include "harness/DeviceError.h"
#include "harness/HarnessFault.h"
#include "harness/IoctlBuffer.h"
#include "harness/RequestLog.h"
#include "harness/SyscallAnswer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvtest {

namespace {

// memcpy reads the 8 bytes whatever their alignment in the caller's buffer.
std::uint64_t readPointer(const UMockdevIoctlData* data, std::size_t offset)
{
    std::uint64_t value = 0;
    std::memcpy(&value, data->data + offset, sizeof value);
    return value;
}

}  // namespace

CallState::CallState(std::shared_ptr<RequestLog> log, RequestKind kind, UMockdevIoctlClient* client, std::string name)
    : log_(std::move(log)), kind_(kind), client_(GObjectRef<UMockdevIoctlClient>::share(client)), name_(std::move(name))
{
    const char* devnode = umockdev_ioctl_client_get_devnode(client);
    devnode_ = devnode != nullptr ? devnode : "";
    UMockdevIoctlData* arg = argument();
    if (kind_ == RequestKind::Ioctl) {
        code_ = umockdev_ioctl_client_get_request(client);
        // An ioctl argument shorter than 8 bytes leaves value_ at 0.
        if (arg != nullptr && static_cast<std::size_t>(arg->data_len) >= sizeof(std::uint64_t)) {
            value_ = static_cast<unsigned long>(readPointer(arg, 0));
        }
    } else if (arg != nullptr) {
        value_ = static_cast<unsigned long>(arg->data_len);
    }
}

CallState::~CallState()
{
    // The log entry is left without an answer here, since only complete() updates it.
    if (!answered_) {
        HarnessFault() << "request " << name_ << " on " << devnode_ << " was deferred and never answered";
        // Not through complete(): this object can no longer be shared.
        SyscallAnswer::publish();
        umockdev_ioctl_client_complete(client_.get(), -1, EIO);
    }
}

UMockdevIoctlData* CallState::argument() const
{
    return umockdev_ioctl_client_get_arg(client_.get());
}

CallState::Block* CallState::findBlock(UMockdevIoctlData* data)
{
    // Blocks are matched by the identity of the umockdev data object; callers hold mutex_.
    auto found = std::find_if(blocks_.begin(), blocks_.end(), [data](const Block& block) { return block.data.get() == data; });
    return found == blocks_.end() ? nullptr : &*found;
}

void CallState::addFixup(UMockdevIoctlData* parent, std::size_t offset, std::uint64_t callerValue)
{
    // Only a pointer inside a tracked block gets a fixup, so a pointer in an untracked parent is
    // not put back in the log. A second resolve at the same offset keeps the first caller value.
    Block* block = findBlock(parent);
    if (block == nullptr) {
        return;
    }
    auto known = std::find_if(block->fixups.begin(), block->fixups.end(),
                              [offset](const Fixup& fixup) { return fixup.offset == offset; });
    if (known == block->fixups.end()) {
        block->fixups.push_back(Fixup{offset, callerValue});
    }
}

IoctlBuffer CallState::resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length)
{
    // umockdev cannot resolve an empty block (and breaks on a later resolve of the same pointer).
    if (length == 0) {
        return IoctlBuffer();
    }
    // A null caller pointer fails with EFAULT before umockdev is asked to read from it.
    const std::uint64_t pointer = readPointer(parent, offset);
    if (pointer == 0) {
        throw DeviceError(EFAULT, "null pointer from the caller");
    }
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (child == nullptr) {
        // The message is copied before g_clear_error frees the error.
        std::string message = error != nullptr ? error->message : "no data";
        g_clear_error(&error);
        throw DeviceError(EFAULT, "cannot read caller memory: " + message);
    }
    auto ref = GObjectRef<UMockdevIoctlData>::adopt(child);
    // A pointer resolved before comes back as the same block, with the length of the first resolve.
    if (static_cast<std::size_t>(child->data_len) < length) {
        HarnessFault() << "device model resolves a caller pointer as " << length << " bytes after resolving it as "
                      << child->data_len << " bytes";
        throw DeviceError(EFAULT, "pointer resolved twice with different lengths");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first resolve of a block records it, so its received bytes are those the caller
    // sent, before any model wrote into the block.
    if (findBlock(child) == nullptr) {
        blocks_.push_back(Block{ref, Bytes(child->data, child->data + child->data_len), {}});
        addFixup(parent, offset, pointer);
    }
    // The buffer keeps this state alive, so a deferred model can still fill caller memory later.
    return IoctlBuffer(shared_from_this(), std::move(ref));
}

IoctlBuffer CallState::dataBuffer()
{
    auto ref = GObjectRef<UMockdevIoctlData>::share(argument());
    std::lock_guard<std::mutex> lock(mutex_);
    // The data buffer is registered only while no block exists, so it becomes the first block and
    // repeated calls add nothing; a missing argument registers nothing.
    if (blocks_.empty() && ref) {
        Bytes received;
        // Only a write brings bytes in; a read buffer carries data out, so its received bytes stay
        // empty.
        if (kind_ == RequestKind::Write) {
            received.assign(ref->data, ref->data + ref->data_len);
        }
        blocks_.push_back(Block{ref, std::move(received), {}});
    }
    return IoctlBuffer(shared_from_this(), std::move(ref));
}

void CallState::logArrival()
{
    LoggedRequest entry;
    entry.kind = kind_;
    entry.code = code_;
    entry.name = name_;
    entry.devnode = devnode_;
    entry.client = client();
    entry.value = value_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Arrival logs the received bytes only; complete() fills in the answered bytes under the
        // stored sequence number.
        for (const Block& block : blocks_) {
            entry.blocks.push_back(LoggedBlock{block.received, {}});
        }
    }
    sequence_ = log_->append(std::move(entry));
}

void CallState::markDeferred()
{
    std::lock_guard<std::mutex> lock(mutex_);
    deferred_ = true;
}

bool CallState::deferred() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deferred_;
}

bool CallState::answered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

std::vector<LoggedBlock> CallState::snapshot(long result) const
{
    std::vector<LoggedBlock> logged;
    for (const Block& block : blocks_) {
        const UMockdevIoctlData* data = block.data.get();
        Bytes answered(data->data, data->data + data->data_len);
        if (kind_ == RequestKind::Read) {
            // A read logs only the bytes it returns: result 10 on a 64-byte buffer logs 10 bytes,
            // and a negative result logs none.
            answered.resize(static_cast<std::size_t>(std::clamp<long>(result, 0, data->data_len)));
        } else if (kind_ == RequestKind::Write) {
            // A write returns no data, so its logged answer is empty.
            answered.clear();
        }
        for (const Fixup& fixup : block.fixups) {
            // Puts the caller's pointer value back at each resolved offset, so the logged answer
            // shows what the caller passed there rather than what the block held after resolving.
            std::memcpy(answered.data() + fixup.offset, &fixup.callerValue, sizeof fixup.callerValue);
        }
        logged.push_back(LoggedBlock{block.received, std::move(answered)});
    }
    return logged;
}

void CallState::complete(long result, int error)
{
    std::vector<LoggedBlock> blocks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is tested and set under one lock, so of two racing answers only the first
        // reaches the caller.
        if (answered_) {
            HarnessFault() << "request " << name_ << " on " << devnode_ << " answered twice";
            return;
        }
        answered_ = true;
        blocks = snapshot(result);
    }
    // The log is complete before the caller can return from its system call.
    const bool injected = injected_;
    log_->update(sequence_, [&](LoggedRequest& entry) {
        entry.blocks = std::move(blocks);
        entry.completed = true;
        entry.injected = injected;
        entry.result = result;
        entry.error = error;
    });
    SyscallAnswer::publish();
    umockdev_ioctl_client_complete(client_.get(), result, error);
}

}  // namespace kvtest
