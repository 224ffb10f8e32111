// Runs a piece of a test in a forked child with a time limit, so that a call which kills its
// process or never returns fails the test instead of ending or holding it.
#pragma once

#include <chrono>
#include <functional>

#include "harness/ChildProcess.h"

namespace kvtest {

// For calls that answer 0 or -1, as the library's do: 0 when `body` gave 0 in the child, 1 when it
// gave anything else, -1 when the child ended abnormally or had not ended after `limit` (it is then
// killed and reaped).
inline int RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit)
{
    return ChildProcess::runForked([&body] { return body() == 0; }, limit);
}

}  // namespace kvtest
