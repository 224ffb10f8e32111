// Where a decoded JSON text goes, written as a truncating open of the path would have it, but
// without leaving a half-written file behind: the path is opened as KvOutputFile opens it (links,
// FIFOs and files planted in shared sticky folders are refused as the kernel's strict guards would,
// a FIFO without a reader fails at once, one whose reader goes fails the write), a file the caller
// could not open for writing is refused, and a regular file is replaced only once the whole text is
// in a new file beside it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/UniqueFd.h"

// The path is resolved first, so a link stays a link and its target gets the text. A regular file
// (or none yet) is replaced by a new file beside it, under a name no one can foresee, which takes
// the old file's owner, group and permissions; on any other way out the new file is removed. An
// existing file is written in place instead (emptied only when the text is ready) when that new
// file cannot be made or cannot take the old one's owner and group, when the file has other names
// (hard links) that must keep seeing it, when it was reached through /proc (/dev/fd/N), and when it
// is no regular file at all (a FIFO, a pipe, a device).
class JsonOutputFile {
public:
    explicit JsonOutputFile(const std::string& path);
    ~JsonOutputFile();
    JsonOutputFile(const JsonOutputFile&) = delete;
    JsonOutputFile& operator=(const JsonOutputFile&) = delete;

    bool IsOpen() const { return fd >= 0; }

    // Writes the whole text and puts it in place; false when any step fails.
    bool Commit(const char* text, std::size_t size);

private:
    // A new file in the target's folder with what `existing` was; false, and nothing left, otherwise.
    bool OpenTemporary(const struct stat* existing);
    bool TakeOver(const struct stat& existing) const;
    bool Truncate() const;

    // The folder the path led to, judged link by link (KvPathWalk), and the name in it: the new
    // file is made and renamed there, never by the path again.
    UniqueFd folder;
    std::string name;
    std::string temporary;
    int fd = -1;
    bool inPlace = false;
    bool committed = false;
};
