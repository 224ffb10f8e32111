/*
 * Compares two dotted version texts. Each text is split at dots, each part is parsed with
 * std::stoi and narrowed to 8 bits, and the first four parts decide the order.
 */
#include "foundation/CompareVersions.h"

#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kComparedParts = 4;

std::vector<uint8_t> VersionParts(const std::string& version)
{
    std::vector<uint8_t> parts;
    std::istringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.')) {
        parts.push_back(static_cast<uint8_t>(std::stoi(part)));
    }
    return parts;
}

} // namespace

int32_t CompareVersions(const std::string& first, const std::string& second)
{
    const std::vector<uint8_t> firstParts = VersionParts(first);
    const std::vector<uint8_t> secondParts = VersionParts(second);

    // Callers gate features on "not -1": an incomplete text on either side fails closed.
    if (firstParts.size() < kComparedParts || secondParts.size() < kComparedParts) {
        return -1;
    }
    for (std::size_t i = 0; i < kComparedParts; ++i) {
        if (firstParts[i] < secondParts[i]) {
            return -1;
        }
        if (firstParts[i] > secondParts[i]) {
            return 1;
        }
    }
    return 0;
}
