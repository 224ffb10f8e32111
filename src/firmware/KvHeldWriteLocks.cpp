#include "firmware/KvHeldWriteLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "firmware/KvLockFolder.h"
#include "foundation/KvLogger.h"
#include "firmware/KvLockHolders.h"
#include "firmware/KvWriteLock.h"

namespace {

constexpr int kTries = 8;
// A process letting go of the last hold of a file, or sweeping files no one holds, holds it
// exclusive for a moment while it removes it, and looks like a writer meanwhile: an exclusive
// holder is looked at again every pause until the patience is spent (a writer holds on for
// seconds). A refusal by users is given at once: removers never hold a file shared.
constexpr auto kRemoverPause = std::chrono::milliseconds(2);
constexpr auto kRemoverPatience = std::chrono::milliseconds(250);
// A holder known to be removing the file (it holds the folder for removal too) is waited for
// longer: on a loaded machine a removal can be held up past the patience above, and refusing then
// would name a process that writes nothing.
constexpr auto kRemovalPatience = std::chrono::seconds(10);

// Whether every process holding the file exclusive (at least one) holds the folder, open at
// `folder`, for removal (KvLockFolder::HoldForRemoval): each is removing the file, none writes.
bool OnlyRemovers(const KvLockHolders& holders, int folder)
{
    if (holders.writers().empty())
        return false;
    const std::vector<pid_t> removers = KvLockHolders::OfDescriptor(folder).readers();
    return std::all_of(holders.writers().begin(), holders.writers().end(), [&removers](pid_t writer) {
        return std::find(removers.begin(), removers.end(), writer) != removers.end();
    });
}

// The lock file, opened never through a link, made with the folder's mode when missing; a file
// of the wrong kind, or one others could open, is not used.
UniqueFd OpenLockFile(int folder, const std::string& name, std::string& problem, int& error)
{
    const unsigned mode = KvLockFolder::FileMode(folder);
    UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    error = file ? 0 : errno;
    if (!file) {
        problem = std::string("cannot open ") + KvLockFolder::kPath + "/" + name + ": " + std::strerror(error);
        return file;
    }
    struct stat status {};
    struct stat folderStatus {};
    if (::fstat(file.get(), &status) != 0 || ::fstat(folder, &folderStatus) != 0 || !S_ISREG(status.st_mode)) {
        problem = std::string(KvLockFolder::kPath) + "/" + name + " is not a plain file";
        return UniqueFd();
    }
    if (mode == 0660 && status.st_gid != folderStatus.st_gid)
        (void)::fchown(file.get(), static_cast<uid_t>(-1), folderStatus.st_gid);
    if ((status.st_mode & 0007) != 0 && (status.st_uid != ::geteuid() || ::fchmod(file.get(), mode) != 0)) {
        problem = std::string(KvLockFolder::kPath) + "/" + name + " may be opened by any user";
        return UniqueFd();
    }
    return file;
}

KvWriteLockRefusal RefusalOf(const KvLockHolders& holders, KvHeldWriteLocks::Use use)
{
    KvWriteLockRefusal refusal;
    if (!holders.writers().empty() || use == KvHeldWriteLocks::Use::Read) {
        refusal.holder = KvLockHolders::Describe(holders.writers(), "another process");
        return refusal;
    }
    refusal.inUse = true;
    refusal.holder = KvLockHolders::Describe(holders.readers(), "another process");
    return refusal;
}

}  // namespace

std::shared_ptr<KvHeldWriteLocks> KvHeldWriteLocks::Instance()
{
    static const std::shared_ptr<KvHeldWriteLocks> instance = std::make_shared<KvHeldWriteLocks>();
    return instance;
}

KvHeldWriteLocks::Outcome KvHeldWriteLocks::Acquire(const std::string& name, Use use)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto entry = held.find(name);
    if (entry != held.end() && entry->second.owner != ::getpid()) {
        // Inherited across fork(): the lock is the parent's. Closing this copy leaves it alone.
        held.erase(entry);
        entry = held.end();
    }
    if (entry == held.end())
        return TakeFile(name, use);
    Held& lock = entry->second;
    auto& holder = use == Use::Write ? lock.writer : lock.reader;
    if (auto existing = holder.lock()) {
        Outcome outcome;
        outcome.holder = existing;
        return outcome;
    }
    if (use == Use::Write && !lock.exclusive)
        return MakeExclusive(name, lock);
    // The flock this process holds covers the new holder (a writer's covers a user too).
    Outcome outcome;
    outcome.holder = NewHolder(name, lock, use);
    return outcome;
}

