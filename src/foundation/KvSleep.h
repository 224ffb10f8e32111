// The one place where the library pauses: every wait between device requests goes through
// KvSleepMicroseconds. The test harness interposes its own definition to record the waits and
// shorten them; the library itself always waits in real time.
#pragma once

#include <cstdint>

#include "KvSleepApi.h"  // KvSleepMicroseconds

// The real pause behind KvSleepMicroseconds, for callers that must not be interposed.
void KvPauseMicroseconds(uint32_t us);
