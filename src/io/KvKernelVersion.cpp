/*
 * Reads the running kernel's release line from /proc and tells whether its leading major.minor
 * reaches a given pair. The release is split at dots and each part's leading integer is parsed.
 * Collection stops at the first part without one, and only the first two numbers decide.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/KvLogger.h"
#include "io/KvPlatform.h"

namespace {

constexpr const char* kOsReleasePath = "/proc/sys/kernel/osrelease";

// "6.6.0-rt" gives "6", "6" and "0-rt". An empty text gives one empty part, and "6..1" gives an
// empty middle part.
std::vector<std::string> SplitAtDots(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type dot = text.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The leading decimal number of a part (white space and a sign allowed before it); false when
// there is none or it does not fit an int.
bool LeadingInt(const std::string& part, int& value)
{
    const char* begin = part.c_str();
    char* end = nullptr;
    // errno is cleared first, so ERANGE can only come from this strtol call.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // strtol stops at the first non-digit, so "0-rt" yields 0, while an empty part yields nothing.
    if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

std::string GetKernelVersion()
{
    std::ifstream file(kOsReleasePath);
    if (!file.is_open()) {
        KvLogger::error("[{}][{}] Failed to open kernel version file", "GetKernelVersion", __LINE__);
        return {};
    }
    std::string release;
    // Only the first line is read, and std::getline leaves its newline out.
    if (!std::getline(file, release)) {
        KvLogger::error("[{}][{}] Failed to read kernel version", "GetKernelVersion", __LINE__);
        return {};
    }
    return release;
}

bool IsKernelVersionAtLeast(const std::string& release, int major, int minor)
{
    std::vector<int> numbers;
    for (const std::string& part : SplitAtDots(release)) {
        int value = 0;
        // "6.x.1" stops after [6] and therefore answers false. An empty release from
        // GetKernelVersion gives no number at all.
        if (!LeadingInt(part, value)) {
            break;
        }
        numbers.push_back(value);
    }
    if (numbers.size() < 2) {
        return false;
    }
    // "6.6.21" against 6.6 is true, "5.15" is false, and "7.0" is true. Any third number is
    // ignored.
    return numbers[0] > major || (numbers[0] == major && numbers[1] >= minor);
}
