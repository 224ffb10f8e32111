// Runs a piece of a test in a forked child with a time limit, so that a call which kills its
// process or never returns fails the test instead of ending or holding it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>

namespace kvtest {

// Runs `body` in a forked child and gives its result (0 or 1), or -1 when it ended abnormally or
// had not ended after `limit`, in which case it is killed and reaped: a call that would never
// return fails the test instead of holding it.
inline int RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(body() == 0 ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (ended == 0) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvtest
