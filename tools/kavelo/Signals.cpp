/*
 * Installs handlers so that SIGINT and SIGTERM only set a flag that Interrupted reports, a second
 * such signal ends the process at once, and SIGPIPE is ignored.
 */
#include "Signals.h"

#include <signal.h>
#include <unistd.h>

#include "CommandError.h"

namespace kavelo {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int)
{
    // The first signal is only recorded; _exit rather than exit is used because only
    // async-signal-safe calls may run in a handler.
    if (g_interrupted != 0)
        _exit(kExitInterrupted);
    g_interrupted = 1;
}

}  // namespace

void Signals::Install()
{
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool Signals::Interrupted()
{
    return g_interrupted != 0;
}

}  // namespace kavelo