KvHeldWriteLocks::Outcome KvHeldWriteLocks::TakeFile(const std::string& name, Use use)
{
    Outcome outcome;
    const int operation = (use == Use::Write ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        UniqueFd folder = KvLockFolder::Open(outcome.problem);
        if (!folder)
            return outcome;
        outcome.problem.clear();
        int error = 0;
        UniqueFd file = OpenLockFile(folder.get(), name, outcome.problem, error);
        if (!file) {
            if (error == ENOENT)
                continue;  // the folder was removed by a process letting go of its last lock
            return outcome;
        }
        if (::flock(file.get(), operation) != 0) {
            if (errno != EWOULDBLOCK) {
                outcome.problem = std::string("cannot lock ") + KvLockFolder::kPath + "/" + name + ": " +
                                  std::strerror(errno);
                return outcome;
            }
            if (attempt + 1 < kTries && !KvLockFolder::StillNamed(folder.get(), name, file.get()))
                continue;
            const KvLockHolders holders = KvLockHolders::OfHeld(file.get());
            outcome.refusal = RefusalOf(holders, use);
            const bool onlyUsers = use == Use::Write && holders.writers().empty() && !holders.readers().empty();
            const auto waited = std::chrono::steady_clock::now() - start;
            if (!onlyUsers && (waited < kRemoverPatience ||
                               (waited < kRemovalPatience && OnlyRemovers(holders, folder.get())))) {
                std::this_thread::sleep_for(kRemoverPause);
                --attempt;  // the same file, looked at again
                continue;
            }
            // A remover lets go of the folder once it removed the file, before its hold of the file
            // goes: a file no longer named is opened again.
            if (attempt + 1 < kTries && !KvLockFolder::StillNamed(folder.get(), name, file.get()))
                continue;
            outcome.refused = true;
            return outcome;
        }
        // Removed by a releaser between the open and the flock: this one locks nothing.
        if (!KvLockFolder::StillNamed(folder.get(), name, file.get()))
            continue;
        Held& lock = held[name];
        lock.folder = std::move(folder);
        lock.file = std::move(file);
        lock.owner = ::getpid();
        lock.exclusive = use == Use::Write;
        outcome.holder = NewHolder(name, lock, use);
        return outcome;
    }
    outcome.problem = std::string("cannot lock ") + KvLockFolder::kPath + "/" + name + ": it keeps being replaced";
    return outcome;
}

KvHeldWriteLocks::Outcome KvHeldWriteLocks::MakeExclusive(const std::string& name, Held& lock)
{
    Outcome outcome;
    if (::flock(lock.file.get(), LOCK_EX | LOCK_NB) == 0) {
        lock.exclusive = true;
        outcome.holder = NewHolder(name, lock, Use::Write);
        return outcome;
    }
    const int error = errno;
    // The kernel lets go of the shared flock before it tries the exclusive one: take it again.
    // The users that refused may have gone meanwhile and a remover taken the file away; then the
    // users of this process hold the file anew.
    if (::flock(lock.file.get(), LOCK_SH | LOCK_NB) != 0 ||
        !KvLockFolder::StillNamed(lock.folder.get(), name, lock.file.get()))
        RetakeShared(name, lock);
    if (error != EWOULDBLOCK) {
        outcome.problem = std::string("cannot lock ") + KvLockFolder::kPath + "/" + name + ": " + std::strerror(error);
        return outcome;
    }
    outcome.refused = true;
    outcome.refusal = RefusalOf(KvLockHolders::OfHeld(lock.file.get()), Use::Write);
    return outcome;
}

void KvHeldWriteLocks::RetakeShared(const std::string& name, Held& lock)
{
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::string problem;
        UniqueFd folder = KvLockFolder::Open(problem);
        int error = 0;
        UniqueFd file = folder ? OpenLockFile(folder.get(), name, problem, error) : UniqueFd();
        if (!file) {
            if (folder && error == ENOENT)
                continue;
            KvLogger::error("[{}][{}] The hold of {} was lost: {}", "KvHeldWriteLocks", __LINE__, name, problem);
            return;
        }
        if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
            KvLogger::error("[{}][{}] The hold of {} was lost to a writer", "KvHeldWriteLocks", __LINE__, name);
            return;
        }
        if (!KvLockFolder::StillNamed(folder.get(), name, file.get()))
            continue;
        lock.folder = std::move(folder);
        lock.file = std::move(file);
        return;
    }
    KvLogger::error("[{}][{}] The hold of {} was lost: it keeps being replaced", "KvHeldWriteLocks", __LINE__, name);
}

std::shared_ptr<KvWriteLock> KvHeldWriteLocks::NewHolder(const std::string& name, Held& lock, Use use)
{
    auto holder = std::make_shared<KvWriteLock>(shared_from_this(), name);
    (use == Use::Write ? lock.writer : lock.reader) = holder;
    return holder;
}

void KvHeldWriteLocks::Release(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto entry = held.find(name);
    if (entry == held.end())
        return;
    Held& lock = entry->second;
    if (lock.owner != ::getpid()) {
        held.erase(entry);
        return;
    }
    if (!lock.writer.expired())
        return;
    if (!lock.reader.expired()) {
        // The writer went; the process's users of the camera keep a shared hold.
        if (lock.exclusive && ::flock(lock.file.get(), LOCK_SH | LOCK_NB) == 0)
            lock.exclusive = false;
        return;
    }
    Remove(name, lock);
    held.erase(entry);
}

void KvHeldWriteLocks::Remove(const std::string& name, Held& lock)
{
    if (!KvLockFolder::RemoveUnheld(lock.folder.get(), name, lock.file.get()))
        return;
    lock.file.reset();
    lock.folder.reset();
    KvLockFolder::Sweep();
}
