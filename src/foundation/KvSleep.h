// The one place where the library pauses: every wait between device requests goes through
// KvSleepMicroseconds. The test harness interposes its own definition to record the waits and
// shorten them; the library itself always waits in real time.
#pragma once

#include <cstdint>

#include "KvExport.h"

// Sleeps for the given number of microseconds; a signal does not cut the pause short.
// Exported from the shared library so that a program may interpose it.
KAVELO_API void KvSleepMicroseconds(uint32_t us);

// The real pause behind KvSleepMicroseconds, for callers that must not be interposed.
void KvPauseMicroseconds(uint32_t us);
