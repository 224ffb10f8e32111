#include "CallScope.h"

#include <cstring>
#include <unordered_map>

namespace kvpy {
namespace {

std::recursive_mutex& SessionMutex()
{
    static std::recursive_mutex session;
    return session;
}

}  // namespace

// The USB bridge upgrades share the process's one FX3 session.
bool IsSessionCall(const char* name)
{
    for (const char* prefix : {"KvUpgradeFX", "KvUpgradeUSBFirmware"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

CallScope::CallScope(const KvCamera* camera, bool session)
{
    if (camera) {
        cameraMutex_ = CameraMutex(camera);
        camera_ = std::unique_lock<std::recursive_mutex>(*cameraMutex_, std::defer_lock);
        Take(camera_);
    }
    if (session) {
        session_ = std::unique_lock<std::recursive_mutex>(SessionMutex(), std::defer_lock);
        Take(session_);
    }
}

// The lock of a camera object while some call holds it. A lock no call holds any more is dropped
// when the table has grown, so a program that opens cameras again and again keeps a small table.
std::shared_ptr<std::recursive_mutex> CallScope::CameraMutex(const KvCamera* camera)
{
    static std::mutex tableMutex;
    static std::unordered_map<const KvCamera*, std::weak_ptr<std::recursive_mutex>> table;
    static std::size_t sweepAt = 64;
    const std::lock_guard<std::mutex> guard(tableMutex);
    std::shared_ptr<std::recursive_mutex> mutex = table[camera].lock();
    if (!mutex) {
        mutex = std::make_shared<std::recursive_mutex>();
        table[camera] = mutex;
    }
    if (table.size() >= sweepAt) {
        for (auto entry = table.begin(); entry != table.end();)
            entry = entry->second.expired() ? table.erase(entry) : std::next(entry);
        sweepAt = 2 * table.size() + 64;
    }
    return mutex;
}

// Without waiting when the lock is free; otherwise waited for without the interpreter lock, which
// the holder may need to finish (a progress callback, building its result).
void CallScope::Take(std::unique_lock<std::recursive_mutex>& lock)
{
    if (lock.try_lock())
        return;
    Unlocked([&lock] { lock.lock(); });
}

}  // namespace kvpy
