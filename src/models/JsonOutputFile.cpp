#include "models/JsonOutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/KvDescriptorWriter.h"
#include "base/KvOutputFile.h"
#include "base/KvStickyFolder.h"

namespace {

constexpr int kTemporaryNameTries = 16;
constexpr std::size_t kNameRandomBytes = 8;
constexpr const char* kRandomSource = "/dev/urandom";

constexpr mode_t kPermissionBits = 07777;

bool ReadWhole(int source, unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = read(source, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A name of random hexadecimal digits from the system's random source (`source`, or the kernel's
// generator itself when that cannot be read); empty when there is no randomness to be had.
std::string RandomName(int source)
{
    unsigned char bytes[kNameRandomBytes];
    if ((source < 0 || !ReadWhole(source, bytes, sizeof(bytes))) &&
        getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
        return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string name = ".kvdecode-";
    for (unsigned char byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name;
}

}  // namespace

JsonOutputFile::JsonOutputFile(const std::string& path)
{
    // Opened for writing first, as a truncating open would be: a file the caller may not write, a
    // FIFO without a reader and a file planted in a shared folder are not replaced either.
    KvOutputFile existing(path, KvOutputFile::Create::kNo);
    name = existing.Name();
    if (existing.Folder() >= 0)
        folder.reset(fcntl(existing.Folder(), F_DUPFD_CLOEXEC, 0));
    if (!existing.IsOpen()) {
        if (existing.Error() == ENOENT)
            OpenTemporary(nullptr);
        return;
    }
    // A file reached through /proc (/dev/fd/N) has no folder to make the new file in: it is written
    // in place, as the descriptor's holder sees it.
    struct stat status {};
    if (fstat(existing.Descriptor(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        !KvStickyFolder::OnProc(existing.Folder()) && OpenTemporary(&status))
        return;
    fd = existing.Release();
    inPlace = true;
}

JsonOutputFile::~JsonOutputFile()
{
    if (fd >= 0)
        close(fd);
    if (!committed && !temporary.empty())
        unlinkat(folder.get(), temporary.c_str(), 0);
}

bool JsonOutputFile::Commit(const char* text, std::size_t size)
{
    if (inPlace && !Truncate())
        return false;
    if (!KvDescriptorWriter::WriteAll(fd, text, size))
        return false;
    const int closed = close(fd);
    fd = -1;
    if (closed != 0 || (!inPlace && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0))
        return false;
    committed = true;
    return true;
}

// The new file is created only where nothing is (a link planted at its name is not followed); a
// name that is taken is given up for another. The short name keeps a target name at the length
// limit working.
bool JsonOutputFile::OpenTemporary(const struct stat* existing)
{
    if (!folder)
        return false;
    const int source = open(kRandomSource, O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < kTemporaryNameTries && fd < 0; ++i) {
        temporary = RandomName(source);
        if (temporary.empty())
            break;
        fd = openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (source >= 0)
        close(source);
    if (fd >= 0 && (existing == nullptr || TakeOver(*existing)))
        return true;
    if (fd >= 0) {
        close(fd);
        fd = -1;
        unlinkat(folder.get(), temporary.c_str(), 0);
    }
    temporary.clear();
    return false;
}

// Owner and group first: changing them clears the set-user and set-group bits.
bool JsonOutputFile::TakeOver(const struct stat& existing) const
{
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != existing.st_uid || now.st_gid != existing.st_gid) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    return fchmod(fd, existing.st_mode & kPermissionBits) == 0;
}

// Empties a regular file written in place; anything else has nothing to empty.
bool JsonOutputFile::Truncate() const
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || ftruncate(fd, 0) == 0;
}
