#pragma once

#include <sys/resource.h>

namespace kvtest {

// Caps this test process's data segment (each test case runs in a process of its own), so that a
// test shows a file is refused without being loaded. The sanitizers map their shadow memory as
// data: under them no cap is set.
void limitDataSegment(rlim_t bytes);

} // namespace kvtest
