#include "base/KvOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/KvDescriptorWriter.h"
#include "base/KvPathWalk.h"
#include "base/KvStickyFolder.h"

KvOutputFile::KvOutputFile(const std::string& path, Create create, Mode mode, mode_t newFileMode)
{
    KvPathWalk walk(path);
    if (!walk.Reached()) {
        error = walk.Error();
        return;
    }
    Open(walk, create, mode, newFileMode);
    name = walk.Name();
    folder.reset(fcntl(walk.Folder(), F_DUPFD_CLOEXEC, 0));
}

KvOutputFile::~KvOutputFile() = default;

// The file is opened relative to the folder the walk judged and reached, and both are checked
// through their descriptors, so neither can be swapped between the check and the write. The last
// name is no link now, or one the walk followed; one put there since is not followed. A link in
// /proc the walk left to the open (/dev/stdout, /dev/fd/N) is followed by the kernel as in any
// open: a pipe, socket or terminal opens as such, and a regular file or FIFO reached that way is
// judged in the folder its path names.
void KvOutputFile::Open(const KvPathWalk& walk, Create create, Mode mode, mode_t newFileMode)
{
    const bool onProc = KvStickyFolder::OnProc(walk.Folder());
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
    if (!walk.KernelFollowsLast())
        flags |= O_NOFOLLOW;
    if (!onProc && create == Create::kYes)
        flags |= O_CREAT;
    UniqueFd opened(openat(walk.Folder(), walk.Name().c_str(), flags, newFileMode & 07777));
    if (!opened) {
        error = errno;
        return;
    }
    struct stat folderStatus {};
    struct stat fileStatus {};
    const int fileFlags = fcntl(opened.get(), F_GETFL);
    if (fstat(walk.Folder(), &folderStatus) != 0 || fstat(opened.get(), &fileStatus) != 0 || fileFlags < 0) {
        error = errno;
        return;
    }
    if (walk.KernelFollowsLast() && !MayWriteThroughProc(opened.get(), fileStatus)) {
        error = EACCES;
        return;
    }
    if (!walk.KernelFollowsLast() && !KvStickyFolder::MayWrite(folderStatus, fileStatus)) {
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

// A regular file or FIFO reached through /proc is judged in the folder that holds it under the
// path the kernel gives for it (which follows a rename). When no folder holds it any more
// (unlinked, its path ends in " (deleted)", and an entry of that very name is another file) only
// the caller's own is written: whose folder it was cannot be told. A rename after this check is
// not seen.
// Pipes, sockets and terminals are no business of the folder rules.
bool KvOutputFile::MayWriteThroughProc(int file, const struct stat& fileStatus)
{
    if (!S_ISREG(fileStatus.st_mode) && !S_ISFIFO(fileStatus.st_mode))
        return true;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file), ec);
    if (!ec && !path.is_absolute())
        return true;  // a pipe: "pipe:[N]"
    struct stat folderStatus {};
    if (ec || !FolderHolding(path.string(), fileStatus, folderStatus))
        return fileStatus.st_uid == geteuid();
    return KvStickyFolder::MayWrite(folderStatus, fileStatus);
}

// The status of the folder that holds the file under `path`, walked as a caller's path is; false
// when the entry there is not the file.
bool KvOutputFile::FolderHolding(const std::string& path, const struct stat& fileStatus, struct stat& folderStatus)
{
    const KvPathWalk walk(path, KvPathWalk::Last::kKeep);
    struct stat entry {};
    return walk.Reached() && fstatat(walk.Folder(), walk.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           entry.st_dev == fileStatus.st_dev && entry.st_ino == fileStatus.st_ino &&
           fstat(walk.Folder(), &folderStatus) == 0;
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
