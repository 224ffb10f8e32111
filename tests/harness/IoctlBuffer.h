// A block of the caller's memory, copied into the test process. Changes made through it go back to
// the caller when the request is answered. Copies share the same memory; a buffer stays valid
// after the handler returns (for deferred answers).
#pragma once

#include "harness/Bytes.h"
#include "harness/GObjectRef.h"

#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace kvtest {

class CallState;

class IoctlBuffer {
public:
    // An empty buffer (what a zero-length resolve gives).
    IoctlBuffer() = default;

    std::size_t size() const;
    std::uint8_t* data() const;
    bool empty() const { return size() == 0; }

    // Element `index` of an array of T held in this buffer. A model reaching past the end fails the test.
    template <class T>
    T& as(std::size_t index = 0) const
    {
        static_assert(std::is_trivially_copyable<T>::value, "caller memory holds plain structures only");
        return *static_cast<T*>(element(sizeof(T), index));
    }

    // Follows the caller pointer stored at `offset` (e.g. offsetof(i2c_msg, buf)) to `length` bytes.
    // A null pointer with a non-zero length fails the request with EFAULT, as in the kernel; a zero
    // length gives an empty buffer without touching the pointer.
    IoctlBuffer resolve(std::size_t offset, std::size_t length) const;

    Bytes bytes() const;
    // Copies as much of `bytes` as fits from `offset` on; returns the number of bytes copied.
    std::size_t assign(const Bytes& bytes, std::size_t offset = 0) const;

private:
    friend class CallState;
    IoctlBuffer(std::shared_ptr<CallState> state, GObjectRef<UMockdevIoctlData> data);
    void* element(std::size_t elementSize, std::size_t index) const;

    std::shared_ptr<CallState> state_;
    GObjectRef<UMockdevIoctlData> data_;
};

}  // namespace kvtest
