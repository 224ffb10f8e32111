#include "program/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/CommandError.h"
#include "capture/FrameInProgress.h"

namespace kavelo {

namespace {

// Read by every camera's thread of a capture while a signal may set it on any thread: an atomic,
// lock-free and so safe in the handler.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");
// A write's state: set by the writing thread and the guard's watcher thread, read in the
// handler; atomics for the same reasons.
std::atomic<int> g_writing{0};
std::atomic<int> g_secondsLeft{-1};
std::atomic<int> g_writeStarted{0};
std::atomic<int> g_writeSignals{0};

// Appends the decimal digits of `number` (0 or more) to `text` at `length`; only what a signal
// handler may call.
void AppendNumber(char* text, size_t& length, long number)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < sizeof digits);
    while (count > 0)
        text[length++] = digits[--count];
}

void Append(char* text, size_t& length, const char* part)
{
    while (*part != '\0')
        text[length++] = *part++;
}

void HandleSignal(int signalNumber)
{
    if (g_writing != 0) {
        if (Signals::TakeHeldSignal(signalNumber))
            Signals::TellWriteGoesOn();
        return;
    }
    // The write is over and checked: the program ends with its status, whatever comes now.
    if (g_writeStarted != 0) {
        Signals::CountWriteSignal();
        return;
    }
    // A stop signal is caught only while a write runs; one that meets the guard's end is
    // forgotten.
    if (Signals::StopsTheProgram(signalNumber))
        return;
    if (g_interrupted != 0) {
        FrameInProgress::Undo();  // no frame file is left cut by the quick way out
        _exit(kExitInterrupted);
    }
    g_interrupted = 1;
}

// The thread the signal lands on may be between a call and its look at errno.
void OnSignal(int signalNumber)
{
    const int saved = errno;
    HandleSignal(signalNumber);
    errno = saved;
}

// The handler runs with every held signal blocked: its line on a terminal whose process group is
// not this one's goes out (a blocked SIGTTOU lets it), instead of raising SIGTTOU into itself.
void Catch(int signalNumber, struct sigaction* previous)
{
    struct sigaction interrupt {};
    interrupt.sa_handler = OnSignal;
    interrupt.sa_mask = Signals::HeldDuringWrite();
    sigaction(signalNumber, &interrupt, previous);
}

}  // namespace

void Signals::Install()
{
    Catch(SIGINT, nullptr);
    Catch(SIGTERM, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool Signals::Interrupted()
{
    return g_interrupted != 0;
}

void Signals::CatchHangUp()
{
    Catch(SIGHUP, nullptr);
}

sigset_t Signals::HeldDuringWrite()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kHeldDuringWrite)
        sigaddset(&set, signalNumber);
    return set;
}

bool Signals::StopsTheProgram(int signalNumber)
{
    return signalNumber == SIGTSTP || signalNumber == SIGTTIN || signalNumber == SIGTTOU;
}

void Signals::CatchForWrite(int signalNumber, struct sigaction* previous)
{
    Catch(signalNumber, previous);
}

void Signals::BeginWrite()
{
    g_secondsLeft = -1;
    g_writing = 1;
}

void Signals::EndWrite()
{
    g_writing = 0;
}

void Signals::MarkWriteStarted()
{
    g_writeStarted = 1;
}

bool Signals::WriteStarted()
{
    return g_writeStarted != 0;
}

void Signals::CountWriteSignal()
{
    if (g_writeStarted != 0)
        g_writeSignals.fetch_add(1);
}

bool Signals::TakeHeldSignal(int signalNumber)
{
    // A stop signal never interrupts: the write is about to start, or goes on.
    if (g_writeStarted == 0 && !StopsTheProgram(signalNumber)) {
        g_interrupted = 1;
        return false;
    }
    CountWriteSignal();
    return true;
}

int Signals::WriteSignals()
{
    return g_writeSignals;
}

void Signals::SetSecondsLeft(int seconds)
{
    g_secondsLeft = seconds;
}

void Signals::TellWriteGoesOn()
{
    char line[160];
    size_t length = 0;
    Append(line, length, "kavelo: the write cannot be stopped safely; it goes on to its end and its check (");
    const long left = g_secondsLeft;
    if (left < 0) {
        Append(line, length, "time left not known yet)\n");
    } else {
        Append(line, length, "about ");
        AppendNumber(line, length, left);
        Append(line, length, " s left)\n");
    }
    const ssize_t ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
}

}  // namespace kavelo
