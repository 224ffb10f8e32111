/*
 * Formats a libusb device's bus number and port chain as text, so bus 2 with ports 1 and 4 gives
 * "2-1.4".
 */
#include "firmware/UsbPortText.h"

#include <libusb.h>

#include <cstdint>

namespace {

constexpr int kMaxPortDepth = 7;

}  // namespace

std::string UsbPortText(libusb_device* device)
{
    uint8_t ports[kMaxPortDepth] = {};
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    // A negative error code or an empty chain gives empty text.
    if (depth <= 0)
        return {};
    std::string text = std::to_string(libusb_get_bus_number(device)) + "-" + std::to_string(ports[0]);
    for (int i = 1; i < depth; ++i)
        text += "." + std::to_string(ports[i]);
    return text;
}
