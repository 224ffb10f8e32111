// SIGINT and SIGTERM set a flag that long commands poll, so that they stop, close the camera and
// end with status 130; a second one ends the program at once, first taking back the frame file
// being written (FrameInProgress). SIGPIPE is ignored: a write to a
// closed answer stream fails with EPIPE, and kavelo ends quietly.
//
// While a firmware write runs (see WriteSignalGuard), the signals a terminal or a session sends
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and the stops SIGTSTP, SIGTTIN, SIGTTOU) stop nothing: each one
// only prints the line that the write cannot be stopped safely and about how long it has left.
// Once a write has started, the program's status is the write's: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT that come during it, its check or its answer, or after it, are counted and never turn
// into status 130; a stop signal after the write stops the program as usual.
#pragma once

#include <signal.h>

#include <array>

namespace kavelo {

class Signals {
public:
    // The signals held while a write runs. (SIGKILL and SIGSTOP cannot be held by any program.)
    static constexpr std::array<int, 7> kHeldDuringWrite = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                                            SIGTSTP, SIGTTIN, SIGTTOU};

    static void Install();
    // True once SIGINT or SIGTERM (or SIGHUP, after CatchHangUp) arrived outside a write.
    static bool Interrupted();
    // SIGHUP interrupts as SIGINT does, instead of ending the program (the firmware commands).
    static void CatchHangUp();

    // Between these two, a signal neither sets the flag nor ends the program: it prints the
    // line of TellWriteGoesOn instead.
    static void BeginWrite();
    static void EndWrite();
    // From here on a device is being written: signals are only counted (WriteSignals), and
    // Interrupted no longer decides the status.
    static void MarkWriteStarted();
    static bool WriteStarted();
    // Counts one signal that came once the write had started. Safe in a signal handler.
    static void CountWriteSignal();
    // A signal a write's guard took: before the write has started SIGINT, SIGTERM, SIGHUP and
    // SIGQUIT interrupt, as outside a write (false: nothing goes on); a stop signal, or any once
    // the write has started, is counted (true: the write goes on). Safe in a signal handler.
    static bool TakeHeldSignal(int signalNumber);
    // kHeldDuringWrite as a set.
    static sigset_t HeldDuringWrite();
    // SIGTSTP, SIGTTIN and SIGTTOU: they stop the program, outside a write.
    static bool StopsTheProgram(int signalNumber);
    // Takes `signalNumber` to this class's handler, its disposition before into `previous`.
    static void CatchForWrite(int signalNumber, struct sigaction* previous);
    // The held signals that came since MarkWriteStarted.
    static int WriteSignals();
    // The seconds the write has left, for that line (from the write's progress).
    static void SetSecondsLeft(int seconds);
    // "kavelo: the write cannot be stopped safely; it goes on to its end and its check (about N s
    // left)" on standard error. Safe in a signal handler.
    static void TellWriteGoesOn();
};

}  // namespace kavelo
