#include "output/LibraryLogTap.h"

#include <algorithm>
#include <vector>

namespace kavelo {

namespace {

// The taps alive. `registering` orders the library's callback being set and cleared with the taps
// coming and going (held while the library is called, never while a record is delivered);
// `listening` guards the list (held while a record is delivered, never while the library is
// called, which may wait for a delivery in progress).
std::mutex registering;
std::mutex listening;
std::vector<LibraryLogTap*>& Taps()
{
    static std::vector<LibraryLogTap*> taps;
    return taps;
}

}  // namespace

LibraryLogTap::LibraryLogTap()
{
    std::lock_guard<std::mutex> order(registering);
    {
        std::lock_guard<std::mutex> list(listening);
        Taps().push_back(this);
    }
    KvSetLogCallback(&LibraryLogTap::Hear, nullptr);
}

LibraryLogTap::~LibraryLogTap()
{
    std::lock_guard<std::mutex> order(registering);
    bool last = false;
    {
        std::lock_guard<std::mutex> list(listening);
        auto& taps = Taps();
        taps.erase(std::remove(taps.begin(), taps.end(), this), taps.end());
        last = taps.empty();
    }
    if (last)
        KvClearLogCallback();
}

void LibraryLogTap::heard(const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastProblem_ = message;
}

void LibraryLogTap::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastProblem_.clear();
}

std::string LibraryLogTap::lastProblem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastProblem_;
}

std::string LibraryLogTap::Reason(const std::string& problem)
{
    // Texts of the library may carry bytes from a device or a file: printable ASCII only.
    std::string shown;
    for (const char c : problem)
        shown += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
    return shown.empty() ? "the library gave no reason" : "the library: " + shown;
}

std::string LibraryLogTap::MessageOf(const std::string& line)
{
    const size_t first = line.find("] [");
    if (first == std::string::npos)
        return line;
    const size_t second = line.find("] ", first + 3);
    return second == std::string::npos ? line : line.substr(second + 2);
}

std::string LibraryLogTap::WithoutOrigin(const std::string& message)
{
    // "[Function][123] text": the name has no bracket, the line is digits only.
    if (message.empty() || message[0] != '[')
        return message;
    const size_t nameEnd = message.find(']');
    if (nameEnd == std::string::npos || nameEnd == 1 || message.compare(nameEnd, 2, "][") != 0)
        return message;
    const size_t lineStart = nameEnd + 2;
    size_t lineEnd = lineStart;
    while (lineEnd < message.size() && message[lineEnd] >= '0' && message[lineEnd] <= '9')
        ++lineEnd;
    if (lineEnd == lineStart || lineEnd >= message.size() || message[lineEnd] != ']')
        return message;
    size_t textStart = lineEnd + 1;
    while (textStart < message.size() && message[textStart] == ' ')
        ++textStart;
    return textStart < message.size() ? message.substr(textStart) : message;
}

void LibraryLogTap::Hear(KV_LOG_LEVEL level, const char* text, void*) noexcept
{
    if (text == nullptr || level < KV_LOG_LEVEL_WARN || level == KV_LOG_LEVEL_OFF)
        return;
    try {
        const std::string message = WithoutOrigin(MessageOf(text));
        std::lock_guard<std::mutex> list(listening);
        for (LibraryLogTap* tap : Taps())
            tap->heard(message);
    } catch (...) {
        // Out of memory in the library's logging thread: the field keeps the general reason.
    }
}

}  // namespace kavelo
