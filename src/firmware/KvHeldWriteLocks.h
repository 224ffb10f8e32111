// The locks this process holds on the library's lock files (firmware/KvLockFolder.h): one
// descriptor per lock file, with the process's flock on it, shared by every holder in the process.
// A writer holds the flock exclusive, a user of the camera (an open camera) shared; a flock taken
// through a second descriptor would conflict with the process's own, so a second take in the
// process goes to the descriptor it holds, turning a shared flock exclusive when a writer comes
// and back when the writer goes while users remain. The flock is let go when the last holder
// goes, and the lock file is removed then when no other process holds or waits for it. A child
// made by fork() inherits the descriptors but not the holders: its takes are judged against the
// kernel's locks like any other process's.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KvFirmwareApi.h"
#include "base/UniqueFd.h"

class KvWriteLock;

class KvHeldWriteLocks : public std::enable_shared_from_this<KvHeldWriteLocks> {
public:
    enum class Use { Read, Write };

    // What a take came to: a holder; or a refusal (`refused`, with `refusal` naming the other
    // processes); or neither when the lock file could not be had at all (`problem` says why).
    struct Outcome {
        std::shared_ptr<KvWriteLock> holder;
        bool refused = false;
        KvWriteLockRefusal refusal;
        std::string problem;
    };

    // The process's one registry; every holder keeps it alive.
    static std::shared_ptr<KvHeldWriteLocks> Instance();

    // A holder of the lock file `name` for `use`, taken without waiting.
    Outcome Acquire(const std::string& name, Use use);
    // Called by a holder as it goes.
    void Release(const std::string& name);

private:
    struct Held {
        UniqueFd folder;
        UniqueFd file;
        pid_t owner = 0;
        bool exclusive = false;
        std::weak_ptr<KvWriteLock> writer;
        std::weak_ptr<KvWriteLock> reader;
    };

    Outcome TakeFile(const std::string& name, Use use);
    Outcome MakeExclusive(const std::string& name, Held& held);
    // The shared flock of `held` taken anew on the file now named `name` (its own was lost).
    static void RetakeShared(const std::string& name, Held& held);
    std::shared_ptr<KvWriteLock> NewHolder(const std::string& name, Held& held, Use use);
    static void Remove(const std::string& name, Held& held);

    std::mutex mutex;
    std::map<std::string, Held> held;
};
