/*
 * Decides where an output name points: the answer stream for "-" or for a descriptor path naming
 * descriptor 1 or the answer's duplicate, standard error for descriptor 2, and otherwise a file
 * opened through KvOpenOutputFile. Descriptor paths are found by following the name's symbolic
 * links until its folder resolves to this process's /proc fd folder. Open duplicates the answer or
 * error descriptor instead of reopening it by name. Write sends a text whole through Open, and
 * Check rejects early a file whose folder is missing or whose name is a folder.
 */
#include "output/OutputPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/CommandError.h"
#include "Descriptor.h"
#include "KvFileApi.h"

namespace kavelo {

namespace {

constexpr int kMostLinks = 40;  // as the kernel follows them

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A name directly under the root keeps "/" as its folder; a bare name lies in ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> RealFolder(const std::string& folder)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// Whether `folder` (resolved) is this process's descriptor folder: /proc/PID/fd or
// /proc/PID/task/TID/fd, which /dev/fd, /proc/self/fd and /proc/thread-self/fd lead to.
bool IsDescriptorFolder(const std::string& folder)
{
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (folder == own + "/fd")
        return true;
    const std::string task = own + "/task/";
    // After the task prefix there must be at least one digit plus "/fd", hence four more
    // characters.
    if (folder.rfind(task, 0) != 0 || folder.size() < task.size() + 4)
        return false;
    const std::string rest = folder.substr(task.size());
    const size_t slash = rest.find('/');
    // The thread id must be all digits: the first non-digit in `rest` has to be the slash, as in
    // "123/fd".
    return slash != std::string::npos && slash > 0 && rest.substr(slash) == "/fd" &&
           rest.find_first_not_of("0123456789") == slash;
}

// The descriptor number `path` names in this process's descriptor folder, or none.
std::optional<int> DescriptorNamed(const std::string& path)
{
    const std::string last = LastName(path);
    // At most nine digits, so atoi below cannot overflow an int.
    if (last.empty() || last.size() > 9 || last.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // Only the folder is resolved: realpath on /proc/self/fd/1 itself would follow the
    // descriptor's link to its file.
    const std::optional<std::string> folder = RealFolder(FolderOf(path));
    if (!folder || !IsDescriptorFolder(*folder))
        return std::nullopt;
    return std::atoi(last.c_str());
}

// The descriptor `name` names, following the links of its last name (/dev/stdout is a link to
// /proc/self/fd/1): none for a file.
std::optional<int> DescriptorOf(const std::string& name)
{
    std::string path = name;
    // At most kMostLinks + 1 names are tried; a longer chain is treated as a file.
    for (int links = 0; links <= kMostLinks; ++links) {
        if (const std::optional<int> fd = DescriptorNamed(path))
            return fd;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return std::nullopt;
        char target[PATH_MAX];
        // One byte of `target` stays free; readlink adds no terminating zero, so the returned
        // length builds the string.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return std::nullopt;
        const std::string next(target, static_cast<size_t>(length));
        // A relative target is read from the link's own folder: a link a/b with target c/d leads
        // to a/c/d.
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    return std::nullopt;
}

}  // namespace

OutputPath::Target OutputPath::Resolve(const std::string& name, int answerFd)
{
    if (name == "-")
        return Target::kAnswer;
    const std::optional<int> fd = DescriptorOf(name);
    if (!fd)
        return Target::kFile;
    // A name for the answer's duplicate, such as /dev/fd/3 when answerFd is 3, also goes to the
    // answer.
    if (*fd == STDOUT_FILENO || (answerFd >= 0 && *fd == answerFd))
        return Target::kAnswer;
    if (*fd == STDERR_FILENO)
        return Target::kStandardError;
    return Target::kFile;
}

std::string OutputPath::Normal(const std::string& name, int answerFd)
{
    return Resolve(name, answerFd) == Target::kAnswer ? std::string("-") : name;
}

int OutputPath::Open(const std::string& name, int answerFd)
{
    switch (Resolve(name, answerFd)) {
    case Target::kAnswer:
        if (answerFd < 0) {
            errno = EBADF;
            return -1;
        }
        // A fresh duplicate above 2, so closing it after the write leaves the answer stream itself
        // open.
        return ::fcntl(answerFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    case Target::kStandardError:
        return ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    case Target::kFile:
        break;
    }
    return KvOpenOutputFile(name);
}

void OutputPath::Write(const std::string& name, int answerFd, const std::string& text)
{
    const bool answer = Resolve(name, answerFd) == Target::kAnswer;
    // A broken pipe on the answer becomes kExitAnswerClosed with no message, as in Output::print;
    // any other error names the file.
    const auto failed = [&name, answer](int error) {
        if (answer && error == EPIPE)
            return CommandError(kExitAnswerClosed, "");
        return CommandError(kExitFailed, "cannot write " + name + ": " + std::strerror(error));
    };
    kavelo::Descriptor file(Open(name, answerFd));
    if (file.get() < 0)
        throw failed(errno);
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(file.get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would never finish the text, so it fails as EIO.
        if (written <= 0)
            throw failed(written < 0 ? errno : EIO);
        done += static_cast<size_t>(written);
    }
    // The close result is checked too, since a file system may report a failed write only there.
    if (!file.close())
        throw failed(errno);
}

void OutputPath::Check(const std::string& name, int answerFd)
{
    if (Resolve(name, answerFd) != Target::kFile)
        return;
    struct stat status {};
    const std::string folder = FolderOf(name);
    if (::stat(folder.c_str(), &status) != 0)
        throw CommandError(kExitFailed, "cannot write " + name + ": " + std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        throw CommandError(kExitFailed, "cannot write " + name + ": " + std::strerror(ENOTDIR));
    // A file that does not exist yet passes; only an existing folder of that name is refused.
    if (::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw CommandError(kExitFailed, "cannot write " + name + ": " + std::strerror(EISDIR));
}

}  // namespace kavelo
