// Versions as the firmware commands compare them: dotted decimal numbers ("24.08.01.00",
// "01.02.03"), compared number by number, a missing number counting as 0. A device that answers
// something else (its version cannot be read, or reads all 0, all 255, 81.255.255.255 from a boot
// loader, or text that is not three or four numbers) is taken to be in recovery: it has no version
// to compare, so that running the same write again can finish one that was cut. An image whose
// version is no such number, on a device whose version reads, cannot be placed: it counts as
// possibly older (Unknown), never as a recovery.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavelo {

class FirmwareVersion {
public:
    enum class Order { Older, Same, Newer, Unknown };

    // The numbers of a version a device or an image can carry; none for anything else.
    static std::optional<std::vector<int>> Parse(const std::string& text);
    // How `image` stands to `device`: none when the device has no version (or the image none at
    // all), Unknown when the device's reads and the image's is no version.
    static std::optional<Order> Compare(const std::optional<std::string>& device, const std::optional<std::string>& image);
    // Whether two texts name one version ("24.8.1.0" and "24.08.01.00"); else whether they are equal.
    static bool SameVersion(const std::string& one, const std::string& other);
};

}  // namespace kavelo
