#include "foundation/KvRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/UniqueFd.h"

namespace {

// Reads up to `limit` bytes; false when a read fails.
bool ReadUpTo(int fd, std::string& text, std::size_t limit)
{
    text.assign(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, &text[filled], limit - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return true;
}

}  // namespace

KvRegularFile::Result KvRegularFile::Read(const std::string& path, std::size_t maxBytes, std::string& text,
                                          std::uint64_t& size)
{
    text.clear();
    size = 0;
    // Looked at before it is opened: opening a device can act on it, and opening a FIFO waits for a
    // writer.
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return Result::kNotRegular;
    // Without waiting, and looked at again once open: the path may have been replaced meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return Result::kNotOpened;
    if (::fstat(fd.get(), &status) != 0)
        return Result::kNotOpened;
    if (!S_ISREG(status.st_mode))
        return Result::kNotRegular;
    size = static_cast<std::uint64_t>(status.st_size);
    if (size > maxBytes)
        return Result::kTooLarge;

    // One byte past the bound tells a file that grew since from one that fits.
    if (!ReadUpTo(fd.get(), text, maxBytes + 1)) {
        text.clear();
        return Result::kNotOpened;
    }
    size = text.size();
    if (size > maxBytes) {
        text.clear();
        return Result::kTooLarge;
    }
    return Result::kRead;
}
