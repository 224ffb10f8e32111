// Pause family: the library's own pause, for a program whose waits should follow the library's
// (a test environment that shortens the library's pauses shortens these too).
#pragma once

#include "KvExport.h"

#include <cstdint>

// Sleeps for the given number of microseconds; a signal does not cut the pause short. Every wait
// of the library between device requests goes through it; a program may interpose its own.
KAVELO_API void KvSleepMicroseconds(uint32_t us);
