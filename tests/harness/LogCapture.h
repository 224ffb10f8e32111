// Collects the library's log records through the user callback for assertions.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "foundation/KvLogger.h"

namespace kvtest {

// Installs itself as the logger's callback for its lifetime. Records are added under a mutex, so
// lines from other threads may arrive while a test reads.
class LogCapture {
public:
    struct Record {
        KV_LOG_LEVEL level;
        std::string line;     // the whole formatted line
        std::string message;  // the text after the "[date] [level] " prefix
    };

    // The logger keeps a raw pointer to this object, hence no copies. The level is set on the
    // whole logger, not just for this capture.
    explicit LogCapture(KV_LOG_LEVEL level = KV_LOG_LEVEL_TRACE)
    {
        KvLogger::SetLogLevel(level);
        KvLogger::SetLogCallback(&LogCapture::Callback, this);
    }
    // Clearing the callback stops the logger from calling into a destroyed capture.
    ~LogCapture() { KvLogger::ClearLogCallback(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the lock, so callers iterate without holding it.
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(r.message);
        return out;
    }
    // Whole messages, prefix removed, are compared exactly; a substring does not match.
    bool contains(const std::string& message) const
    {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    size_t count(const std::string& message) const
    {
        auto all = messages();
        return static_cast<size_t>(std::count(all.begin(), all.end(), message));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

private:
    static void Callback(KV_LOG_LEVEL level, const char* text, void* self)
    {
        static_cast<LogCapture*>(self)->Add(level, text);
    }
    void Add(KV_LOG_LEVEL level, const std::string& line)
    {
        // "[YYYY-MM-DD HH:MM:SS.mmm] [level] message"
        std::string message = line;
        // For "[d] [info] hello", the first search finds the "] [" after the date and the second
        // finds the "] " after the level, leaving "hello". A line without both keeps its whole
        // text as the message.
        auto first = line.find("] [");
        if (first != std::string::npos) {
            auto second = line.find("] ", first + 3);
            if (second != std::string::npos)
                message = line.substr(second + 2);
        }
        // Parsing runs outside the lock; only the append is guarded.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({level, line, message});
    }

    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

}  // namespace kvtest
