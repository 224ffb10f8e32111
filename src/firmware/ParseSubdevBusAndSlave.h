// I2C bus number and 7-bit address of a sensor sub-device, from the kernel's name of its I2C
// client ("... 3-0048" gives bus 3, address 0x48) in /sys/class/video4linux/<node>/name.
#pragma once

#include <string>

// 0 with both numbers set, or -1 with a logged reason and the numbers untouched.
int ParseSubdevBusAndSlave(const std::string& subdevPath, int& bus, int& slave);
