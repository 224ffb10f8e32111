// Files a program writes at paths its user names, opened as the library opens its own outputs.
#pragma once

#include "KvExport.h"

#include <string>

// Opens `path` for writing, as the library opens the files it writes: a missing file is created
// (mode 0666 less the umask); links are followed only as the shared-folder guards allow; a FIFO
// without a reader fails at once (ENXIO) instead of waiting; a FIFO or file planted in a shared
// sticky folder by another user is refused (EACCES) before a byte is written; a regular file is
// emptied. Returns the descriptor, which the caller closes, or -1 with errno set.
KAVELO_API int KvOpenOutputFile(const std::string& path);
