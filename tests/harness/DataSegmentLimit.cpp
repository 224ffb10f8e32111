/*
 * Lowers only the soft RLIMIT_DATA, keeping the hard limit, except under address or thread
 * sanitizers.
 */
#include "harness/DataSegmentLimit.h"

namespace kvtest {

void limitDataSegment(rlim_t bytes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)bytes;
#else
    rlimit limit{};
    ::getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_DATA, &limit);
#endif
}

} // namespace kvtest
