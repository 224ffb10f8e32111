/*
 * Reads the bus and address texts out of an I2C client name in two ways: a regular expression, or
 * a character scan that skips leading zeros. ApplyI2cClientAddress() writes either result into a
 * cameraInfo. The product type comes from a substring of the same name.
 */
#include "discovery/I2cClientName.h"

#include <exception>
#include <regex>

#include "foundation/KvLogger.h"

namespace mipi_discovery {

bool SplitByExpression(const std::string& name, I2cClientAddress& result)
{
    // Built once; \w also matches letters and '_'. "qapu 10-003c" gives bus "10" and word "003c".
    static const std::regex busAndAddress(R"(\b(\d+)-(\w+)\b)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(name, match, busAndAddress))
        return false;
    result.bus = match[1].str();
    // Exactly two characters are dropped, whatever they are: "003c" gives "3c".
    result.address = match[2].str().substr(2);
    return true;
}

bool SplitByScanFrom(const std::string& name, std::string::size_type digit, I2cClientAddress& result)
{
    if (digit == std::string::npos)
        return false;
    const auto dash = name.find('-', digit);
    if (dash == std::string::npos)
        return false;
    // Skipping '0' drops leading zeros, and an address of only zeros gives false. "qapu 2-0048"
    // gives bus "2", and the address starts at the '4': "48".
    const auto addressStart = name.find_first_of("123456789", dash);
    if (addressStart == std::string::npos)
        return false;
    const auto addressEnd = name.find(' ', addressStart);
    result.bus = name.substr(digit, dash - digit);
    result.address = name.substr(addressStart, addressEnd == std::string::npos ? std::string::npos
                                                                                 : addressEnd - addressStart);
    return true;
}

bool SplitByScan(const std::string& name, I2cClientAddress& result)
{
    const auto space = name.find(' ');
    if (space == std::string::npos)
        return false;
    // Starting at the first space, any digits in the driver name before it are ignored.
    return SplitByScanFrom(name, name.find_first_of("0123456789", space), result);
}

void ApplyI2cClientAddress(const I2cClientAddress& address, cameraInfo& info, const char* function)
{
    // Set before the conversions, so it stays even when they fail.
    info.i2cNode = "/dev/i2c-" + address.bus;
    try {
        info.i2cBus = std::stoi(address.bus);
        // Only the low byte is kept: "148" is 0x148, which gives 0x48.
        info.i2cAddress = static_cast<uint8_t>(std::stoi(address.address, nullptr, 16) & 0xFF);
    } catch (const std::exception& e) {
        KvLogger::error("[{}][{}] Failed to convert i2c sub address: {}", function, __LINE__, e.what());
    }
}

KV_CAMERA_PRODUCT_TYPE ProductTypeOfClient(const std::string& name)
{
    // Any "qapu" in the name, case-sensitive, gives QAPU.
    return name.find("qapu") != std::string::npos ? KVCAM_PRODUCT_TYPE_QAPU : KVCAM_PRODUCT_TYPE_QAPO;
}

}  // namespace mipi_discovery
