#include "firmware/KvNodeUsers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The same device (another node of it counts), or the same file.
bool SameNode(const struct stat& node, const struct stat& open)
{
    if (S_ISCHR(node.st_mode) && S_ISCHR(open.st_mode) && node.st_rdev == open.st_rdev)
        return true;
    return node.st_dev == open.st_dev && node.st_ino == open.st_ino;
}

// The numeric names in a /proc folder.
std::vector<std::string> Numbers(const std::string& folder)
{
    std::vector<std::string> names;
    DirHandle directory(::opendir(folder.c_str()));
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

bool HoldsAny(const std::string& pid, const std::vector<struct stat>& nodes)
{
    const std::string folder = "/proc/" + pid + "/fd";
    for (const std::string& fd : Numbers(folder)) {
        struct stat open {};
        if (::stat((folder + "/" + fd).c_str(), &open) != 0)
            continue;
        for (const struct stat& node : nodes) {
            if (SameNode(node, open))
                return true;
        }
    }
    return false;
}

}  // namespace

std::vector<pid_t> KvNodeUsers::Of(const std::vector<std::string>& nodes)
{
    std::vector<struct stat> wanted;
    for (const std::string& node : nodes) {
        struct stat status {};
        if (!node.empty() && ::stat(node.c_str(), &status) == 0)
            wanted.push_back(status);
    }
    std::vector<pid_t> users;
    if (wanted.empty())
        return users;
    const pid_t self = ::getpid();
    for (const std::string& pid : Numbers("/proc")) {
        const pid_t number = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
        if (number != self && HoldsAny(pid, wanted))
            users.push_back(number);
    }
    return users;
}
