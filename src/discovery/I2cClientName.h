// The bus and address part of the name the kernel gives a camera's I2C client ("qapu 2-0048":
// driver name, a space, the bus number, a minus sign and the four-digit hexadecimal address),
// which is also the name of the sensor's media entity and sub-device.
#pragma once

#include <string>

#include "KvTypes.h"

namespace mipi_discovery {

struct I2cClientAddress {
    std::string bus;      // decimal bus number text
    std::string address;  // hexadecimal address text
};

// The first "<digits>-<word>" in the name: the bus is the digits, the address the word without
// its first two characters ("0048" gives "48"). False when there is none; a word shorter than two
// characters throws std::out_of_range.
bool SplitByExpression(const std::string& name, I2cClientAddress& result);

// From the first space on: the first digit starts the bus, the next "-" ends it, the first of
// "123456789" after it starts the address, which runs to the next space or the end of the text
// (leading zeros skipped: "003c" gives "3c"). False when any of these is missing.
bool SplitByScan(const std::string& name, I2cClientAddress& result);
// The same scan from a bus digit found beforehand (npos: false).
bool SplitByScanFrom(const std::string& name, std::string::size_type digit, I2cClientAddress& result);

// Sets i2cNode ("/dev/i2c-" + bus), then i2cBus (decimal) and i2cAddress (hexadecimal, low 8
// bits). A conversion that fails is logged as an error of `function` and leaves the fields that
// were not converted yet unchanged.
void ApplyI2cClientAddress(const I2cClientAddress& address, cameraInfo& info, const char* function);

// KVCAM_PRODUCT_TYPE_QAPU when the client name names a QAPU board, else KVCAM_PRODUCT_TYPE_QAPO.
KV_CAMERA_PRODUCT_TYPE ProductTypeOfClient(const std::string& name);

}  // namespace mipi_discovery
