// The file family: the library's guarded output file, handed to the application.
#include "KvFileApi.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/KvLogger.h"
#include "base/KvOutputFile.h"
#include "foundation/KvPublicCall.h"

namespace {

// Logs under the given function name, then sets errno last, so whatever the logging does to errno
// cannot reach the caller; returns -1 for call.Result.
int Refuse(const std::string& path, int error, const char* function = "KvOpenOutputFile")
{
    KvLogger::error("[{}][{}] Cannot open \"{}\" for writing: {}", function, __LINE__, path, std::strerror(error));
    errno = error;
    return -1;
}

}  // namespace

int KvOpenOutputFile(const std::string& path)
{
    KvPublicCall call;
    try {
        if (path.empty())
            return call.Result(Refuse(path, ENOENT));
        KvOutputFile file(path, KvOutputFile::Create::kYes);
        // A failed open with no recorded error falls back to EACCES, and a failed truncate with
        // errno 0 falls back to EIO, so errno is never left 0.
        if (!file.IsOpen())
            return call.Result(Refuse(path, file.Error() != 0 ? file.Error() : EACCES));
        if (!file.Truncate())
            return call.Result(Refuse(path, errno != 0 ? errno : EIO));
        return call.Result(file.Release());
    } catch (const std::exception&) {
        // Any std::exception, allocation failure included, is reported as ENOMEM.
        return call.Result(Refuse(path, ENOMEM));
    }
}
