/*
 * Keeps, per device node path, the errno last named, under one mutex; Failed compares the new
 * errno with it to pick the log level, and Opened erases the entry.
 */
#include "discovery/KvNodeOpenReport.h"

#include <cstring>
#include <map>
#include <mutex>

#include "foundation/KvLogger.h"

namespace {

struct Reported {
    std::mutex lock;
    std::map<std::string, int> errors;  // node: the errno last named
};

Reported& Nodes()
{
    // A function-local static, built on first use with thread-safe initialisation.
    static Reported reported;
    return reported;
}

}  // namespace

void KvNodeOpenReport::Failed(const std::string& path, int error)
{
    bool named = false;
    {
        Reported& nodes = Nodes();
        std::lock_guard<std::mutex> guard(nodes.lock);
        // emplace leaves an existing entry as it is, so the assignment below stores the new errno;
        // for example EACCES then ENOENT gives added false and a differing value, so named is
        // true.
        auto [at, added] = nodes.errors.emplace(path, error);
        named = added || at->second != error;
        at->second = error;
    }
    if (named)
        KvLogger::error("Failed to open {}: {}", path, std::strerror(error));
    else
        KvLogger::debug("Failed to open {}: {}", path, std::strerror(error));
}

void KvNodeOpenReport::Opened(const std::string& path)
{
    Reported& nodes = Nodes();
    std::lock_guard<std::mutex> guard(nodes.lock);
    nodes.errors.erase(path);
}
