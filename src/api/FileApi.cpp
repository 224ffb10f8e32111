// Files a program writes for its user, through the library's guarded output open.
#include "KvFileApi.h"

#include <cerrno>

#include "foundation/KvOutputFile.h"

int KvOpenOutputFile(const std::string& path)
{
    try {
        KvOutputFile file(path, KvOutputFile::Create::kYes);
        if (!file.IsOpen()) {
            errno = file.Error();
            return -1;
        }
        if (!file.Truncate())
            return -1;  // errno is ftruncate's
        return file.Release();
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
