// The write locks this process holds: one descriptor per locked directory (told apart by device
// and inode) with the process's flock on it, shared by every holder in the process. A flock
// taken through a second descriptor would conflict with the process's own, so a second take in
// the process goes to the lock it holds. The descriptor is closed, and the flock let go, when the
// last holder goes. A child made by fork() inherits the descriptors but not the locks: its takes
// are judged against the kernel's locks like any other process's.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/UniqueFd.h"

class KvWriteLock;

class KvHeldWriteLocks : public std::enable_shared_from_this<KvHeldWriteLocks> {
public:
    using Key = std::pair<dev_t, ino_t>;

    // The process's one registry; every holder keeps it alive.
    static std::shared_ptr<KvHeldWriteLocks> Instance();

    // A holder of the lock on the directory open at `directory` (whose identity is `key`): the
    // one this process holds, else a new one once the exclusive flock is taken without waiting.
    // Null, with errno set and `directory` left open, when the flock is refused.
    std::shared_ptr<KvWriteLock> Acquire(UniqueFd& directory, const Key& key);
    // Called by a holder as it goes: closes the descriptor once no holder of `key` is left.
    void Release(const Key& key);

private:
    struct Held {
        UniqueFd directory;
        pid_t owner = 0;
        std::weak_ptr<KvWriteLock> holder;
    };

    std::mutex mutex;
    std::map<Key, Held> held;
};
