/*
 * Runs a program as a child process with this process's environment plus extra entries, and waits
 * for its exit status. AskForThePicture changes this process's own environment, so it has to be
 * called before RunProgramOnMachine copies environ for the child.
 */
#include "ProgramOnMachine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvtest {

void AskForThePicture()
{
    std::string defaults = "v4l2src, picture=(boolean)true, stream-on=(boolean)true";
    // Earlier defaults are kept in front, joined with ';'.
    if (const char* earlier = std::getenv("KVFAKE_DEFAULTS"); earlier != nullptr && *earlier != '\0')
        defaults = std::string(earlier) + ";" + defaults;
    setenv("KVFAKE_DEFAULTS", defaults.c_str(), 1);
}

int RunProgramOnMachine(char** argv, const std::vector<std::string>& extra)
{
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.push_back(*entry);
    for (const std::string& entry : extra)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    // While the child runs, this process ignores Ctrl-C and Ctrl-\, so the child gets them without
    // the runner dying first. The child restores the old handlers before exec.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldInt {}, oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    const pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        execvpe(argv[0], argv, environment.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    pid_t waited = child;
    if (child > 0) {
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (child < 0 || waited < 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    // A child killed by a signal reports 128 plus the signal number, and a failed exec reports
    // 127.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace kvtest
