#include "foundation/KvOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "foundation/KvDescriptorWriter.h"
#include "foundation/KvStickyFolder.h"

namespace {

// The last name of a resolved path; "." for one that ends in a slash, so that it names the folder.
std::string LastName(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? "." : name;
}

}  // namespace

KvOutputFile::KvOutputFile(const std::string& path, Create create, Mode mode, mode_t newFileMode)
    : target(KvStickyFolder::ResolveLinks(path))
{
    if (target.empty()) {
        error = EACCES;
        return;
    }
    Open(create, mode, newFileMode);
}

KvOutputFile::~KvOutputFile() = default;

// The file is opened relative to its folder and both are checked through their descriptors, so
// neither can be swapped between the check and the write. The target is no link now; one put
// there since is not followed. In /proc the last hop is the kernel's to follow, as in any open of
// /dev/stdout or /dev/fd/N: a pipe, socket or terminal opens as such, and a regular file or FIFO
// reached that way is judged in the folder its path names.
void KvOutputFile::Open(Create create, Mode mode, mode_t newFileMode)
{
    const UniqueFd folder(open(KvStickyFolder::FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = errno;
        return;
    }
    const bool onProc = KvStickyFolder::OnProc(folder.get());
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
    if (!onProc)
        flags |= O_NOFOLLOW | (create == Create::kYes ? O_CREAT : 0);
    UniqueFd opened(openat(folder.get(), LastName(target).c_str(), flags, newFileMode & 07777));
    if (!opened) {
        error = errno;
        return;
    }
    struct stat folderStatus {};
    struct stat fileStatus {};
    const int fileFlags = fcntl(opened.get(), F_GETFL);
    if (fstat(folder.get(), &folderStatus) != 0 || fstat(opened.get(), &fileStatus) != 0 || fileFlags < 0) {
        error = errno;
        return;
    }
    if (onProc && !FolderHolding(opened.get(), fileStatus, folderStatus))
        folderStatus = {};
    if (!KvStickyFolder::MayWrite(folderStatus, fileStatus)) {
        error = EACCES;
        return;
    }
    // The writes wait for a slow reader as any write to a FIFO does; only the open may not.
    if (fcntl(opened.get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
        error = errno;
        return;
    }
    fd = std::move(opened);
}

// The status of the folder that holds the open file under the path the kernel gives for it; false
// when no folder holds it (a pipe, a socket, a deleted file).
bool KvOutputFile::FolderHolding(int file, const struct stat& fileStatus, struct stat& folderStatus)
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file), ec);
    if (ec || !path.is_absolute())
        return false;
    const UniqueFd folder(open(KvStickyFolder::FolderOf(path.string()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat entry {};
    return folder && fstatat(folder.get(), LastName(path.string()).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           entry.st_dev == fileStatus.st_dev && entry.st_ino == fileStatus.st_ino &&
           fstat(folder.get(), &folderStatus) == 0;
}

bool KvOutputFile::Truncate() const
{
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(fd.get(), 0) == 0;
}

bool KvOutputFile::Write(const void* data, std::size_t size) const
{
    return KvDescriptorWriter::WriteAll(fd.get(), data, size);
}

bool KvOutputFile::AppendRecord(const std::string& record) const
{
    return AppendRecordTo(fd.get(), record);
}

// A record split over two writes could take in another writer's record between its halves, so it
// goes in one; a short write (a full disk) is a failure, never finished by a second write.
bool KvOutputFile::AppendRecordTo(int fd, const std::string& record)
{
    return record.empty() || KvDescriptorWriter::WriteOnce(fd, record.data(), record.size());
}

bool KvOutputFile::Close()
{
    return close(fd.release()) == 0;
}

int KvOutputFile::Release()
{
    return fd.release();
}
