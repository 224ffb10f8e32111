#include "foundation/KvBoundedFile.h"

#include "base/KvInputFile.h"

KvBoundedFile::Result KvBoundedFile::Read(const std::string& path, std::size_t limit, std::vector<uint8_t>& content,
                                          std::uint64_t& size)
{
    content.clear();
    size = 0;
    // Not waited on: a FIFO without a writer is an empty file.
    KvInputFile file;
    if (!file.Open(path))
        return Result::kNotOpened;
    // The size first: a larger file is refused before any of it is loaded. A pipe has no size and
    // cannot seek: it is read from where it stands, its start.
    const std::int64_t length = file.Size();
    if (length > 0 && static_cast<std::uint64_t>(length) > limit) {
        size = static_cast<std::uint64_t>(length);
        return Result::kTooLarge;
    }
    // One byte more than the bound tells a file that is too large (or grew, or never ends) from
    // one that fits exactly.
    content.resize(limit + 1);
    content.resize(file.Read(content.data(), content.size()));
    size = content.size();
    if (size > limit) {
        content.clear();
        return Result::kTooLarge;
    }
    return Result::kRead;
}
