// File family: the guarded output file for files an application writes at paths its user names.
#pragma once

#include "KvExport.h"

#include <string>

// Opens `path` for writing as the library opens the files it writes itself (the decoded JSON of a
// firmware image, an exported sensor configuration): a link is followed only where the folder
// guards allow it (never a link planted by another user in a shared sticky folder such as /tmp),
// a FIFO without a reader fails at once with ENXIO instead of waiting, and a FIFO or file planted
// there by another user is refused with EACCES before anything is emptied. A missing file is
// created (mode 0666 less the umask); a regular file is emptied. Writes to the descriptor block
// as usual. Returns the descriptor (close-on-exec), which the caller closes, or -1 with errno set
// and the reason logged at error level.
KAVELO_API int KvOpenOutputFile(const std::string& path);
