#include "firmware/KvHeldWriteLocks.h"

#include <sys/file.h>
#include <unistd.h>

#include "firmware/KvWriteLock.h"

std::shared_ptr<KvHeldWriteLocks> KvHeldWriteLocks::Instance()
{
    static const std::shared_ptr<KvHeldWriteLocks> instance = std::make_shared<KvHeldWriteLocks>();
    return instance;
}

std::shared_ptr<KvWriteLock> KvHeldWriteLocks::Acquire(UniqueFd& directory, const Key& key)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto entry = held.find(key);
    if (entry != held.end() && entry->second.owner != ::getpid()) {
        // Inherited across fork(): the lock is the parent's. Closing this copy leaves it alone.
        held.erase(entry);
        entry = held.end();
    }
    if (entry != held.end()) {
        if (auto holder = entry->second.holder.lock())
            return holder;
        // The last holder is on its way out and waits for the registry: the descriptor is still
        // open and locked, so a new holder takes it over.
        auto holder = std::make_shared<KvWriteLock>(shared_from_this(), key);
        entry->second.holder = holder;
        return holder;
    }
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    auto holder = std::make_shared<KvWriteLock>(shared_from_this(), key);
    held[key] = Held{std::move(directory), ::getpid(), holder};
    return holder;
}

void KvHeldWriteLocks::Release(const Key& key)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto entry = held.find(key);
    if (entry != held.end() && entry->second.holder.expired())
        held.erase(entry);
}
