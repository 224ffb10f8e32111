#include "foundation/KvSleep.h"

#include <cerrno>
#include <ctime>

// Apart from KvSleepMicroseconds (KvSleep.cpp), so that a program linking the library's objects
// statically can define its own KvSleepMicroseconds and still pause through this one.
void KvPauseMicroseconds(uint32_t us)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(us / 1000000U);
    request.tv_nsec = static_cast<long>(us % 1000000U) * 1000L;

    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}
