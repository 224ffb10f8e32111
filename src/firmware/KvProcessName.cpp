/*
 * Builds the name of another process from /proc for a refusal message. Describe joins Program's
 * comm name with the pid, and adds a user name only when User can read an effective uid that
 * differs from this process's own. Each reading falls back instead of failing: "process" for an
 * unreadable comm, the uid's number when no passwd entry names it, and no user part at all when
 * the status file cannot be read.
 */
#include "firmware/KvProcessName.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

std::string KvProcessName::Describe(pid_t pid)
{
    std::string text = Program(pid) + " (pid " + std::to_string(pid);
    uid_t user = 0;
    // When User fails, the condition is false and the user part is left out.
    if (User(pid, user) && user != ::geteuid())
        text += ", user " + UserName(user);
    return text + ")";
}

std::string KvProcessName::Program(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Only the first line of comm is used; a missing file or an empty name gives "process".
    if (!comm || !std::getline(comm, name) || name.empty())
        return "process";
    for (char& c : name) {
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return name;
}

bool KvProcessName::User(pid_t pid, uid_t& user)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        // The Uid line lists real, effective, saved and filesystem uids after "Uid:"; only the
        // first two are parsed, and the second is kept.
        std::istringstream fields(line.substr(4));
        unsigned long real = 0;
        unsigned long effective = 0;
        if (!(fields >> real >> effective))
            return false;
        user = static_cast<uid_t>(effective);
        return true;
    }
    return false;
}

std::string KvProcessName::UserName(uid_t user)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A failed lookup, a uid without an entry, or an empty login name all fall back to the number.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        std::string name = found->pw_name;
        for (char& c : name) {
            if (c < 0x20 || c > 0x7E)
                c = '?';
        }
        return name;
    }
    return std::to_string(user);
}
