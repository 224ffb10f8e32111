// Runs the kavelo program as a user runs it from a shell, in the simulated world of the test
// process: standard output and error into pipes, a working folder of the test's own, the test's
// environment plus extra variables, and a bounded wait after which it is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kavelotest {

struct RunResult {
    int status = -1;   // exit status, -1 when a signal ended it
    int signal = 0;    // the signal that ended it
    bool timedOut = false;
    std::string out;   // standard output
    std::string err;   // standard error
};

struct RunOptions {
    std::string workingFolder;              // empty: the test's own
    std::vector<std::string> environment;   // "NAME=value" added to the test's
    bool closedOutput = false;              // standard output a pipe whose reader is gone
    bool noOutput = false;                  // started without a standard output (descriptor 1 closed)
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    int signalToSend = 0;                   // sent once standard output holds `signalAfterLines` lines
    size_t signalAfterLines = 0;
};

// Runs `program` with `arguments`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options);

}  // namespace kavelotest
