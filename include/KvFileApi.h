// File family: the guarded output file for files an application writes at paths its user names.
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

// The append form, for a record file several programs add to (a log, a history): `path` is
// opened as KvOpenOutputFile opens it, with the same guards (links, FIFOs, another user's file or
// link in a shared sticky folder), but with O_APPEND and never emptied. A missing file is created
// with `mode` less the umask. Returns the descriptor (close-on-exec), which the caller closes, or
// -1 with errno set and the reason logged at error level.
KAVELO_API int KvOpenAppendFile(const std::string& path, unsigned int mode = 0666);

// Appends `record` (a whole line, its line end included) to a descriptor of KvOpenAppendFile with
// one `write`, so that the records of programs appending at once never interleave. Returns 0, or
// -1 with errno set when it did not land whole (ENOSPC for a short write: nothing more is sent;
// EPIPE for a FIFO whose reader has gone, without SIGPIPE).
KAVELO_API int KvAppendRecord(int fd, const std::string& record);
