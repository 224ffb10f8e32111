#include "foundation/KvOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/KvDescriptorWriter.h"
#include "foundation/KvStickyFolder.h"

namespace {

constexpr mode_t kNewFileMode = 0666;

// Closes a descriptor when it goes out of scope.
class FolderHandle {
public:
    explicit FolderHandle(const std::string& folder)
        : fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~FolderHandle()
    {
        if (fd >= 0)
            close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int fd;
};

// The last name of a resolved path; "." for one that ends in a slash, so that it names the folder.
std::string LastName(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? "." : name;
}

}  // namespace

KvOutputFile::KvOutputFile(const std::string& path, Create create) : target(KvStickyFolder::ResolveLinks(path))
{
    if (target.empty()) {
        error = EACCES;
        return;
    }
    Open(create);
}

KvOutputFile::~KvOutputFile()
{
    if (fd >= 0)
        close(fd);
}

// The file is opened relative to its folder and both are checked through their descriptors, so
// neither can be swapped between the check and the write. The target is no link now; one put
// there since is not followed.
void KvOutputFile::Open(Create create)
{
    const FolderHandle folder(KvStickyFolder::FolderOf(target));
    if (folder.fd < 0) {
        error = errno;
        return;
    }
    const int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (create == Create::kYes ? O_CREAT : 0);
    const int opened = openat(folder.fd, LastName(target).c_str(), flags, kNewFileMode);
    if (opened < 0) {
        error = errno;
        return;
    }
    struct stat folderStatus {};
    struct stat fileStatus {};
    const int fileFlags = fcntl(opened, F_GETFL);
    if (fstat(folder.fd, &folderStatus) != 0 || fstat(opened, &fileStatus) != 0 || fileFlags < 0) {
        error = errno;
        close(opened);
        return;
    }
    if (!KvStickyFolder::MayWrite(folderStatus, fileStatus)) {
        error = EACCES;
        close(opened);
        return;
    }
    // The writes wait for a slow reader as any write to a FIFO does; only the open may not.
    if (fcntl(opened, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        error = errno;
        close(opened);
        return;
    }
    fd = opened;
}

bool KvOutputFile::Truncate() const
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(fd, 0) == 0;
}

bool KvOutputFile::Write(const void* data, std::size_t size) const
{
    return KvDescriptorWriter::WriteAll(fd, data, size);
}

bool KvOutputFile::Close()
{
    const int closed = close(fd);
    fd = -1;
    return closed == 0;
}

int KvOutputFile::Release()
{
    const int released = fd;
    fd = -1;
    return released;
}
