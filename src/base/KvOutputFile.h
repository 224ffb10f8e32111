// A file the library writes at a path its caller names, opened so that nothing planted at that
// path can hold or kill the caller: links are followed only as the shared-folder guards allow
// (KvStickyFolder), each one along the path (KvPathWalk), and the file is opened in the folder the
// walk reached, the open never waits for the reader of a FIFO (one without a reader fails at
// once with ENXIO), a FIFO or regular file the guards refuse fails with EACCES before a byte is
// written or emptied, and writes to a FIFO whose reader has gone fail instead of raising SIGPIPE.
// /dev/stdout, /dev/fd/N and /proc/self/fd/N open what the descriptor holds, as any open of them
// does: a pipe, a terminal, a file (judged in the folder its path names; when no folder holds it
// any more, refused unless it is the caller's); a socket cannot be opened that way (ENXIO).
//
// The append form (Mode::kAppend) opens with O_APPEND and writes each record with one `write`
// (AppendRecord), so that records of several processes appending to one file at once never
// interleave: each lands whole at the end, or the write fails.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/UniqueFd.h"

class KvPathWalk;

class KvOutputFile {
public:
    enum class Create { kNo, kYes };
    enum class Mode { kWrite, kAppend };

    // Opens the path for writing, creating a missing file (mode 0666 less the umask) when `create`
    // says so. Nothing is emptied here: Truncate() does that once the caller wants it.
    // A file made here gets `newFileMode` less the umask.
    KvOutputFile(const std::string& path, Create create, Mode mode = Mode::kWrite, mode_t newFileMode = 0666);
    ~KvOutputFile();
    KvOutputFile(const KvOutputFile&) = delete;
    KvOutputFile& operator=(const KvOutputFile&) = delete;

    bool IsOpen() const { return fd.valid(); }
    // The errno of a failed open: ENOENT when there is nothing at the path, EACCES for a link or
    // file the guards refuse, ELOOP past 40 links.
    int Error() const { return error; }
    int Descriptor() const { return fd.get(); }
    // The folder the path led to (O_PATH), and the file's name in it, for what is made or renamed
    // beside the file; -1 when the walk did not reach it.
    int Folder() const { return folder.get(); }
    const std::string& Name() const { return name; }

    // Empties a regular file; anything else has nothing to empty.
    bool Truncate() const;
    bool Write(const void* data, std::size_t size) const;
    // One record in one `write` (KvDescriptorWriter::WriteOnce); false, with errno set (ENOSPC for
    // a short write), when it did not land whole.
    bool AppendRecord(const std::string& record) const;
    // The same on a descriptor opened with O_APPEND.
    static bool AppendRecordTo(int fd, const std::string& record);
    // False when the close reports a failure; the descriptor is gone either way.
    bool Close();
    // Hands the descriptor over to the caller, who closes it.
    int Release();

private:
    void Open(const KvPathWalk& walk, Create create, Mode mode, mode_t newFileMode);
    static bool MayWriteThroughProc(int file, const struct stat& fileStatus);
    static bool FolderHolding(const std::string& path, const struct stat& fileStatus, struct stat& folderStatus);

    std::string name;
    UniqueFd folder;
    UniqueFd fd;
    int error = 0;
};
