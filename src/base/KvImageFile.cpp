/*
 * Reads a whole image file into memory through KvInputFile, so the open cannot wait on a FIFO.
 * Checks run in this order: open, fstat on the open descriptor, the regular-file test, then the
 * size bound, all before a byte is read. Every refusal goes through Refuse, which empties the
 * bytes and sets the reason and the message together.
 */
#include "base/KvImageFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/KvInputFile.h"

namespace {

// The text of errno as the failed call left it.
std::string ErrorText()
{
    // Read calls this right after the call that failed, before anything else can change errno.
    return std::strerror(errno);
}

// Returns false so each check in Read ends in one return; clearing `bytes` keeps a refused read
// empty even after a partial read.
bool Refuse(KvImageFileReason why, std::string text, std::vector<uint8_t>& bytes, KvImageFileReason& reason,
            std::string& problem)
{
    bytes.clear();
    reason = why;
    problem = std::move(text);
    return false;
}

}  // namespace

std::string KvImageFile::TypeName(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool KvImageFile::Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                       KvImageFileReason& reason, std::string& problem)
{
    bytes.clear();
    problem.clear();
    reason = KvImageFileReason::None;
    KvInputFile file;
    if (!file.Open(path))
        return Refuse(KvImageFileReason::CannotOpen, "cannot open " + path + ": " + ErrorText(), bytes, reason,
                      problem);
    struct stat status {};
    // The status comes from the open descriptor, so the type and size judged belong to the file
    // actually opened, whatever the path names by now.
    if (!file.Status(status))
        return Refuse(KvImageFileReason::CannotExamine, "cannot examine " + path + ": " + ErrorText(),
                      bytes, reason, problem);
    if (!S_ISREG(status.st_mode))
        return Refuse(KvImageFileReason::NotRegular, path + " is " + TypeName(status.st_mode) + ", not an image file",
                      bytes, reason, problem);
    const auto size = static_cast<uint64_t>(status.st_size);
    // A 10-byte file with a limit of 8 is refused here, before anything is read; a file exactly at
    // the limit passes.
    if (size > limit)
        return Refuse(KvImageFileReason::TooLarge,
                      path + " is " + std::to_string(size) + " bytes, more than an image can hold (" +
                          std::to_string(limit) + " bytes)",
                      bytes, reason, problem);
    // One byte past what the file held: a file that grew meanwhile is refused, not cut.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    // Read stops at end of input, so for an unchanged 100-byte file the vector sized 101 shrinks
    // back to 100.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    if (file.Failed())
        return Refuse(KvImageFileReason::CannotRead, "cannot read " + path + ": " + ErrorText(), bytes,
                      reason, problem);
    // Sized at 100 with a limit of 100, reading 101 bytes means the file now passes the limit, so
    // it is TooLarge; with a limit of 200 it is Changed instead.
    if (bytes.size() > size) {
        // It grew while it was read: what it holds now was never the file that was sized.
        if (size + 1 > limit)
            return Refuse(KvImageFileReason::TooLarge,
                          path + " grew past " + std::to_string(limit) + " bytes while it was read", bytes, reason,
                          problem);
        return Refuse(KvImageFileReason::Changed, path + " changed while it was read", bytes, reason, problem);
    }
    // A file sized 0 reads nothing and is refused here, as is one emptied between the fstat and
    // the read.
    if (bytes.empty())
        return Refuse(KvImageFileReason::Empty, "the file is empty", bytes, reason, problem);
    return true;
}
