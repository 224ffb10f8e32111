// The public firmware functions' last line of defence: whatever escapes their body becomes a
// logged failure and the function's failure result, never an exception in the caller.
#pragma once

#include <exception>
#include <utility>

#include "foundation/KvLogger.h"

template <class Result, class Body>
Result Guarded(const char* functionName, Result failed, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", functionName, __LINE__, error.what());
    } catch (...) {
        KvLogger::error("[{}][{}] Unexpected failure", functionName, __LINE__);
    }
    return failed;
}
