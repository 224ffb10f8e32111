/*
 * Returns the first logged block's bytes, or a shared empty buffer, so a reference is always
 * returned.
 */
#include "harness/LoggedRequest.h"

namespace kvtest {

namespace {
const Bytes kNoBytes;
}

const Bytes& LoggedRequest::received() const
{
    return blocks.empty() ? kNoBytes : blocks.front().received;
}

const Bytes& LoggedRequest::answered() const
{
    return blocks.empty() ? kNoBytes : blocks.front().answered;
}

}  // namespace kvtest
