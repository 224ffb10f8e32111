// The file family: the library's guarded output file, handed to the application.
#include "KvFileApi.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/KvLogger.h"
#include "foundation/KvOutputFile.h"

namespace {

int Refuse(const std::string& path, int error, const char* function = "KvOpenOutputFile")
{
    KvLogger::error("[{}][{}] Cannot open \"{}\" for writing: {}", function, __LINE__, path, std::strerror(error));
    errno = error;
    return -1;
}

}  // namespace

int KvOpenOutputFile(const std::string& path)
{
    try {
        if (path.empty())
            return Refuse(path, ENOENT);
        KvOutputFile file(path, KvOutputFile::Create::kYes);
        if (!file.IsOpen())
            return Refuse(path, file.Error() != 0 ? file.Error() : EACCES);
        if (!file.Truncate())
            return Refuse(path, errno != 0 ? errno : EIO);
        return file.Release();
    } catch (const std::exception&) {
        return Refuse(path, ENOMEM);
    }
}

int KvOpenAppendFile(const std::string& path, unsigned int mode)
{
    constexpr const char* kName = "KvOpenAppendFile";
    try {
        if (path.empty())
            return Refuse(path, ENOENT, kName);
        if ((mode & ~0777u) != 0)
            return Refuse(path, EINVAL, kName);
        KvOutputFile file(path, KvOutputFile::Create::kYes, KvOutputFile::Mode::kAppend, static_cast<mode_t>(mode));
        if (!file.IsOpen())
            return Refuse(path, file.Error() != 0 ? file.Error() : EACCES, kName);
        return file.Release();
    } catch (const std::exception&) {
        return Refuse(path, ENOMEM, kName);
    }
}

int KvAppendRecord(int fd, const std::string& record)
{
    if (fd < 0) {
        KvLogger::error("[{}][{}] No descriptor to append to: {}", "KvAppendRecord", __LINE__, fd);
        errno = EBADF;
        return -1;
    }
    return KvOutputFile::AppendRecordTo(fd, record) ? 0 : -1;
}
