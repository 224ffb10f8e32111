#include "output/LibraryLogTap.h"

namespace kavelo {

LibraryLogTap::LibraryLogTap()
{
    KvSetLogCallback(&LibraryLogTap::Hear, this);
}

LibraryLogTap::~LibraryLogTap()
{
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
    auto* self = static_cast<LibraryLogTap*>(tap);
    try {
        std::string message = MessageOf(text);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lastProblem_ = std::move(message);
    } catch (...) {
        // Out of memory in the library's logging thread: the field keeps the general reason.
    }
}

}  // namespace kavelo
