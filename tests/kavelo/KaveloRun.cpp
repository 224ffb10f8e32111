#include "KaveloRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

extern char** environ;

namespace kavelotest {

namespace {

// tests/preload/LibrarySleepScale.cpp: what the library's pauses are divided by.
constexpr const char* kSleepDivisor = "KVTEST_LIBRARY_SLEEP_DIVISOR=";
// A system bus address where no bus can be.
constexpr const char* kNoSystemBus = "unix:path=/nonexistent/kavelo-test-system-bus";
constexpr const char* kFatalCriticals = "G_DEBUG=fatal-criticals";

class Pipe {
public:
    Pipe() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return ok_; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int end)
    {
        if (fds_[end] >= 0)
            ::close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// The master side of a pseudo-terminal and the name of its other side.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
            ::close(master_);
            master_ = -1;
        }
        char name[128] = {};
        if (master_ >= 0 && ::ptsname_r(master_, name, sizeof name) == 0)
            slave_ = name;
    }
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// The forked child of a threaded test process calls the kernel itself for what umockdev's preload
// wraps (open, close, read, write, ioctl, chdir, mkdir, chmod): the wrappers take a lock of the
// preload's (trap_path_lock) that another thread of the test may hold at the fork, and the child
// then waits on it for good, a run that never starts (two runs started at once from two threads
// did, about once in a hundred on busy cores).
int RawOpen(const char* path, int flags)
{
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags));
}

int RawClose(int fd)
{
    return static_cast<int>(::syscall(SYS_close, fd));
}

ssize_t RawRead(int fd, void* data, size_t size)
{
    return ::syscall(SYS_read, fd, data, size);
}

ssize_t RawWrite(int fd, const void* data, size_t size)
{
    return ::syscall(SYS_write, fd, data, size);
}

int RawChdir(const char* path)
{
    return static_cast<int>(::syscall(SYS_chdir, path));
}

// In the child: a new session whose controlling terminal is `terminal`, read as standard input.
int OpenTerminal(const std::string& terminal)
{
    if (::setsid() < 0)
        return -1;
    const int fd = RawOpen(terminal.c_str(), O_RDWR);
    if (fd >= 0)
        ::syscall(SYS_ioctl, fd, TIOCSCTTY, 0);
    return fd;
}

// In a helper process of the child: nothing of the test's kept open (its pipes end with the
// program), one byte on `ready` (when >= 0), then a wait until the helper's parent ends.
[[noreturn]] void StayUntilParentEnds(pid_t parent, int ready)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        _exit(0);
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != ready)
            RawClose(fd);
    }
    if (ready >= 0) {
        const ssize_t ignored = RawWrite(ready, "x", 1);
        (void)ignored;
        RawClose(ready);
    }
    while (true)
        ::pause();
}

// In the child, the leader of the terminal's session: a second process group of the session takes
// the terminal's foreground, so that the child's is a background job's, and a member of the
// child's group whose parent is in that other group keeps the child's group from being orphaned
// (the kernel discards the stop signals of an orphaned group, and fails its output under "tostop"
// with EIO instead of stopping it). Both helpers end with the program (PR_SET_PDEATHSIG).
// In the forked child: a mount namespace of its own with an empty /run, and the lock folder in it
// when asked for. System calls only (the child of a threaded process).
bool PrivateRun(const RunOptions& options)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    if (options.lockFolderMode == 0)
        return true;
    return ::syscall(SYS_mkdirat, AT_FDCWD, "/run/kavelo", 0700) == 0 &&
           ::chown("/run/kavelo", 0, options.lockFolderGroup) == 0 &&
           ::syscall(SYS_fchmodat, AT_FDCWD, "/run/kavelo", options.lockFolderMode) == 0;
}

bool PutInBackground(int terminal)
{
    const pid_t child = ::getpid();
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t foreground = ::fork();
    if (foreground < 0)
        return false;
    if (foreground == 0) {
        ::setpgid(0, 0);
        const pid_t member = ::fork();
        if (member == 0) {
            ::setpgid(0, child);
            StayUntilParentEnds(::getppid(), ready[1]);
        }
        StayUntilParentEnds(child, -1);
    }
    ::setpgid(foreground, foreground);
    if (::tcsetpgrp(terminal, foreground) != 0)
        return false;
    RawClose(ready[1]);
    char byte = 0;
    const bool joined = RawRead(ready[0], &byte, 1) == 1;
    RawClose(ready[0]);
    return joined;
}

