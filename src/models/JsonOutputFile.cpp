#include "models/JsonOutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kTemporaryNameTries = 16;
constexpr std::size_t kNameRandomBytes = 8;
constexpr const char* kRandomSource = "/dev/urandom";

// Symbolic links followed before the target is taken as a path of its own; more means a loop.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kSharedFolder = S_ISVTX | S_IWOTH;

// The kernel's rule for links in shared folders, applied whatever the machine's setting: a link in
// a sticky world-writable folder is followed only when it belongs to the caller or to the folder's
// owner, so a link another user planted there cannot send the text onto the caller's files.
bool MayFollow(const std::string& link, const struct stat& linkStatus)
{
    if (linkStatus.st_uid == geteuid())
        return true;
    std::string folder = std::filesystem::path(link).parent_path().string();
    if (folder.empty())
        folder = ".";
    struct stat folderStatus {};
    if (stat(folder.c_str(), &folderStatus) != 0)
        return false;
    return (folderStatus.st_mode & kSharedFolder) != kSharedFolder || folderStatus.st_uid == linkStatus.st_uid;
}

// The path a write to `path` reaches: symbolic links are followed (a relative target from the
// link's folder) until a path that is no link, which may not exist yet. Empty for a link loop and
// for a link that may not be followed.
std::string ResolveLinks(std::string path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        if (!MayFollow(path, status))
            return {};
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        path = target.is_absolute() ? target.string() : (std::filesystem::path(path).parent_path() / target).string();
    }
    return {};
}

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

JsonOutputFile::JsonOutputFile(const std::string& path) : target(ResolveLinks(path))
{
    if (target.empty())
        return;
    // Opened for writing first, as a truncating open would be (the target is no link now; one put
    // there since is not followed): a file the caller may not write is not replaced either.
    const int existing = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (existing < 0) {
        if (errno == ENOENT)
            OpenTemporary(nullptr);
        return;
    }
    struct stat status {};
    if (fstat(existing, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        OpenTemporary(&status)) {
        close(existing);
        return;
    }
    fd = existing;
    inPlace = true;
}

JsonOutputFile::~JsonOutputFile()
{
    if (fd >= 0)
        close(fd);
    if (!committed && !temporary.empty())
        unlink(temporary.c_str());
}

bool JsonOutputFile::Commit(const char* text, std::size_t size)
{
    if (inPlace && !Truncate())
        return false;
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    const int closed = close(fd);
    fd = -1;
    if (closed != 0 || (!inPlace && rename(temporary.c_str(), target.c_str()) != 0))
        return false;
    committed = true;
    return true;
}

// The new file is created only where nothing is (a link planted at its name is not followed); a
// name that is taken is given up for another. The short name keeps a target name at the length
// limit working.
bool JsonOutputFile::OpenTemporary(const struct stat* existing)
{
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (folder.empty())
        folder = ".";
    const int source = open(kRandomSource, O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < kTemporaryNameTries && fd < 0; ++i) {
        const std::string name = RandomName(source);
        if (name.empty())
            break;
        temporary = (folder / name).string();
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
        unlink(temporary.c_str());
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
