#include "foundation/KvSleep.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// Divisor applied to every pause, read once from KAVELO_TIME_SCALE: a positive whole number
// (unset, 0 or anything else means real time). Lets runs against simulated devices pass through
// the long sensor waits quickly.
uint32_t TimeScale()
{
    static const uint32_t scale = [] {
        const char* text = std::getenv("KAVELO_TIME_SCALE");
        if (text == nullptr || *text == '\0')
            return 1U;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (*end != '\0' || value == 0 || value > 1000000UL)
            return 1U;
        return static_cast<uint32_t>(value);
    }();
    return scale;
}

}  // namespace

void KvSleepMicroseconds(uint32_t us)
{
    us /= TimeScale();

    timespec request{};
    request.tv_sec = static_cast<time_t>(us / 1000000U);
    request.tv_nsec = static_cast<long>(us % 1000000U) * 1000L;

    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}
