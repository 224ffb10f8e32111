/*
 * Waits `us` microseconds through KvPauseMicroseconds while a KvPublicCall object is held.
 */
#include "foundation/KvSleep.h"
#include "foundation/KvPublicCall.h"

void KvSleepMicroseconds(uint32_t us)
{
    KvPublicCall call;
    KvPauseMicroseconds(us);
}
