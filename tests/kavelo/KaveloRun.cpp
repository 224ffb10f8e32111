#include "KaveloRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace kavelotest {

namespace {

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

// In the child: standard streams, folder, then the program; 127 when it cannot start.
[[noreturn]] void StartChild(const std::vector<char*>& argv, const std::vector<char*>& env, int out, int err,
                             const RunOptions& options)
{
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        _exit(127);
    if (options.noOutput)
        ::close(1);
    const std::string& folder = options.workingFolder;
    signal(SIGPIPE, SIG_DFL);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        _exit(127);
    ::execve(argv[0], argv.data(), env.data());
    _exit(127);
}

// Reads both pipes until both end or the deadline passes; false on the deadline.
bool Collect(int outFd, int errFd, RunResult& result, std::chrono::steady_clock::time_point deadline, pid_t child,
             const RunOptions& options)
{
    bool signalled = options.signalToSend == 0;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                texts[i]->append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fds[i].fd = -1;
            if (!signalled && i == 0 &&
                static_cast<size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >= options.signalAfterLines) {
                ::kill(child, options.signalToSend);
                signalled = true;
            }
        }
    }
    return true;
}

}  // namespace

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
    envTexts.insert(envTexts.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> env;
    for (std::string& text : envTexts)
        env.push_back(text.data());
    env.push_back(nullptr);

    Pipe out, err;
    if (!out.ok() || !err.ok())
        return result;
    if (options.closedOutput)
        out.closeRead();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const pid_t child = ::fork();
    if (child < 0)
        return result;
    if (child == 0)
        StartChild(argv, env, out.write(), err.write(), options);
    out.closeWrite();
    err.closeWrite();
    if (!Collect(out.read(), err.read(), result, deadline, child, options)) {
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
