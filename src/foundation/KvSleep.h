// The one place where the library pauses: every wait between device requests goes through here.
#pragma once

#include <cstdint>

// Sleeps for the given number of microseconds; a signal does not cut the pause short.
void KvSleepMicroseconds(uint32_t us);
