/*
 * Builds the fixed table of SIGPIPE cases once, each with a preparer that sets the caller's signal
 * state, and offers two probes for afterwards. The handler only sets a sig_atomic_t flag.
 */
#include "harness/SigpipeCases.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace kvtest {

namespace {

volatile std::sig_atomic_t handled = 0;

void CountSignal(int) { handled = 1; }

sigset_t PipeOnly()
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    return pipeOnly;
}

void BlockSigpipe()
{
    const sigset_t pipeOnly = PipeOnly();
    // Changes only the calling thread's mask and leaves every other signal in it as it was.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
}

}  // namespace

const std::vector<SigpipeCase>& SigpipeCases()
{
    static const std::vector<SigpipeCase> cases = {
        {"SIGPIPE at its default action", [] {}, 0},
        {"SIGPIPE blocked", [] { BlockSigpipe(); }, 0},
        {"SIGPIPE blocked and one pending for the thread",
         [] {
             BlockSigpipe();
             // While blocked, each send stays pending, one for the thread and one for the process,
             // so sending to both targets gives the count of 2 in the last blocked case.
             pthread_kill(pthread_self(), SIGPIPE);
         },
         1},
        {"SIGPIPE blocked and one pending for the process",
         [] {
             BlockSigpipe();
             kill(getpid(), SIGPIPE);
         },
         1},
        {"SIGPIPE blocked and one pending for the thread and one for the process",
         [] {
             BlockSigpipe();
             pthread_kill(pthread_self(), SIGPIPE);
             kill(getpid(), SIGPIPE);
         },
         2},
        {"a handler for SIGPIPE",
         [] {
             struct sigaction action {};
             action.sa_handler = CountSignal;
             action.sa_flags = SA_RESTART;
             sigaction(SIGPIPE, &action, nullptr);
         },
         0},
        {"SIGPIPE ignored", [] { signal(SIGPIPE, SIG_IGN); }, 0},
    };
    return cases;
}

int TakePendingSigpipes()
{
    const sigset_t pipeOnly = PipeOnly();
    const timespec noWait{};
    int count = 0;
    // With a zero timeout, sigtimedwait takes one pending SIGPIPE per call, for the thread or the
    // process, and returns -1 once none is left.
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) == SIGPIPE)
        ++count;
    return count;
}

bool SigpipeHandlerRan() { return handled != 0; }

}  // namespace kvtest
