/*
 * Asks a yes/no question on the controlling terminal and reads the answer from it a byte at a
 * time, never from standard input. Terminal owns a /dev/tty descriptor for the length of one call.
 * WaitForInput polls in short slices so the Signals flag is seen while the user thinks, and
 * ReadLine turns a signal, a read error or end of input into an exit or a result. Anything but y
 * or yes, after trimming and lowering, counts as no.
 */
#include "program/Question.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/CommandError.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

class Terminal {
public:
    // O_NOCTTY keeps the open from acquiring a controlling terminal. fd_ is negative when the open
    // fails, which callers test.
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Terminal()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A failed or empty write gives up quietly; the question may then be unseen, but the read
        // still goes on.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

constexpr int kSignalLookMs = 100;  // a signal that came just before a read is seen this soon

// Waits for input, looking at the interruption flag in between. Throws CommandError
// (kExitInterrupted) once a signal came.
void WaitForInput(int fd)
{
    pollfd wanted{fd, POLLIN, 0};
    // poll's 100 ms timeout bounds how long a signal goes unseen. A timeout or a poll error just
    // loops back to the flag.
    while (!Signals::Interrupted()) {
        if (::poll(&wanted, 1, kSignalLookMs) > 0)
            return;
    }
    throw CommandError(kExitInterrupted, "interrupted at the question; nothing was written");
}

// One line from the terminal, without its end; false at its end of input.
bool ReadLine(int fd, std::string& line)
{
    line.clear();
    // At 256 bytes the line ends as if answered; the rest stays unread on the terminal.
    while (line.size() < 256) {
        WaitForInput(fd);
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // An EINTR without the flag set retries the read. With the flag set, the check below
        // throws instead.
        if (got < 0 && errno == EINTR && !Signals::Interrupted())
            continue;
        if (Signals::Interrupted())
            throw CommandError(kExitInterrupted, "interrupted at the question; nothing was written");
        if (got < 0)
            throw CommandError(kExitFailed, "cannot read the answer from the terminal");
        // End of input with nothing typed returns false, so AskYesNo adds the missing newline.
        // Text typed before it still counts as the answer.
        if (got == 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
    return true;
}

std::string Trimmed(std::string text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
    // Lowering the case lets "Y", "Yes" and "YES" count.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool Question::TerminalPresent()
{
    // isatty alone is not enough: the /dev/tty open also needs a controlling terminal.
    if (::isatty(STDIN_FILENO) != 1)
        return false;
    const Terminal terminal;
    return terminal.fd() >= 0;
}

bool Question::AskYesNo(const std::string& text)
{
    const Terminal terminal;
    if (terminal.fd() < 0)
        throw CommandError(kExitFailed, "cannot open the terminal for the question");
    WriteAll(terminal.fd(), text + " [y/N] ");
    std::string line;
    const bool answered = ReadLine(terminal.fd(), line);
    // Without an answered line the cursor sits after the prompt, so a newline ends it there.
    if (!answered)
        WriteAll(terminal.fd(), "\n");
    const std::string answer = Trimmed(line);
    return answer == "y" || answer == "yes";
}

}  // namespace kavelo
