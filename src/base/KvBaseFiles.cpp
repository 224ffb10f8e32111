// The base's file functions: the guarded append file and its records, and the image file reader.
#include "kavelo-base/KvBaseFiles.h"

#include <cerrno>
#include <exception>

#include "base/KvImageFile.h"
#include "base/KvOutputFile.h"

namespace {

// Sets errno and returns -1 without logging, unlike the Refuse of the public file entry.
int Refuse(int error)
{
    errno = error;
    return -1;
}

}  // namespace

int KvOpenAppendFile(const std::string& path, unsigned int mode)
{
    try {
        if (path.empty())
            return Refuse(ENOENT);
        // Only permission bits are accepted: 0644 passes, while 04755 leaves 04000 after the mask
        // and gets EINVAL.
        if ((mode & ~0777u) != 0)
            return Refuse(EINVAL);
        KvOutputFile file(path, KvOutputFile::Create::kYes, KvOutputFile::Mode::kAppend, static_cast<mode_t>(mode));
        if (!file.IsOpen())
            return Refuse(file.Error() != 0 ? file.Error() : EACCES);
        return file.Release();
    } catch (const std::exception&) {
        return Refuse(ENOMEM);
    }
}

int KvAppendRecord(int fd, const std::string& record)
{
    if (fd < 0)
        return Refuse(EBADF);
    // A false from AppendRecordTo becomes -1; errno is not set here on that path.
    return KvOutputFile::AppendRecordTo(fd, record) ? 0 : -1;
}

bool KvReadImageFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& image,
                     KvImageFileReason& reason, std::string& problem)
{
    try {
        return KvImageFile::Read(path, maxBytes, image, reason, problem);
    } catch (const std::exception&) {
        // Every std::exception is reported as out of memory, with image cleared so no partial
        // content reaches the caller.
        image.clear();
        reason = KvImageFileReason::CannotRead;
        problem = "cannot read " + path + ": out of memory";
        return false;
    }
}
