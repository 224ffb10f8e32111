// Thrown anywhere inside a model's handler to fail the current request with an errno, the way a
// driver returns -EINVAL from deep inside a call chain.
#pragma once

#include <stdexcept>
#include <string>

namespace kvtest {

class DeviceError : public std::runtime_error {
public:
    explicit DeviceError(int error, const std::string& what = {});
    int error() const noexcept { return error_; }

private:
    int error_;
};

}  // namespace kvtest
