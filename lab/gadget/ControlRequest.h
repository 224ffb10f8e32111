// The setup packet of a control request as the device received it, in host byte order.
#pragma once

#include <cstdint>

struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool in() const { return (requestType & 0x80) != 0; }
};
