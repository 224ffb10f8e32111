// File family: the guarded output file for files an application writes at paths its user names.
// Its append form for record files, KvOpenAppendFile with KvAppendRecord, is the base's
// (kavelo-base/KvBaseFiles.h, in libKaveloBase, which this library links).
#pragma once

#include "KvExport.h"

#include <string>

// Opens `path` for writing as the library opens the files it writes itself (the decoded JSON of a
// firmware image, an exported sensor configuration): a link is followed only where the folder
// guards allow it (never a link planted by another user in a shared sticky folder such as /tmp),
// which holds for every link along the path, each judged in the folder it lies in, and the file is
// opened in the folder so reached (EACCES for a refused link, ELOOP past 40 links). Only a path that
// begins with /dev/stdout, /dev/stderr, /dev/fd/, /proc/self/fd/ or /proc/thread-self/fd/ opens
// the caller's descriptor as the kernel does; a regular file or FIFO it names whose folder is gone
// (unlinked, or another file at its path now) is refused with EACCES unless it is the caller's
// (the descriptor is opened first and its file judged where it is then; a rename of the file after
// that check cannot be caught). A FIFO without a reader fails at once with ENXIO instead of
// waiting, and a FIFO or file planted
// there by another user is refused with EACCES before anything is emptied. A missing file is
// created (mode 0666 less the umask); a regular file is emptied. Writes to the descriptor block
// as usual. Returns the descriptor (close-on-exec), which the caller closes, or -1 with errno set
// and the reason logged at error level.
KAVELO_API int KvOpenOutputFile(const std::string& path);
