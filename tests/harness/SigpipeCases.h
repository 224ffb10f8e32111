// The signal states a caller may hold for SIGPIPE when a write of the library finds its reader
// gone: default action, blocked, blocked with SIGPIPEs pending for the thread, the process or
// both, a handler, ignored. Each case is set up in a forked child of one thread (where a SIGPIPE
// sent to the process stays pending for the process), and says how many SIGPIPEs are pending
// afterwards when the library leaves the caller's signals as they were.
#pragma once

#include <functional>
#include <vector>

namespace kvtest {

struct SigpipeCase {
    const char* name;
    std::function<void()> prepare;  // the caller's signal state, set in the child
    int pending;                    // SIGPIPEs pending afterwards, the thread's and the process's
};

const std::vector<SigpipeCase>& SigpipeCases();

// Takes every SIGPIPE pending for the thread or the process, and counts them.
int TakePendingSigpipes();

// Whether the handler of the case "a handler for SIGPIPE" ran in this process.
bool SigpipeHandlerRan();

}  // namespace kvtest
