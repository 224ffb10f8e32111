/*
 * Parses dotted decimal version texts into number lists and orders them. Numbers is the strict
 * parse that OfFirmware and Same build on. OfFirmware adds a part-count rule and rejects zeroed or
 * erased readings. Compare orders two lists, padding the shorter with zeros. CompareVersions is
 * the lenient std::stoi-based gate, and it needs four parts on each side.
 */
#include "kavelo-base/KvBaseVersion.h"

#include <algorithm>
#include <sstream>

namespace {

// Also the largest value Numbers accepts in any part.
constexpr int kErasedNumber = 255;  // what an erased or absent register reads as
// At most three digits, so "001" parses but "0001" does not.
constexpr std::size_t kMaxDigits = 3;
constexpr std::size_t kComparedParts = 4;

bool IsDecimal(const std::string& part)
{
    // Empty text passes here, so Numbers tests for an empty part before calling this.
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parts as the library's gate has always read them: std::stoi, then the low byte.
std::vector<int> GateParts(const std::string& version)
{
    std::vector<int> parts;
    std::istringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.'))
        parts.push_back(static_cast<uint8_t>(std::stoi(part)));
    return parts;
}

}  // namespace

namespace kvbase {

std::optional<std::vector<int>> Version::Numbers(const std::string& text)
{
    std::vector<int> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // A trailing, leading or doubled dot yields an empty part and so nullopt, as in "1.2.".
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > kMaxDigits || !IsDecimal(part))
            return std::nullopt;
        const int number = std::stoi(part);
        // For example, "1.256" is rejected while "1.255" parses to {1, 255}.
        if (number > kErasedNumber)
            return std::nullopt;
        numbers.push_back(number);
        if (dot == std::string::npos)
            return numbers;
        start = dot + 1;
    }
}

std::optional<std::vector<int>> Version::OfFirmware(const std::string& text)
{
    std::optional<std::vector<int>> numbers = Numbers(text);
    // Firmware versions have three or four parts: "1.2" and "1.2.3.4.5" both fail.
    if (!numbers || numbers->size() < 3 || numbers->size() > 4)
        return std::nullopt;
    const bool allZero = std::all_of(numbers->begin(), numbers->end(), [](int n) { return n == 0; });
    // Erased means every part after the first is 255. "7.255.255" is rejected whatever its first
    // part, and "0.0.0" is rejected as all zero.
    const bool erased = std::all_of(numbers->begin() + 1, numbers->end(), [](int n) { return n == kErasedNumber; });
    if (allZero || erased)
        return std::nullopt;
    return numbers;
}

int Version::Compare(const std::vector<int>& first, const std::vector<int>& second)
{
    // Missing parts count as 0, so {1, 2} and {1, 2, 0} compare equal, and the result is always
    // -1, 0 or 1.
    const std::size_t length = std::max(first.size(), second.size());
    for (std::size_t i = 0; i < length; ++i) {
        const int one = i < first.size() ? first[i] : 0;
        const int other = i < second.size() ? second[i] : 0;
        if (one != other)
            return one < other ? -1 : 1;
    }
    return 0;
}

bool Version::Same(const std::string& one, const std::string& other)
{
    const std::optional<std::vector<int>> first = Numbers(one);
    const std::optional<std::vector<int>> second = Numbers(other);
    // When either text fails the strict parse, the texts must match byte for byte. Parsed lists
    // compare as whole vectors, so "1.2" and "1.2.0" are not Same although Compare finds them
    // equal.
    if (!first || !second)
        return one == other;
    return *first == *second;
}

}  // namespace kvbase

int32_t CompareVersions(const std::string& first, const std::string& second)
{
    std::vector<int> firstParts = GateParts(first);
    std::vector<int> secondParts = GateParts(second);
    // Callers gate features on "not -1": an incomplete text on either side fails closed.
    if (firstParts.size() < kComparedParts || secondParts.size() < kComparedParts)
        return -1;
    firstParts.resize(kComparedParts);
    secondParts.resize(kComparedParts);
    return kvbase::Version::Compare(firstParts, secondParts);
}
