// The range refusal of the camera families: a value outside the inclusive bounds logs
// "[who][line] <label> out of range: <value> (valid range: <min> ~ <max>)" and is not written.
#pragma once

#include "foundation/KvLogger.h"

// True when minimum <= value <= maximum; otherwise logs the refusal and gives false (also for a
// value that is not a number).
template <class T>
bool KvInRange(const char* who, int line, const char* label, T value, T minimum, T maximum)
{
    if (value >= minimum && value <= maximum)
        return true;
    KvLogger::error("[{}][{}] {} out of range: {} (valid range: {} ~ {})", who, line, label, value, minimum,
                    maximum);
    return false;
}
