// While it lives, hears the library's log records through its user callback and keeps the text of
// the last warning or error, so that a field the camera could not give can name the library's
// reason. The console log still shows the records at the level -v/-q chose. Taps may overlap (a
// camera opened inside a sensor session, or taps of several threads): every tap alive hears every
// record, and the library's callback stays set while any tap lives.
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
    // The message of the last warning or error heard since the last clear, without its date,
    // level, function and line; empty when there was none.
    std::string lastProblem() const;

    // What a failure message says of the library's reason: "the library: MESSAGE" with the last
    // problem heard, else "the library gave no reason".
    std::string reason() const { return Reason(lastProblem()); }
    // The same of `problem` (a library text, shown as printable ASCII).
    static std::string Reason(const std::string& problem);

    // The message of a formatted record "[date time] [level] message".
    static std::string MessageOf(const std::string& line);
    // A message without the "[Function][line] " the library's log puts in front of most: the
    // reason in kavelo's words. Any other message as it is.
    static std::string WithoutOrigin(const std::string& message);

private:
    static void Hear(KV_LOG_LEVEL level, const char* text, void* tap) noexcept;

    void heard(const std::string& message);

    mutable std::mutex mutex_;
    std::string lastProblem_;
};

}  // namespace kavelo
