// An ioctl() on a simulated device node.
//
//   case VIDIOC_QUERYCAP: {
//       auto& cap = call.arg<v4l2_capability>();   // checked against _IOC_SIZE(VIDIOC_QUERYCAP)
//       ...fill cap...
//       return call.succeed();
//   }
//
// Requests that pass a plain value (I2C_SLAVE, I2C_RETRIES) read it with value().
#pragma once

#include "harness/DeviceCall.h"
#include "harness/IoctlBuffer.h"

#include <cstddef>
#include <type_traits>

namespace kvtest {

class IoctlCall : public DeviceCall {
public:
    explicit IoctlCall(std::shared_ptr<CallState> state);

    unsigned long request() const;
    // _IOC_SIZE of the request; 0 for codes that encode no size (the i2c-dev codes, for one).
    std::size_t size() const;
    // The argument exactly as passed: a pointer value or a plain number.
    unsigned long value() const;

    // The argument structure. A T whose size differs from the size the request code encodes is a
    // model fault: the test fails and the caller gets EINVAL. A null argument gives EFAULT.
    template <class T>
    T& arg()
    {
        static_assert(std::is_trivially_copyable<T>::value, "ioctl arguments are plain structures");
        return *reinterpret_cast<T*>(argument(sizeof(T)).data());
    }
    // The argument structure as `length` raw bytes, with the same checks as arg<T>().
    IoctlBuffer argument(std::size_t length);
    // Follows the pointer at `offset` inside the argument structure (resolve the argument first).
    IoctlBuffer resolve(std::size_t offset, std::size_t length);

    // Harness side: fetch the argument of sized requests before the model runs, so the log holds
    // what the caller passed even when the request is failed by injection.
    void prefetch();

private:
    IoctlBuffer argument_;
    int argumentError_ = 0;
};

}  // namespace kvtest