// In the child: standard streams, folder, then the program; 127 when it cannot start.
[[noreturn]] void StartChild(const std::vector<char*>& argv, const std::vector<char*>& env, int out, int err,
                             const RunOptions& options, const std::string& terminal)
{
    const int input = terminal.empty() ? RawOpen("/dev/null", O_RDONLY) : OpenTerminal(terminal);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(options.errorToTerminal ? input : err, 2) < 0)
        _exit(127);
    if (options.background && (terminal.empty() || !PutInBackground(input)))
        _exit(127);
    if (options.noOutput)
        RawClose(1);
    const std::string& folder = options.workingFolder;
    signal(SIGPIPE, SIG_DFL);
    if (options.addressSpaceLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                           static_cast<rlim_t>(options.addressSpaceLimit)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(127);
    }
    if (options.fileSizeLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG, as on a full disk
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
    }
    if (!folder.empty() && RawChdir(folder.c_str()) != 0)
        _exit(127);
    if (options.privateRun && !PrivateRun(options))
        _exit(127);
    static_assert(std::is_same<gid_t, unsigned>::value, "RunOptions::groups hands setgroups its own array");
    if (options.user >= 0 && (::setgroups(options.groups.size(), options.groups.data()) != 0 ||
                              ::setgid(static_cast<gid_t>(options.user)) != 0 ||
                              ::setuid(static_cast<uid_t>(options.user)) != 0))
        _exit(127);
    ::execve(argv[0], argv.data(), env.data());
    _exit(127);
}

// Reads both pipes until both end or the deadline passes; false on the deadline.
// Types the terminal input once standard error asks for it.
// Whether standard error, or the terminal the program writes its questions on, holds `text`.
bool Shows(const RunResult& result, const std::string& text)
{
    return result.err.find(text) != std::string::npos || result.terminal.find(text) != std::string::npos;
}

void TypeWhenAsked(const RunResult& result, const RunOptions& options, int master, bool& typed)
{
    if (typed || master < 0 || !Shows(result, options.typeWhenErrorShows))
        return;
    typed = true;
    const ssize_t ignored = ::write(master, options.terminalInput.data(), options.terminalInput.size());
    (void)ignored;
}

// Reads standard output, standard error and (when it is not standard error) the terminal until
// all end or the deadline passes; false on the deadline.
bool Collect(int outFd, int errFd, RunResult& result, std::chrono::steady_clock::time_point deadline, pid_t child,
             const RunOptions& options, int master)
{
    bool signalled = options.signalToSend == 0;
    bool typed = options.terminalInput.empty();
    bool acted = !options.action;
    bool outputActed = !options.outputAction;
    bool tostop = options.tostopWhenErrorShows.empty() || master < 0;
    TypeWhenAsked(result, options, master, typed);
    const int terminalFd = master >= 0 && master != errFd ? master : -1;
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {terminalFd, POLLIN, 0}};
    std::string* texts[3] = {&result.out, &result.err, &result.terminal};
    size_t outLines = 0;  // counted as the output arrives: a count over the whole text at each read
                          // grows with the square of a frame stream's size
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<size_t>(got));
                if (i == 0)
                    outLines += static_cast<size_t>(std::count(buffer, buffer + got, '\n'));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
            const bool due = options.signalWhenErrorShows.empty()
                                 ? i == 0 && outLines >= options.signalAfterLines
                                 : i > 0 && Shows(result, options.signalWhenErrorShows);
            if (!acted && i > 0 && Shows(result, options.actWhenErrorShows)) {
                acted = true;
                options.action();
            }
            if (!outputActed && i == 0 && outLines >= options.outputLines) {
                outputActed = true;
                options.outputAction(result.out);
            }
            if (!tostop && i > 0 && Shows(result, options.tostopWhenErrorShows)) {
                tostop = true;
                termios modes{};
                if (::tcgetattr(master, &modes) == 0) {
                    modes.c_lflag |= TOSTOP;
                    ::tcsetattr(master, TCSANOW, &modes);
                }
            }
            if (!signalled && due) {
                // A program killed at a line of standard error is killed there, not some way past
                // it: it cannot write another line once its pipe is full, however long the signal
                // takes to arrive on a loaded machine.
                if (options.signalToSend == SIGKILL && !options.signalWhenErrorShows.empty())
                    FillStandardErrorOf(child);
                for (int n = 0; n < options.signalTimes; ++n) {
                    if (n > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ::kill(child, options.signalToSend);
                }
                signalled = true;
            }
            if (i > 0)
                TypeWhenAsked(result, options, master, typed);
            if (i > 0 && got > 0 && options.watchError)
                options.watchError(child, result.err);
            if (i == 0 && got > 0 && options.watchOutput)
                options.watchOutput(result.out);
        }
    }
    return true;
}

}  // namespace

