#include "output/LibraryLogTap.h"

namespace kavelo {

namespace {

// The tap the library's callback reaches now (the innermost).
LibraryLogTap* listening = nullptr;

}  // namespace

LibraryLogTap::LibraryLogTap() : outer_(listening)
{
    listening = this;
    KvSetLogCallback(&LibraryLogTap::Hear, this);
}

LibraryLogTap::~LibraryLogTap()
{
    listening = outer_;
    if (outer_ != nullptr)
        KvSetLogCallback(&LibraryLogTap::Hear, outer_);
    else
        KvClearLogCallback();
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

void LibraryLogTap::Hear(KV_LOG_LEVEL level, const char* text, void* tap) noexcept
{
    if (text == nullptr || level < KV_LOG_LEVEL_WARN || level == KV_LOG_LEVEL_OFF)
        return;
    try {
        const std::string message = MessageOf(text);
        for (auto* self = static_cast<LibraryLogTap*>(tap); self != nullptr; self = self->outer_) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->lastProblem_ = message;
        }
    } catch (...) {
        // Out of memory in the library's logging thread: the field keeps the general reason.
    }
}

}  // namespace kavelo
