// Files a program opens at paths its user names, with the guards the camera SDK opens its own with.
// Nothing here logs: each function says why it failed (errno, or a reason with its text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavelo-base/KvBaseExport.h"

// The append form of the SDK's guarded output file (KvOpenOutputFile), for a record file several
// programs add to (a log, a history): a link along the path is followed only where the folder
// guards allow it (never a link planted by another user in a shared sticky folder such as /tmp),
// a FIFO without a reader fails at once with ENXIO, and a FIFO or file planted there by another
// user is refused with EACCES; the file is opened with O_APPEND and never emptied. A missing file
// is created with `mode` less the umask (EINVAL for a mode past 0777). Returns the descriptor
// (close-on-exec), which the caller closes, or -1 with errno set (ENOENT for an empty path).
KAVELO_BASE_API int KvOpenAppendFile(const std::string& path, unsigned int mode = 0666);

// Appends `record` (a whole line, its line end included) to a descriptor of KvOpenAppendFile with
// one `write`, so that the records of programs appending at once never interleave. Returns 0, or
// -1 with errno set when it did not land whole (ENOSPC for a short write: nothing more is sent;
// EPIPE for a FIFO whose reader has gone, without SIGPIPE; EBADF for a negative descriptor).
KAVELO_BASE_API int KvAppendRecord(int fd, const std::string& record);

// Why an image file was not read.
enum class KvImageFileReason : int {
    None = 0,           // read whole
    CannotOpen = 1,     // the path cannot be opened ("cannot open PATH: No such file or directory")
    CannotExamine = 2,  // the open file's status cannot be had
    NotRegular = 3,     // a folder, FIFO (never waited on), device or socket ("PATH is a FIFO, not an image file")
    TooLarge = 4,       // larger than the bound, by its size unread, or grown past it while read
    CannotRead = 5,     // a read failed part-way
    Changed = 6,        // it grew while it was read, still within the bound: never cut
    Empty = 7,          // "the file is empty"
};

// Reads an image file once, whole: only a regular file, not empty, and of at most `maxBytes`
// bytes (refused by its size unread, so a sparse file of 4 GB costs nothing; one that grows while
// read is refused too). True with `image` holding the bytes and `reason` None; false with `image`
// empty, `reason` telling why and `problem` saying it in words a program can show.
KAVELO_BASE_API bool KvReadImageFile(const std::string& path, std::uint64_t maxBytes,
                                     std::vector<std::uint8_t>& image, KvImageFileReason& reason,
                                     std::string& problem);
