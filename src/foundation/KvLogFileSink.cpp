#include "foundation/KvLogFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "base/KvPathWalk.h"
#include "base/KvStickyFolder.h"

namespace {

constexpr std::size_t kMostFilesKept = 200000;

// Whether a rotation may rename the entry `name` in `folder`, or rename another over it: nothing is
// there, or a regular file that may be written where it is.
bool Replaceable(const KvPathWalk& walk)
{
    struct stat entry {};
    if (!walk.Reached())
        return false;
    if (::fstatat(walk.Folder(), walk.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    struct stat folder {};
    return S_ISREG(entry.st_mode) && ::fstat(walk.Folder(), &folder) == 0 && KvStickyFolder::MayWrite(folder, entry);
}

bool Exists(const KvPathWalk& walk)
{
    struct stat entry {};
    return walk.Reached() && ::fstatat(walk.Folder(), walk.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

KvLogFileSink::KvLogFileSink(std::string path, std::size_t maxSize, std::size_t maxFiles,
                             const spdlog::file_event_handlers& handlers)
    : path(std::move(path)), maxSize(maxSize), maxFiles(maxFiles), file(handlers)
{
    if (maxSize == 0)
        spdlog::throw_spdlog_ex("rotating log file: the size limit cannot be zero");
    if (maxFiles > kMostFilesKept)
        spdlog::throw_spdlog_ex(fmt::format("rotating log file: no more than {} files can be kept", kMostFilesKept));
    file.open(this->path);
    currentSize = file.size();
}

// A record that would take the file past its limit goes to a new file; a file with nothing in it
// (a full disk wrote nothing) is not rotated.
void KvLogFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::size_t newSize = currentSize + formatted.size();
    std::string refusal;
    if (newSize > maxSize) {
        file.flush();
        if (file.size() > 0) {
            refusal = Rotate();
            newSize = formatted.size();
        }
    }
    file.write(formatted);
    currentSize = newSize;
    if (!refusal.empty())
        spdlog::throw_spdlog_ex(refusal);
}

void KvLogFileSink::flush_()
{
    file.flush();
}

std::string KvLogFileSink::NameOf(std::size_t index) const
{
    if (index == 0)
        return path;
    std::string base;
    std::string extension;
    std::tie(base, extension) = spdlog::details::file_helper::split_by_extension(path);
    return fmt::format("{}.{}{}", base, index, extension);
}

// From the oldest kept name down: "kalog.2.log" over "kalog.3.log", ..., "kalog.log" over
// "kalog.1.log". The new "kalog.log" is opened through the handlers, which check it again. What
// stopped the rotation, or nothing; the log file is empty either way.
std::string KvLogFileSink::Rotate()
{
    file.close();
    std::string refusal;
    for (std::size_t i = maxFiles; i > 0 && refusal.empty(); --i) {
        const std::string source = NameOf(i - 1);
        const KvPathWalk from(source, KvPathWalk::Last::kKeep);
        if (!Exists(from))
            continue;
        const std::string target = NameOf(i);
        const KvPathWalk to(target, KvPathWalk::Last::kKeep);
        if (!Replaceable(from) || !Replaceable(to) ||
            ::renameat(from.Folder(), from.Name().c_str(), to.Folder(), to.Name().c_str()) != 0)
            refusal = "rotating log file: " + source + " was not renamed to " + target;
    }
    file.reopen(true);
    return refusal;
}
