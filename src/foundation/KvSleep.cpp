#include "foundation/KvSleep.h"

void KvSleepMicroseconds(uint32_t us)
{
    KvPauseMicroseconds(us);
}
