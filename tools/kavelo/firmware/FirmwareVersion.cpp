/*
 * Thin layer over the base library's firmware versions: parsing a text into numbers, testing
 * whether two texts name one version, and placing an image's version relative to a device's.
 */
#include "firmware/FirmwareVersion.h"

#include "kavelo-base/KvBaseVersion.h"

namespace kavelo {

std::optional<std::vector<int>> FirmwareVersion::Parse(const std::string& text)
{
    return kvbase::Version::OfFirmware(text);
}

std::optional<FirmwareVersion::Order> FirmwareVersion::Compare(const std::optional<std::string>& device,
                                                               const std::optional<std::string>& image)
{
    if (!device || !image)
        return std::nullopt;
    const std::optional<std::vector<int>> now = Parse(*device);
    // A device version that does not parse gives none, as a missing one does, while an image
    // version that does not parse gives Unknown.
    if (!now)
        return std::nullopt;
    const std::optional<std::vector<int>> next = Parse(*image);
    if (!next)
        return Order::Unknown;
    // The image's numbers go first, so -1 means the image is older than the device.
    switch (kvbase::Version::Compare(*next, *now)) {
    case -1: return Order::Older;
    case 0: return Order::Same;
    default: return Order::Newer;
    }
}

bool FirmwareVersion::SameVersion(const std::string& one, const std::string& other)
{
    return kvbase::Version::Same(one, other);
}

}  // namespace kavelo
