#include "firmware/StableSelector.h"

#include "PrintableText.h"

namespace kavelo {

namespace {

// Digits a selector takes as an index first: such a serial number is no name for the camera.
bool ReadAsIndex(const std::string& text)
{
    return text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Text a shell passes as one word, as typed.
bool OneWord(const std::string& text)
{
    return Printable(text) == text && text.find_first_of(" \t'\"\\$`;&|<>()*?[]#~") == std::string::npos;
}

// "1-2" of a USB location path.
std::string PortOf(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

}  // namespace

std::string StableSelector::Of(const CameraEntry& camera)
{
    return Of(camera.serialNumber.value_or(""), camera.usbLocation.value_or(""), camera.deviceNode);
}

std::string StableSelector::Of(const std::string& serial, const std::string& location, const std::string& node)
{
    if (!serial.empty() && !ReadAsIndex(serial) && OneWord(serial))
        return "-c " + serial;
    if (!location.empty())
        return "-c " + PortOf(location);
    return node.empty() ? "" : "-c " + node;
}

}  // namespace kavelo
