/*
 * Carries an errno; an empty message becomes strerror of that errno.
 */
#include "harness/DeviceError.h"

#include <cstring>

namespace kvtest {

DeviceError::DeviceError(int error, const std::string& what)
    : std::runtime_error(what.empty() ? std::string(std::strerror(error)) : what), error_(error)
{
}

}  // namespace kvtest
