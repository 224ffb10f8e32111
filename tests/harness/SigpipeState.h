// What the calling thread's process and thread hold for SIGPIPE: its disposition, whether the
// thread blocks it and whether one is pending. A call that must leave signals as it found them
// gives the same state before and after.
#pragma once

#include <pthread.h>

#include <csignal>
#include <ostream>

namespace kvtest {

struct SigpipeState {
    static SigpipeState now()
    {
        SigpipeState state;
        struct sigaction action {};
        sigaction(SIGPIPE, nullptr, &action);
        state.handler = action.sa_flags & SA_SIGINFO ? reinterpret_cast<void*>(action.sa_sigaction)
                                                     : reinterpret_cast<void*>(action.sa_handler);
        state.flags = action.sa_flags;
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        state.blocked = sigismember(&mask, SIGPIPE) == 1;
        state.blockedOthers = 0;
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGPIPE && sigismember(&mask, signal) == 1)
                ++state.blockedOthers;
        sigset_t pending;
        sigpending(&pending);
        state.pending = sigismember(&pending, SIGPIPE) == 1;
        return state;
    }

    bool operator==(const SigpipeState& other) const
    {
        return handler == other.handler && flags == other.flags && blocked == other.blocked &&
               blockedOthers == other.blockedOthers && pending == other.pending;
    }

    void* handler = nullptr;
    int flags = 0;
    bool blocked = false;
    int blockedOthers = 0;
    bool pending = false;
};

inline std::ostream& operator<<(std::ostream& out, const SigpipeState& state)
{
    return out << "{handler " << state.handler << ", flags " << state.flags << ", blocked " << state.blocked
               << ", other blocked " << state.blockedOthers << ", pending " << state.pending << "}";
}

}  // namespace kvtest
