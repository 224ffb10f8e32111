/*
 * Finds the I2C bus number and slave address of a V4L2 sub-device from its sysfs name, whose I2C
 * client part reads like "3-0042": bus 3, address 0x42. On success it sets both outputs and
 * returns 0; on any failure it logs and returns -1, leaving the outputs untouched.
 */
#include "firmware/ParseSubdevBusAndSlave.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "foundation/KvLogger.h"

int ParseSubdevBusAndSlave(const std::string& subdevPath, int& bus, int& slave)
{
    std::error_code error;
    // The error_code overload reports a failure such as a denied stat as an error, not an
    // exception.
    if (!std::filesystem::exists(subdevPath, error) || error) {
        KvLogger::error("[{}][{}] Invalid subdev path: {}", "ParseSubdevBusAndSlave", __LINE__, subdevPath);
        return -1;
    }
    const std::string node = std::filesystem::path(subdevPath).filename().string();
    if (node.empty()) {
        KvLogger::error("[{}][{}] Failed to parse subdev node from path: {}", "ParseSubdevBusAndSlave", __LINE__,
                        subdevPath);
        return -1;
    }
    // Only the last path component is used: "/dev/v4l-subdev1" reads
    // /sys/class/video4linux/v4l-subdev1/name.
    const std::string namePath = (std::filesystem::path("/sys/class/video4linux") / node / "name").string();
    std::ifstream file(namePath);
    if (!file) {
        KvLogger::error("[{}][{}] Failed to open subdev sysfs name file: {}", "ParseSubdevBusAndSlave", __LINE__,
                        namePath);
        return -1;
    }
    std::string line;
    std::getline(file, line);
    if (line.empty()) {
        KvLogger::error("[{}][{}] Empty subdev sysfs name for {}", "ParseSubdevBusAndSlave", __LINE__, subdevPath);
        return -1;
    }
    // regex_search takes the first "digits-hex" run anywhere in the line; "sensor 3-0042" gives
    // bus "3" and slave "42", which is 66 in hex.
    static const std::regex kClientName("(\\d+)-([0-9a-fA-F]+)");
    std::smatch match;
    if (!std::regex_search(line, match, kClientName)) {
        KvLogger::error("[{}][{}] Failed to parse bus/slave from subdev name: {}", "ParseSubdevBusAndSlave", __LINE__,
                        line);
        return -1;
    }
    int parsedBus = 0;
    int parsedSlave = 0;
    // stoi throws out_of_range for digit runs too long for an int.
    try {
        parsedBus = std::stoi(match[1].str());
        parsedSlave = std::stoi(match[2].str(), nullptr, 16);
    } catch (const std::exception& conversion) {
        KvLogger::error("[{}][{}] Failed to convert parsed bus/slave from subdev name {}: {}", "ParseSubdevBusAndSlave",
                        __LINE__, line, conversion.what());
        return -1;
    }
    // The pattern has no sign, so only the upper limit of one byte needs checking.
    if (parsedBus > 255 || parsedSlave > 255) {
        KvLogger::error("[{}][{}] Parsed bus/slave out of range from subdev name: {}", "ParseSubdevBusAndSlave",
                        __LINE__, line);
        return -1;
    }
    bus = parsedBus;
    slave = parsedSlave;
    return 0;
}
