#include "firmware/FirmwareVersion.h"

#include <algorithm>

namespace kavelo {

namespace {

constexpr int kErasedNumber = 255;   // what an erased or absent register reads as
constexpr std::size_t kMaxDigits = 3;

// The numbers between the dots; none when a part is empty, not decimal or above 255.
std::optional<std::vector<int>> Numbers(const std::string& text)
{
    std::vector<int> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > kMaxDigits ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int number = std::stoi(part);
        if (number > kErasedNumber)
            return std::nullopt;
        numbers.push_back(number);
        if (dot == std::string::npos)
            return numbers;
        start = dot + 1;
    }
}

}  // namespace

std::optional<std::vector<int>> FirmwareVersion::Parse(const std::string& text)
{
    std::optional<std::vector<int>> numbers = Numbers(text);
    if (!numbers || numbers->size() < 3 || numbers->size() > 4)
        return std::nullopt;
    // All 0 is an unreadable register; 255 in every place after the first an erased one (all
    // 255) or a boot loader's answer (81.255.255.255). A single 255 is a version like any other.
    const bool allZero = std::all_of(numbers->begin(), numbers->end(), [](int n) { return n == 0; });
    const bool erased = std::all_of(numbers->begin() + 1, numbers->end(), [](int n) { return n == kErasedNumber; });
    if (allZero || erased)
        return std::nullopt;
    return numbers;
}

std::optional<FirmwareVersion::Order> FirmwareVersion::Compare(const std::optional<std::string>& device,
                                                               const std::optional<std::string>& image)
{
    if (!device || !image)
        return std::nullopt;
    std::optional<std::vector<int>> now = Parse(*device);
    if (!now)
        return std::nullopt;
    std::optional<std::vector<int>> next = Parse(*image);
    if (!next)
        return Order::Unknown;
    const std::size_t length = std::max(now->size(), next->size());
    now->resize(length, 0);
    next->resize(length, 0);
    if (*next < *now)
        return Order::Older;
    return *next == *now ? Order::Same : Order::Newer;
}

bool FirmwareVersion::SameVersion(const std::string& one, const std::string& other)
{
    const std::optional<std::vector<int>> first = Numbers(one);
    const std::optional<std::vector<int>> second = Numbers(other);
    if (!first || !second)
        return one == other;
    return *first == *second;
}

}  // namespace kavelo
