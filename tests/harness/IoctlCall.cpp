/*
 * Reads an ioctl's argument structure through CallState and checks the length a model asks for
 * against the request code and against earlier reads. The first resolved buffer is kept, so later
 * reads and nested pointers share it. prefetch() fetches it early and stores any failure for the
 * model's first read.
 */
#include "harness/IoctlCall.h"

#include "harness/CallState.h"
#include "harness/DeviceError.h"
#include "harness/HarnessFault.h"

#include <linux/ioctl.h>

#include <cerrno>

namespace kvtest {

IoctlCall::IoctlCall(std::shared_ptr<CallState> state) : DeviceCall(std::move(state)) {}

unsigned long IoctlCall::request() const
{
    return state()->code();
}

std::size_t IoctlCall::size() const
{
    return _IOC_SIZE(request());
}

unsigned long IoctlCall::value() const
{
    return state()->value();
}

IoctlBuffer IoctlCall::argument(std::size_t length)
{
    // A code that encodes no size accepts any length; for a code encoding 32, a 32-byte read
    // passes and a 24-byte read fails.
    if (size() != 0 && size() != length) {
        HarnessFault() << "device model reads the argument of " << name() << " as " << length
                      << " bytes, but the request code encodes " << size() << " bytes";
        throw DeviceError(EINVAL, "argument size mismatch");
    }
    // A failure met by prefetch() is replayed here, so the model gets the same errno the early
    // fetch got.
    if (argumentError_ != 0) {
        throw DeviceError(argumentError_, "argument not readable");
    }
    if (argument_.empty()) {
        argument_ = state()->resolve(state()->argument(), 0, length);
    } else if (argument_.size() != length) {
        HarnessFault() << "device model reads the argument of " << name() << " as " << length
                      << " bytes after reading it as " << argument_.size() << " bytes";
        throw DeviceError(EINVAL, "argument size mismatch");
    }
    return argument_;
}

IoctlBuffer IoctlCall::resolve(std::size_t offset, std::size_t length)
{
    // Nested pointers are followed only from a resolved argument, whose size bounds the pointer
    // slot.
    if (argument_.empty()) {
        HarnessFault() << "device model resolves a pointer inside the argument of " << name()
                      << " before reading the argument (use arg<T>() first)";
        throw DeviceError(EFAULT, "argument not resolved");
    }
    return argument_.resolve(offset, length);
}

void IoctlCall::prefetch()
{
    // There is no early fetch for unsized codes or a null pointer; a null argument then fails only
    // when the model reads it.
    if (size() == 0 || value() == 0) {
        return;
    }
    try {
        argument_ = state()->resolve(state()->argument(), 0, size());
    } catch (const DeviceError& error) {
        argumentError_ = error.error();
    }
}

}  // namespace kvtest
