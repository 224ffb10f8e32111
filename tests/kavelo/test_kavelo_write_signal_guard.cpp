// The end of a WriteSignalGuard, on its own in this process: the dispositions it found come back
// (all of them when no write started under it; only the stops once one did, the others staying
// caught until the program ends), the held signals are let through again, and a signal that came
// too late for its watcher thread (one sent to the writing thread itself, which only that thread
// can take) is counted with the write's others, not delivered once the guard has gone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "firmware/WriteSignalGuard.h"
#include "program/Signals.h"

namespace {
namespace write_signal_guard {

using kavelo::Signals;
using kavelo::WriteSignalGuard;

std::atomic<int> g_previousRan{0};

void Previous(int)
{
    g_previousRan.fetch_add(1);
}

const std::vector<int> kHeld = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

void InstallPrevious()
{
    for (const int signal : kHeld) {
        struct sigaction action {};
        action.sa_handler = Previous;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(signal, &action, nullptr), 0);
    }
}

bool PreviousIsBack(int signal)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler == Previous;
}

bool Blocked(int signal)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

struct GuardEnd {
    const char* name;
    bool started;                  // the write started under the guard
    std::set<int> previousBack;    // the signals whose disposition before the guard is back
};

// The rows share the process's one mark of a started write: the row without it comes first.
TEST(WriteSignalGuardEnd, TheDispositionsFoundComeBackAllWithoutAWriteAndOnlyTheStopsAfterOne)
{
    const std::vector<GuardEnd> rows = {
        {"no write started", false, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}},
        {"a write started", true, {SIGTSTP, SIGTTIN, SIGTTOU}},
    };
    for (const GuardEnd& row : rows) {
        SCOPED_TRACE(row.name);
        InstallPrevious();
        {
            WriteSignalGuard guard(5);
            for (const int signal : kHeld) {
                EXPECT_FALSE(PreviousIsBack(signal)) << signal;
                EXPECT_TRUE(Blocked(signal)) << signal;
            }
            if (row.started)
                Signals::MarkWriteStarted();
        }
        for (const int signal : kHeld) {
            EXPECT_EQ(PreviousIsBack(signal), row.previousBack.count(signal) == 1) << signal;
            EXPECT_FALSE(Blocked(signal)) << signal;
        }
    }
    EXPECT_EQ(g_previousRan.load(), 0);
}

TEST(WriteSignalGuardEnd, ASignalTooLateForTheWatcherIsCountedAndNotDeliveredAfterwards)
{
    InstallPrevious();
    {
        WriteSignalGuard guard(5);
        Signals::MarkWriteStarted();
        for (const int signal : kHeld)
            ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
    }
    EXPECT_EQ(Signals::WriteSignals(), 7);
    EXPECT_EQ(g_previousRan.load(), 0);
}

}  // namespace write_signal_guard
}  // namespace
