#include "foundation/KvRegularFile.h"

#include <sys/stat.h>

#include "base/KvInputFile.h"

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
    KvInputFile file;
    if (!file.Open(path) || !file.Status(status))
        return Result::kNotOpened;
    if (!S_ISREG(status.st_mode))
        return Result::kNotRegular;
    size = static_cast<std::uint64_t>(status.st_size);
    if (size > maxBytes)
        return Result::kTooLarge;

    // One byte past the bound tells a file that grew since from one that fits.
    text.assign(maxBytes + 1, '\0');
    text.resize(file.Read(&text[0], text.size()));
    if (file.Failed()) {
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
