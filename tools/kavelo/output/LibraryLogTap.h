// While it lives, hears the library's log records through its user callback and keeps the text of
// the last warning or error, so that a field the camera could not give can name the library's
// reason. The console log still shows the records at the level -v/-q chose. Taps nest (made and
// gone in the order of a stack, on one thread): an outer tap hears what an inner one hears, and
// listens alone again once the inner one goes.
#pragma once

#include <mutex>
#include <string>

#include "KvLogApi.h"

namespace kavelo {

class LibraryLogTap {
public:
    LibraryLogTap();
    ~LibraryLogTap();
    LibraryLogTap(const LibraryLogTap&) = delete;
    LibraryLogTap& operator=(const LibraryLogTap&) = delete;

    // Forgets what was heard so far (before the next call of the library).
    void clear();
    // The message of the last warning or error heard since the last clear, without its date and
    // level; empty when there was none.
    std::string lastProblem() const;

    // What a failure message says of the library's reason: "the library: MESSAGE" with the last
    // problem heard, else "the library gave no reason".
    std::string reason() const { return Reason(lastProblem()); }
    // The same of `problem` (a library text, shown as printable ASCII).
    static std::string Reason(const std::string& problem);

    // The message of a formatted record "[date time] [level] message".
    static std::string MessageOf(const std::string& line);

private:
    static void Hear(KV_LOG_LEVEL level, const char* text, void* tap) noexcept;

    mutable std::mutex mutex_;
    std::string lastProblem_;
    LibraryLogTap* outer_ = nullptr;  // the tap that listened before this one
};

}  // namespace kavelo