void FillStandardErrorOf(int pid)
{
    const int error = ::open(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (error < 0)
        return;
    // Only a pipe fills up; at most 1 MiB goes in whatever it is. Whole pages first, then single
    // bytes: a short line would still fit in a page the reader left part full.
    struct stat status {};
    const bool fills = ::fstat(error, &status) == 0 && S_ISFIFO(status.st_mode);
    const std::string filler(4096, '\n');
    size_t sent = 0;
    for (size_t chunk = filler.size(); fills && chunk > 0 && sent < (1u << 20);) {
        const ssize_t written = ::write(error, filler.data(), chunk);
        if (written > 0)
            sent += static_cast<size_t>(written);
        else
            chunk = chunk > 1 ? 1 : 0;
    }
    ::close(error);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options)
{
    RunResult result;
    std::vector<std::string> argTexts = {program};
    argTexts.insert(argTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> envTexts;
    for (char** entry = environ; *entry != nullptr; ++entry)
        envTexts.emplace_back(*entry);
    std::vector<std::string> extra = options.environment;
    // A run the test acts on at a point of its progress (a signal, an action, typed input) pauses
    // as long as the program asks: the test's step then meets it still at that point, as a user's
    // would (the test processes' environment shortens the library's pauses otherwise).
    const bool actedOnWhileRunning = options.signalToSend != 0 || !options.actWhenErrorShows.empty() ||
                                     static_cast<bool>(options.watchError) || static_cast<bool>(options.outputAction) ||
                                     static_cast<bool>(options.watchOutput) ||
                                     !options.typeWhenErrorShows.empty() || !options.tostopWhenErrorShows.empty();
    const auto namesDivisor = [](const std::string& text) { return text.rfind(kSleepDivisor, 0) == 0; };
    if (actedOnWhileRunning && std::none_of(extra.begin(), extra.end(), namesDivisor))
        extra.push_back(std::string(kSleepDivisor) + "1");
    // A variable the options name replaces the test's own (getenv takes the first of a name).
    for (const std::string& added : extra) {
        const std::string name = added.substr(0, added.find('=') + 1);
        envTexts.erase(std::remove_if(envTexts.begin(), envTexts.end(),
                                      [&name](const std::string& text) { return text.rfind(name, 0) == 0; }),
                       envTexts.end());
    }
    envTexts.insert(envTexts.end(), extra.begin(), extra.end());
    // kavelo's state (its firmware history, the user's and the machine's) stays in the run's
    // working folder, which the test removes, unless the test names a folder itself.
    for (const auto& [variable, name] : {std::pair<std::string, std::string>{"KAVELO_STATE_DIR=", "/.kavelo-state"},
                                         {"KAVELO_SYSTEM_STATE_DIR=", "/.kavelo-system-state"}}) {
        const auto names = [&variable](const std::string& text) { return text.rfind(variable, 0) == 0; };
        if (options.workingFolder.empty() || std::any_of(options.environment.begin(), options.environment.end(), names))
            continue;
        envTexts.erase(std::remove_if(envTexts.begin(), envTexts.end(), names), envTexts.end());
        envTexts.push_back(variable + options.workingFolder + name);
    }
    // Nor does a test's kavelo reach the machine's own system bus (a firmware write asks logind
    // there to hold off sleep) unless the test names a bus.
    const auto namesBus = [](const std::string& text) { return text.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0; };
    if (std::none_of(options.environment.begin(), options.environment.end(), namesBus)) {
        envTexts.erase(std::remove_if(envTexts.begin(), envTexts.end(), namesBus), envTexts.end());
        envTexts.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + kNoSystemBus);
    }
    // A critical warning of GStreamer or GLib in kavelo (a pipeline fed wrong) ends it, as a fault
    // would: the run's status says so, not a line the test does not read.
    const auto namesDebug = [](const std::string& text) { return text.rfind("G_DEBUG=", 0) == 0; };
    if (std::none_of(options.environment.begin(), options.environment.end(), namesDebug)) {
        envTexts.erase(std::remove_if(envTexts.begin(), envTexts.end(), namesDebug), envTexts.end());
        envTexts.push_back(kFatalCriticals);
    }
    std::vector<char*> env;
    for (std::string& text : envTexts)
        env.push_back(text.data());
    env.push_back(nullptr);

    Pipe out, err;
    if (!out.ok() || !err.ok())
        return result;
    std::unique_ptr<PseudoTerminal> terminal;
    if (options.terminal) {
        terminal = std::make_unique<PseudoTerminal>();
        if (!terminal->ok())
            return result;
    }
    const std::string terminalName = terminal ? terminal->slave() : "";
    if (options.closedOutput)
        out.closeRead();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const pid_t child = ::fork();
    if (child < 0)
        return result;
    if (child == 0)
        StartChild(argv, env, out.write(), err.write(), options, terminalName);
    result.pid = child;
    out.closeWrite();
    err.closeWrite();
    const int errorFd = terminal && options.errorToTerminal ? terminal->master() : err.read();
    if (!Collect(out.read(), errorFd, result, deadline, child, options, terminal ? terminal->master() : -1)) {
        result.timedOut = true;
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ::usleep(1000);
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace kavelotest
