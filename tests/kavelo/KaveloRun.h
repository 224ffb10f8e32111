// Runs the kavelo program as a user runs it from a shell, in the simulated world of the test
// process: standard output and error into pipes, a working folder of the test's own, the test's
// environment plus extra variables, and a bounded wait after which it is killed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kavelotest {

struct RunResult {
    int status = -1;   // exit status, -1 when a signal ended it
    int signal = 0;    // the signal that ended it
    int pid = 0;       // its process ID
    bool timedOut = false;
    std::string out;   // standard output
    std::string err;   // standard error
    std::string terminal;  // what it wrote on its terminal (RunOptions::terminal), when not standard error
};

struct RunOptions {
    std::string workingFolder;              // empty: the test's own
    std::vector<std::string> environment;   // "NAME=value" added to the test's (replacing its own of a name)
    bool closedOutput = false;              // standard output a pipe whose reader is gone
    bool noOutput = false;                  // started without a standard output (descriptor 1 closed)
    long long addressSpaceLimit = 0;        // > 0: the program's memory (RLIMIT_AS) bounded to this
    long long fileSizeLimit = 0;            // > 0: no file grows beyond this (RLIMIT_FSIZE, SIGXFSZ ignored): a full disk
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    int signalToSend = 0;                   // sent (`signalTimes` times) once standard output holds `signalAfterLines` lines
    int signalTimes = 1;
    size_t signalAfterLines = 0;
    std::string signalWhenErrorShows;       // or once standard error (or the terminal) holds this text
    // Standard input a pseudo-terminal that is also the program's controlling terminal (/dev/tty),
    // with `terminalInput` typed into it once standard error or the terminal holds
    // `typeWhenErrorShows` (at once when that is empty).
    bool terminal = false;
    bool errorToTerminal = false;           // standard error that terminal too (read as `err`)
    // With `terminal`: the program runs as a shell's background job (its process group not the
    // terminal's foreground one, and not orphaned: job control reaches it), and the terminal's
    // "tostop" is set once standard error (or the terminal) holds `tostopWhenErrorShows`: from
    // then on the program's output to the terminal sends it SIGTTOU.
    bool background = false;
    std::string tostopWhenErrorShows;
    // Called in the test process once standard error holds `actWhenErrorShows` (a fault the test
    // switches on in its models while the program runs), before a signal due at the same text.
    std::string actWhenErrorShows;
    std::function<void()> action;
    // Called in the test process each time more of standard error (or of the terminal) comes, with
    // the program's process ID and the whole of standard error so far: a test that steers the run
    // step by step by what the program reports (its status lines, say).
    std::function<void(int pid, const std::string& err)> watchError;
    // Called in the test process with standard output once it holds `outputLines` lines (a server's
    // addresses), before a signal due at the same line.
    size_t outputLines = 0;
    std::function<void(const std::string& out)> outputAction;
    // Called in the test process each time more of standard output comes, with the whole of it so
    // far: a test that answers each line the program prints (a device plugged once the program
    // reported the last one).
    std::function<void(const std::string& out)> watchOutput;
    std::string terminalInput;
    std::string typeWhenErrorShows;
    int user = -1;                          // >= 0: run as this user ID, its group the same number, no other groups
    std::vector<unsigned> groups;           // with `user`: these other groups
    // The program's own /run: an empty one in a mount namespace of its own (the machine's stays as
    // it is), holding the lock folder /run/kavelo with this owner group and mode when the mode is
    // not 0 (made before the program turns into `user`).
    bool privateRun = false;
    unsigned lockFolderGroup = 0;
    unsigned lockFolderMode = 0;
};

// Fills the pipe that is standard error of the process `pid` (a child of this process), so that
// its next write there waits until the pipe is read again. Nothing when it is not a pipe.
void FillStandardErrorOf(int pid);

// Runs `program` with `arguments`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options);

}  // namespace kavelotest
