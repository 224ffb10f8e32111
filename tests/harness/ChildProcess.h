// Runs a program with an argument vector (no shell) and collects its output.
#pragma once

#include <chrono>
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
};

}  // namespace kvtest
