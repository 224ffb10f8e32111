#include "output/WholeFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/CommandError.h"
#include "Descriptor.h"
#include "output/OutputPath.h"

namespace kavelo {

namespace {

constexpr int kNameTries = 16;  // new names tried beside the file before giving up

std::string FolderHolding(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Whether `folder` is reached without following a link: its real path is the path as written.
bool ReachedWithoutLinks(const std::string& folder)
{
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr)
        return false;
    std::error_code error;
    const std::filesystem::path written = std::filesystem::absolute(folder, error);
    if (error)
        return false;
    std::string normal = written.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal == real;
}

}  // namespace

bool WholeFile::Replaceable(const std::string& path, mode_t& mode, bool& exists)
{
    struct stat status {};
    exists = ::lstat(path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1))
        return false;
    mode = exists ? (status.st_mode & 07777) : 0;
    // A folder the user cannot add to takes no new file: a file of it that the user may write is
    // written in place.
    const std::string folder = FolderHolding(path);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 && ReachedWithoutLinks(folder);
}

int WholeFile::MakeBeside(const std::string& path, std::string& name)
{
    const std::filesystem::path named(path);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < kNameTries; ++tries) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
        name = (named.parent_path() / ("." + named.filename().string() + ".kavelo-" + suffix)).string();
        // Made anew here (never a name someone left), with the mode a new file gets.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    name.clear();  // nothing of ours to remove
    errno = error;
    return -1;
}

bool WholeFile::Fill(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    // A disk that fills as the blocks are placed says so here, not at the write.
    return ::fsync(fd) == 0;
}

void WholeFile::Write(const std::string& path, int answerFd, const std::string& text)
{
    mode_t mode = 0;
    bool exists = false;
    if (OutputPath::Resolve(path, answerFd) != OutputPath::Target::kFile || !Replaceable(path, mode, exists)) {
        OutputPath::Write(path, answerFd, text);
        return;
    }
    std::string name;
    Descriptor file(MakeBeside(path, name));
    int error = 0;
    if (file.get() < 0)
        error = errno;
    else if ((exists && ::fchmod(file.get(), mode) != 0) || !Fill(file.get(), text) || !file.close() ||
             ::rename(name.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0)
        return;
    if (!name.empty())
        ::unlink(name.c_str());
    throw CommandError(kExitFailed, "cannot write " + path + ": " + std::strerror(error) + "; " +
                                        (exists ? path + " is left as it was" : std::string("no file is left")));
}

}  // namespace kavelo
