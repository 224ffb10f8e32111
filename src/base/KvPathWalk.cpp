#include "base/KvPathWalk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "base/KvStickyFolder.h"

namespace {

// Links followed in one walk, as the kernel allows; one more is taken for a loop.
constexpr int kMostLinks = 40;

// Paths that name one of the caller's own descriptors; a prefix that ends in a slash takes any
// name after it, the others stand alone.
constexpr const char* kDescriptorPaths[] = {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/",
                                            "/proc/thread-self/fd/"};

bool NamesOwnDescriptor(const std::string& path)
{
    for (const char* prefix : kDescriptorPaths) {
        const std::size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0)
            continue;
        if (prefix[length - 1] == '/' || path.size() == length)
            return true;
    }
    return false;
}

// The names of a path, without empty ones and ".", but with a last "." when the path ends in a
// slash or in "." (it then names a folder).
std::deque<std::string> Names(const std::string& path)
{
    std::deque<std::string> names;
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        last = path.substr(start, slash - start);
        if (!last.empty() && last != ".")
            names.push_back(last);
        start = slash + 1;
    }
    if (last.empty() || last == ".")
        names.push_back(".");
    return names;
}

// The text of the link open (O_PATH) at `link`; empty, with errno set, when it cannot be read.
std::string LinkText(int link)
{
    char text[PATH_MAX];
    const ssize_t length = readlinkat(link, "", text, sizeof(text));
    if (length < 0)
        return {};
    if (length == 0 || static_cast<std::size_t>(length) == sizeof(text)) {
        errno = ENAMETOOLONG;
        return {};
    }
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

KvPathWalk::KvPathWalk(const std::string& path, Last last)
{
    Walk(path, last);
    if (error != 0)
        folder.reset();
}

void KvPathWalk::Walk(const std::string& path, Last last)
{
    if (path.empty()) {
        error = ENOENT;
        return;
    }
    const bool descriptorPath = NamesOwnDescriptor(path);
    folder.reset(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    devicePath = path[0] == '/' ? std::optional<std::string>("") : std::nullopt;
    if (!folder) {
        error = errno;
        return;
    }
    std::deque<std::string> names = Names(path);
    int links = 0;
    while (!names.empty()) {
        const std::string next = std::move(names.front());
        names.pop_front();
        const bool isLast = names.empty();
        if (next == ".") {
            name = next;
            break;
        }
        if (next == "..") {
            UniqueFd up(OpenParent());
            if (!up) {
                error = errno;
                return;
            }
            folder = std::move(up);
            if (isLast)
                name = ".";
            continue;
        }
        UniqueFd entry(OpenEntry(next));
        struct stat status {};
        if (!entry && isLast && errno == ENOENT) {
            name = next;
            break;
        }
        if (!entry || fstat(entry.get(), &status) != 0) {
            error = errno;
            return;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (isLast) {
                name = next;
                break;
            }
            if (!S_ISDIR(status.st_mode)) {
                error = ENOTDIR;
                return;
            }
            folder = std::move(entry);
            if (devicePath && OnlyOwnersWrite(status))
                *devicePath += "/" + next;
            else
                devicePath.reset();
            continue;
        }
        if (isLast && last == Last::kKeep) {
            name = next;
            break;
        }
        if (isLast && descriptorPath && KvStickyFolder::OnProc(folder.get())) {
            name = next;
            kernelFollows = true;
            break;
        }
        if (!Follow(entry.get(), status, isLast, names, ++links))
            return;
    }
}

bool KvPathWalk::Follow(int link, const struct stat& status, bool isLast, std::deque<std::string>& names, int links)
{
    struct stat folderStatus {};
    if (links > kMostLinks) {
        error = ELOOP;
        return false;
    }
    if (fstat(folder.get(), &folderStatus) != 0) {
        error = errno;
        return false;
    }
    if (!KvStickyFolder::MayFollow(folderStatus, status)) {
        error = EACCES;
        return false;
    }
    const std::string target = LinkText(link);
    if (target.empty()) {
        error = errno;
        return false;
    }
    if (target[0] == '/') {
        devicePath = "";
        folder.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
            error = errno;
            return false;
        }
    }
    std::deque<std::string> more = Names(target);
    // A target that ends in a slash names a folder, which only matters for the last name.
    if (!isLast && more.back() == ".")
        more.pop_back();
    names.insert(names.begin(), more.begin(), more.end());
    return true;
}

// Under /dev and /sys an entry is opened by its whole path, which a test harness that stands in for
// the machine's devices (an LD_PRELOAD of open) can take to its own tree, as it takes the
// library's other opens of device paths. That road is kept only while every folder on it is one
// no other user can change (OnlyOwnersWrite): the kernel then resolves the path as the walk did,
// since only root could have changed a folder on it. A folder others may write (/dev/shm,
// /dev/mqueue, a sticky or group-writable folder, another user's) ends the road: from there on,
// as everywhere else, each entry is opened in the folder reached.
int KvPathWalk::OpenEntry(const std::string& next)
{
    constexpr int kFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    if (devicePath && devicePath->empty() && next != "dev" && next != "sys")
        devicePath.reset();
    if (devicePath)
        return open((*devicePath + "/" + next).c_str(), kFlags);
    return openat(folder.get(), next.c_str(), kFlags);
}

// The folder above the one reached. On the device road its path is the road's without the last
// name (the road holds folders only, links replaced by their targets), opened by that path as the
// road's other names are: the folder above one the harness took to its own tree is the harness's.
int KvPathWalk::OpenParent()
{
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (!devicePath)
        return openat(folder.get(), "..", kFlags);
    const std::size_t slash = devicePath->rfind('/');
    devicePath->resize(slash == std::string::npos ? 0 : slash);
    return open(devicePath->empty() ? "/" : devicePath->c_str(), kFlags);
}

// Whether only the folder's owner, root or the caller, can add, remove or rename its entries.
bool KvPathWalk::OnlyOwnersWrite(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (status.st_uid == 0 || status.st_uid == geteuid());
}
