/*
 * Explains why the user may not open a device node and lists the video nodes. Explain accepts only
 * the known node prefixes and only nodes that stat can read. It asks access for the missing
 * permission, then joins the node's mode, owner and group, the user and the user's groups, and the
 * advice from Remedy. Remedy points USB nodes at the rules file whose path RulesPath finds, names
 * the node's group when that group may read and write, and always ends with root. Denied and Warn
 * apply Explain to a list of nodes in order.
 */
#include "camera/NodeAccess.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "output/Output.h"

#ifndef KAVELO_UDEV_RULES
// The fallback path RulesPath returns when no rules file lies beside the program; a build may
// define its own.
#define KAVELO_UDEV_RULES "/usr/local/lib/udev/rules.d/70-kavelo.rules"
#endif

namespace kavelo {

namespace {

// Matched as plain text prefixes, so "/dev/video10" and "/dev/i2c-3" both count as device nodes.
constexpr std::array<const char*, 5> kNodePrefixes = {"/dev/video", "/dev/v4l-subdev", "/dev/media", "/dev/i2c-",
                                                      "/dev/bus/usb/"};
constexpr const char* kUsbPrefix = "/dev/bus/usb/";
// Where the rules folder lies relative to the installed program (bin/kavelo).
constexpr const char* kRulesBesideProgram = "/../lib/udev/rules.d/";

// A text shorter than the prefix compares unequal, so it is never taken for a match.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

bool NodeAccess::IsDeviceNode(const std::string& node)
{
    return std::any_of(kNodePrefixes.begin(), kNodePrefixes.end(),
                       [&node](const char* prefix) { return StartsWith(node, prefix); });
}

std::vector<gid_t> NodeAccess::UserGroups()
{
    // The real gid comes first because getgroups need not list it; duplicates are skipped when
    // more groups are added.
    std::vector<gid_t> groups(1, ::getgid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = ::getgroups(count, more.data());
        // A failing second call leaves only the real gid.
        more.resize(got > 0 ? static_cast<size_t>(got) : 0);
        for (gid_t group : more)
            if (std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
    }
    return groups;
}

std::string NodeAccess::MissingPermission(const std::string& node)
{
    // The kernel's own judgement (access lists too, such as the seat's uaccess), for the real user.
    const bool read = ::access(node.c_str(), R_OK) == 0;
    // access checks against the real uid, not the effective one.
    const bool write = ::access(node.c_str(), W_OK) == 0;
    if (read && write)
        return {};
    if (!read && !write)
        return "read and write";
    return read ? "write" : "read";
}

std::string NodeAccess::ModeText(const struct stat& status)
{
    // Gives text such as "crw-rw----": the node type letter followed by the nine permission bits.
    std::string text = S_ISCHR(status.st_mode) ? "c" : S_ISBLK(status.st_mode) ? "b" : "-";
    constexpr std::array<mode_t, 9> bits = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                            S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    constexpr const char* letters = "rwxrwxrwx";
    for (size_t i = 0; i < bits.size(); ++i)
        text += (status.st_mode & bits[i]) != 0 ? letters[i] : '-';
    return text;
}

std::string NodeAccess::UserName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(uid);
}

std::string NodeAccess::GroupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid);
}

std::string NodeAccess::RulesPath()
{
    std::array<char, PATH_MAX> program{};
    // readlink does not terminate the text, so one byte is kept spare and the length read is used.
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    if (length > 0) {
        std::string beside(program.data(), static_cast<size_t>(length));
        // Example: "/usr/local/bin/kavelo" becomes
        // "/usr/local/bin/../lib/udev/rules.d/70-kavelo.rules". realpath shortens that path, and
        // it fails when the file is absent, which leads to the fallback.
        beside = beside.substr(0, beside.rfind('/')) + kRulesBesideProgram + kRulesName;
        std::array<char, PATH_MAX> resolved{};
        if (::realpath(beside.c_str(), resolved.data()) != nullptr)
            return resolved.data();
    }
    return KAVELO_UDEV_RULES;
}

std::string NodeAccess::Remedy(const std::string& node, const struct stat& status)
{
    std::string remedy;
    if (StartsWith(node, kUsbPrefix))
        remedy = std::string("the udev rules file ") + kRulesName + " (installed as " + RulesPath() +
                 "; see the README for loading it) gives the maker's USB bridges to the user at the seat and to "
                 "group plugdev; ";
    // Group advice is given only when the group has both read and write and the group is not gid
    // 0.
    const bool groupHasIt = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupHasIt && status.st_gid != 0)
        remedy += "members of group " + GroupName(status.st_gid) + " have it (sudo usermod -aG " +
                  GroupName(status.st_gid) + " " + UserName(::getuid()) + ", then log in again); ";
    return remedy + "root has it";
}

std::string NodeAccess::Explain(const std::string& node)
{
    if (!IsDeviceNode(node))
        return {};
    struct stat status {};
    // A node that cannot be examined yields no explanation.
    if (::stat(node.c_str(), &status) != 0)
        return {};
    const std::string missing = MissingPermission(node);
    if (missing.empty())
        return {};
    std::string groups;
    for (gid_t group : UserGroups())
        groups += (groups.empty() ? "" : ", ") + GroupName(group);
    return "no permission to " + missing + " " + node + " (" + ModeText(status) + " " + UserName(status.st_uid) +
           ":" + GroupName(status.st_gid) + "; you are " + UserName(::getuid()) + ", uid " +
           std::to_string(::getuid()) + ", in groups " + groups + "): " + Remedy(node, status);
}

std::vector<std::string> NodeAccess::VideoNodes()
{
    std::vector<std::string> nodes;
    // The folder is closed through closedir on every return.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/dev"), &::closedir);
    if (!folder)
        return {};
    // regex_match needs the whole name to match: "video0" and "video12" pass, while "video" and
    // "video0a" do not.
    static const std::regex videoName("video[0-9]+");
    while (const dirent* entry = ::readdir(folder.get()))
        if (std::regex_match(entry->d_name, videoName))
            nodes.push_back(std::string("/dev/") + entry->d_name);
    // The sort is by text, so "/dev/video10" comes before "/dev/video2".
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<std::string> NodeAccess::Denied(const std::vector<std::string>& nodes)
{
    std::vector<std::string> denied;
    for (const std::string& node : nodes) {
        // Nodes the user may open give empty text and are dropped, so the order of the rest is
        // kept.
        std::string why = Explain(node);
        if (!why.empty())
            denied.push_back(std::move(why));
    }
    return denied;
}

void NodeAccess::Warn(const std::vector<std::string>& nodes)
{
    for (const std::string& denied : Denied(nodes))
        Output::Error("warning: " + denied);
}

}  // namespace kavelo
