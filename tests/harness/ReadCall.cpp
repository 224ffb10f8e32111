/*
 * Answers a simulated read() by cutting the model's data to the caller's count or the smaller
 * limit, copying it into the caller's buffer, and succeeding with what assign() reports.
 */
#include "harness/ReadCall.h"

#include "harness/CallState.h"

#include <algorithm>

namespace kvtest {

ReadCall::ReadCall(std::shared_ptr<CallState> state, std::size_t limit)
    : DeviceCall(state), buffer_(state->dataBuffer()), limit_(limit)
{
}

std::size_t ReadCall::requested() const
{
    return buffer_.size();
}

std::size_t ReadCall::length() const
{
    return std::min(limit_, requested());
}

void ReadCall::reply(const Bytes& data)
{
    // Offering 10 bytes to a read of 4 with a limit of 8 returns 4 bytes.
    Bytes returned(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), length())));
    succeed(static_cast<long>(buffer_.assign(returned)));
}

}  // namespace kvtest
