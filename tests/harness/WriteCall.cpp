/*
 * Copies the bytes in the call state's data buffer into data_ when the call is constructed.
 */
#include "harness/WriteCall.h"

#include "harness/CallState.h"
#include "harness/IoctlBuffer.h"

namespace kvtest {

WriteCall::WriteCall(std::shared_ptr<CallState> state) : DeviceCall(state), data_(state->dataBuffer().bytes()) {}

}  // namespace kvtest
