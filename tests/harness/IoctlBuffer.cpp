/*
 * Gives bounds-checked access to a block of caller memory held in a UMockdevIoctlData. An element
 * or pointer slot out of range is reported as a harness fault and answered with EFAULT, and nested
 * pointers are followed through the shared CallState.
 */
#include "harness/IoctlBuffer.h"

#include "harness/CallState.h"
#include "harness/DeviceError.h"
#include "harness/HarnessFault.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvtest {

IoctlBuffer::IoctlBuffer(std::shared_ptr<CallState> state, GObjectRef<UMockdevIoctlData> data)
    : state_(std::move(state)), data_(std::move(data))
{
}

std::size_t IoctlBuffer::size() const
{
    // A default-constructed buffer has no data object and reads as zero bytes with a null pointer.
    return data_ ? static_cast<std::size_t>(data_->data_len) : 0;
}

std::uint8_t* IoctlBuffer::data() const
{
    return data_ ? data_->data : nullptr;
}

void* IoctlBuffer::element(std::size_t elementSize, std::size_t index) const
{
    // Element 2 of 16-byte elements needs 48 bytes, so a 40-byte buffer fails here.
    if ((index + 1) * elementSize > size()) {
        HarnessFault() << "device model reads element " << index << " of " << elementSize
                      << " bytes from a caller buffer of " << size() << " bytes";
        throw DeviceError(EFAULT, "access beyond a caller buffer");
    }
    return data() + index * elementSize;
}

IoctlBuffer IoctlBuffer::resolve(std::size_t offset, std::size_t length) const
{
    // The whole 8-byte pointer slot must lie inside: in a 16-byte buffer offset 8 passes and
    // offset 12 fails.
    if (offset + sizeof(std::uint64_t) > size()) {
        HarnessFault() << "device model resolves a pointer at offset " << offset << " of a caller buffer of "
                      << size() << " bytes";
        throw DeviceError(EFAULT, "pointer outside a caller buffer");
    }
    return state_->resolve(data_.get(), offset, length);
}

Bytes IoctlBuffer::bytes() const
{
    return Bytes(data(), data() + size());
}

std::size_t IoctlBuffer::assign(const Bytes& bytes, std::size_t offset) const
{
    // This also covers the empty buffer: nothing is copied and no fault is raised.
    if (offset >= size()) {
        return 0;
    }
    // The copy is clipped without a fault: 8 bytes at offset 6 of a 10-byte buffer copy 4.
    const std::size_t count = std::min(bytes.size(), size() - offset);
    std::memcpy(data() + offset, bytes.data(), count);
    return count;
}

}  // namespace kvtest
