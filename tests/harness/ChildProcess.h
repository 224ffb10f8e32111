// Runs a program with an argument vector (no shell) and collects its output.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

struct ProcessResult {
    int exitCode = -1;      // exit status, or -1 when the process did not exit normally
    int signal = 0;         // terminating signal, 0 when it exited
    bool timedOut = false;  // killed after the time-out
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] (searched in PATH when it holds no "/") with this process's environment plus
    // `extraEnv` (which wins), stdin from /dev/null; waits at most `timeout`, then kills it.
    static ProcessResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                             std::chrono::milliseconds timeout);
    // Runs `body` in a forked copy of this process and waits at most `timeout` for it: 0 when it
    // returned true, 1 when false, -1 when it threw, ended otherwise or had not ended in time (it
    // is then killed and reaped). A call that would never return fails a test instead of holding it; an
    // alarm in the child would not do, as the preload holds signals back during its calls.
    static int runForked(const std::function<bool()>& body, std::chrono::milliseconds timeout);
};

}  // namespace kvtest
