#include "foundation/KvBoundedFile.h"

#include <fstream>

KvBoundedFile::Result KvBoundedFile::Read(const std::string& path, std::size_t limit, std::vector<uint8_t>& content,
                                          std::uint64_t& size)
{
    content.clear();
    size = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Result::kNotOpened;
    // The size first: a larger file is refused before any of it is loaded.
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.clear();
    file.seekg(0, std::ios::beg);
    // A pipe has no size and cannot seek: it is read from where it stands, its start.
    file.clear();
    if (length > 0 && static_cast<std::uint64_t>(length) > limit) {
        size = static_cast<std::uint64_t>(length);
        return Result::kTooLarge;
    }
    // One byte more than the bound tells a file that is too large (or grew, or never ends) from
    // one that fits exactly.
    content.resize(limit + 1);
    file.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(file.gcount()));
    size = content.size();
    if (size > limit) {
        content.clear();
        return Result::kTooLarge;
    }
    return Result::kRead;
}
