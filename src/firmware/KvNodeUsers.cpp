/*
 * Finds the other processes that hold given device nodes open by walking /proc. Uses stats each
 * asked node once, lists the numeric entries of /proc, and for every process but this one lets
 * Held stat each /proc/<pid>/fd entry and match it through SameNode. Because stat() follows the
 * descriptor's link, files are compared by identity and not by the link's text. NodesHeld folds
 * the result into one comma-separated text in the caller's order. A /proc folder that vanishes or
 * cannot be opened yields no names, so a process that exits during the scan is simply skipped.
 */
#include "firmware/KvNodeUsers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Closes the folder on every return from Numbers; unique_ptr calls no deleter for a null handle,
// so a failed opendir needs no check here.
struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The same device (another node of it counts), or the same file.
bool SameNode(const struct stat& node, const struct stat& open)
{
    // Both must be character devices, so a regular file is never matched by its st_rdev and falls
    // through to the device-and-inode test.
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
        // Keeps only all-digit names, so ".", "..", "self" and the other non-process entries of
        // /proc are dropped.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

struct Wanted {
    std::string name;
    struct stat status;
};

// The wanted nodes among the files `pid` holds open, each once.
std::vector<std::string> Held(const std::string& pid, const std::vector<Wanted>& nodes)
{
    std::vector<std::string> held;
    const std::string folder = "/proc/" + pid + "/fd";
    for (const std::string& fd : Numbers(folder)) {
        struct stat open {};
        // A descriptor closed since readdir, or one of a process this one may not inspect, fails
        // stat and is skipped.
        if (::stat((folder + "/" + fd).c_str(), &open) != 0)
            continue;
        for (const Wanted& node : nodes) {
            // A process may open one node on several descriptors; the find keeps each node once
            // per process.
            if (SameNode(node.status, open) && std::find(held.begin(), held.end(), node.name) == held.end())
                held.push_back(node.name);
        }
    }
    return held;
}

}  // namespace

std::vector<KvNodeUsers::Use> KvNodeUsers::Uses(const std::vector<std::string>& nodes)
{
    std::vector<Wanted> wanted;
    for (const std::string& node : nodes) {
        struct stat status {};
        // Empty or nonexistent nodes are dropped; when none are left, /proc is not scanned at all.
        if (!node.empty() && ::stat(node.c_str(), &status) == 0)
            wanted.push_back({node, status});
    }
    std::vector<Use> uses;
    if (wanted.empty())
        return uses;
    const pid_t self = ::getpid();
    for (const std::string& pid : Numbers("/proc")) {
        // The name passed the digit filter in Numbers, so strtol reads the whole of it.
        const pid_t number = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
        // Leaves out this process, so the library's own descriptors on the nodes are never
        // reported.
        if (number == self)
            continue;
        std::vector<std::string> held = Held(pid, wanted);
        if (!held.empty())
            uses.push_back({number, std::move(held)});
    }
    return uses;
}

std::string KvNodeUsers::NodesHeld(const std::vector<Use>& uses, const std::vector<std::string>& nodes)
{
    std::vector<std::string> named;
    for (const std::string& node : nodes) {
        const bool held = std::any_of(uses.begin(), uses.end(), [&node](const Use& use) {
            return std::find(use.nodes.begin(), use.nodes.end(), node) != use.nodes.end();
        });
        // A node asked about twice is named once: nodes {a, b, a} with only a held give "a".
        if (held && std::find(named.begin(), named.end(), node) == named.end())
            named.push_back(node);
    }
    std::string text;
    for (const std::string& node : named)
        text += (text.empty() ? "" : ", ") + node;
    return text;
}
