// Versions as the firmware commands compare them: dotted decimal numbers ("24.08.01.00",
// "01.02.03"), compared number by number, a missing number counting as 0. A device that answers
// something else (its version cannot be read, or reads all 0, all 255, 81.255.255.255 from a boot
// loader, or text that is not three or four numbers) is taken to be in recovery: it has no version
// to compare, so that running the same write again can finish one that was cut.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavelo {

class FirmwareVersion {
public:
    enum class Order { Older, Same, Newer };

    // The numbers of a version a device or an image can carry; none for anything else.
    static std::optional<std::vector<int>> Parse(const std::string& text);
    // How `image` stands to `device`; none when either is no version.
    static std::optional<Order> Compare(const std::optional<std::string>& device, const std::optional<std::string>& image);
};

}  // namespace kavelo
