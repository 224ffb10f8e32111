// How the library names another process in a refusal: "kavelo (pid 1234)", and when the process
// runs as another user than this one, "kavelo (pid 1234, user nobody)".
#pragma once

#include <sys/types.h>

#include <string>

class KvProcessName {
public:
    static std::string Describe(pid_t pid);
    // The program's name from /proc/<pid>/comm; what is not printable ASCII is shown as '?', so
    // that a name a process gave itself cannot carry terminal controls into a log.
    static std::string Program(pid_t pid);
    // The effective user of the process; false when it cannot be read.
    static bool User(pid_t pid, uid_t& user);
    // The user's login name, else its number.
    static std::string UserName(uid_t user);
};
