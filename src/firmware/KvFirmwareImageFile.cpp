#include "firmware/KvFirmwareImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "firmware/KvFX20ImageBuilder.h"
#include "foundation/KvInputFile.h"

uint64_t KvFirmwareImageFile::LargestImage()
{
    return std::max<uint64_t>(KvFX20ImageBuilder::LargestCombinedImage(), KvFX20ImageBuilder::kLargestHexText);
}

std::string KvFirmwareImageFile::TypeName(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool KvFirmwareImageFile::Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem)
{
    bool tooLarge = false;
    return Read(path, LargestImage(), bytes, problem, tooLarge);
}

bool KvFirmwareImageFile::Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                               std::string& problem, bool& tooLarge)
{
    bytes.clear();
    problem.clear();
    tooLarge = false;
    KvInputFile file;
    if (!file.Open(path)) {
        problem = fmt::format("cannot open {}: {}", path, std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (!file.Status(status)) {
        problem = fmt::format("cannot examine {}: {}", path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = fmt::format("{} is {}, not an image file", path, TypeName(status.st_mode));
        return false;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > limit) {
        tooLarge = true;
        problem = fmt::format("{} is {} bytes, more than an image can hold ({} bytes)", path, size, limit);
        return false;
    }
    // One byte past what the file held: a file that grew meanwhile is refused, not cut.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    if (file.Failed()) {
        bytes.clear();
        problem = fmt::format("cannot read {}: {}", path, std::strerror(errno));
        return false;
    }
    if (bytes.size() > size) {
        // It grew while it was read: what it holds now was never the file that was sized.
        bytes.clear();
        tooLarge = size + 1 > limit;
        problem = tooLarge ? fmt::format("{} grew past {} bytes while it was read", path, limit)
                           : fmt::format("{} changed while it was read", path);
        return false;
    }
    if (bytes.empty()) {
        problem = "the file is empty";
        return false;
    }
    return true;
}
