// SIGINT and SIGTERM set a flag that long commands poll, so that they stop, close the camera and
// end with status 130; a second one ends the program at once, first taking back the frame file
// being written (FrameInProgress). SIGPIPE is ignored: a write to a
// closed answer stream fails with EPIPE, and kavelo ends quietly.
//
// While a firmware write runs (see WriteShield), SIGINT, SIGTERM and SIGHUP stop nothing: each one
// only prints the line that the write cannot be stopped safely and about how long it has left.
// Once a write has started, the program's status is the write's: signals that come during it, its
// check or its answer, or after it, are counted and never turn into status 130.
#pragma once

namespace kavelo {

class Signals {
public:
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
    // A signal a write's shield took: before the write has started it interrupts, as outside a
    // write (false: nothing goes on); once started it is counted (true: the write goes on).
    // Safe in a signal handler.
    static bool TakeShieldedSignal();
    // SIGINT, SIGTERM and SIGHUP that came since MarkWriteStarted.
    static int WriteSignals();
    // The seconds the write has left, for that line (from the write's progress).
    static void SetSecondsLeft(int seconds);
    // "kavelo: the write cannot be stopped safely; it goes on to its end and its check (about N s
    // left)" on standard error. Safe in a signal handler.
    static void TellWriteGoesOn();
};

}  // namespace kavelo
