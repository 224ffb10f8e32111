// A program run by the kavelo benchmarks: its wall time and, from wait4, its CPU time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace kvbench {

struct ChildRun {
    bool ok = false;
    double cpuSeconds = 0;   // user + system of the program
    double wallSeconds = 0;
};

// Runs `arguments` with standard output and error on /dev/null; its CPU time from wait4.
inline ChildRun Run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::vector<std::string> texts = arguments;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        FILE* sink = std::fopen("/dev/null", "w");
        if (sink) {
            dup2(fileno(sink), STDOUT_FILENO);
            dup2(fileno(sink), STDERR_FILENO);
        }
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace kvbench
