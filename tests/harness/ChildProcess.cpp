/*
 * Runs external programs and forked test bodies under a time limit. run() gives the child two
 * O_CLOEXEC pipes on stdout and stderr and /dev/null on stdin, then spawns it with posix_spawnp
 * and a merged environment. The parent closes its write ends, drains both pipes, then polls for
 * the exit, all against one deadline; on time-out it kills the child with SIGKILL and reaps it.
 * runForked() runs the body in a forked child that catches every exception, then waits on a pidfd
 * with one bounded poll. Fd and SpawnActions release their descriptors and file-action sets on
 * every throw path.
 */
#include "harness/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kvtest {

namespace {

// Owns one descriptor, -1 when empty; a move leaves the source at -1, so only one owner ever
// closes it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int fds[2];
    // O_CLOEXEC closes the original ends in the child at exec, leaving only the dup2 copies on 1
    // and 2; otherwise the child would keep its own write end open and drain would never see end
    // of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// A later name=value from extraEnv replaces one from environ, while emplace keeps the first of
// duplicate names in environ; entries without '=' are dropped. Example: environ A=1, extraEnv A=2
// gives "A=2". The std::map emits the lines sorted by name.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& extraEnv)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : extraEnv) {
        merged[name] = value;
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : merged) {
        lines.push_back(name + "=" + value);
    }
    return lines;
}

// The pointers aim into the strings' buffers, so texts must outlive the result and stay unresized;
// the trailing nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads both pipes to their end or until the deadline; returns false on time-out.
bool drain(Fd& out, Fd& err, ProcessResult& result, std::chrono::steady_clock::time_point deadline)
{
    std::array<char, 4096> chunk{};
    // A pipe at end of file is reset to -1, which poll ignores; the loop ends when both are.
    while (out.get() >= 0 || err.get() >= 0) {
        // Recomputed each round; under 1 ms truncates to 0 and counts as a time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        // On EINTR ready stays negative, so the read loop is skipped and the time left is
        // recomputed.
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            // POLLHUP after the writer closes also sets revents; the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            Fd& fd = i == 0 ? out : err;
            const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
            if (count > 0) {
                (i == 0 ? result.out : result.err).append(chunk.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // 0 is end of file; any read error other than EINTR also abandons that pipe.
                fd.reset();
            }
        }
    }
    return true;
}

// Polls with WNOHANG every millisecond, since the child may still run after closing its output;
// returns false at the deadline without reaping.
bool waitUntil(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::usleep(1000);
    }
}

// Neither branch taken leaves exitCode -1 and signal 0.
ProcessResult decode(int status, ProcessResult result)
{
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

ProcessResult ChildProcess::run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                                std::chrono::milliseconds timeout)
{
    if (argv.empty()) {
        throw std::invalid_argument("runProcess needs at least the program");
    }
    Pipe out = makePipe();
    Pipe err = makePipe();
    SpawnActions actions;
    // stdin reads /dev/null, so a child that reads input gets end of file instead of blocking.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);

    // pointers() needs mutable strings; args and env must live until posix_spawnp returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = buildEnvironment(extraEnv);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);

    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(spawned).
    const int spawned = ::posix_spawnp(&pid, args[0].c_str(), actions.get(), nullptr, argPointers.data(), envPointers.data());
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    }
    // Only the child's copies may hold the write ends, or the pipes never reach end of file.
    out.write.reset();
    err.write.reset();

    ProcessResult result;
    // One deadline for both phases: with 5000 ms, draining 4800 ms leaves 200 ms to exit.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // If drain times out, waitUntil is not called.
    if (drain(out.read, err.read, result, deadline) && waitUntil(pid, status, deadline)) {
        return decode(status, std::move(result));
    }
    // Our own child, not yet reaped, so the pid cannot have been reused.
    result.timedOut = true;
    ::kill(pid, SIGKILL);
    // Blocking wait reaps the killed child, retried on EINTR; output read so far is kept.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decode(status, std::move(result));
}

int ChildProcess::runForked(const std::function<bool()>& body, std::chrono::milliseconds timeout)
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // An exception must not leave the child: it would unwind into the test's own frames and
        // go on as a second copy of the test (its cleanup at exit included).
        int code = 2;
        try {
            code = body() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    // The child's descriptor becomes readable when it ends: one bounded wait, no polling loop.
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool ended = false;
    if (process.get() >= 0) {
        pollfd fd = {process.get(), POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&fd, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
        }
        // 0 means poll timed out.
        ended = ready > 0;
    }
    int status = 0;
    if (!ended) {
        // Our own child, not yet reaped, so the pid cannot have been reused.
        ::kill(pid, SIGKILL);
    }
    // Reaped in both cases, so no zombie remains.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit 0 gives 0, exit 1 gives 1; exit 2, a signal or a time-out gives -1.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace kvtest
