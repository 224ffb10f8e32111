/*
 * Checks whether an I2C device node's adapter accepts plain I2C transfers, and gives a readable
 * reason in `problem` when it does not.
 */
#include "io/I2cBusCheck.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/UniqueFd.h"

bool I2cBusCheck::TakesTransfers(const std::string& node, std::string& problem)
{
    UniqueFd bus(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!bus.valid()) {
        problem = node + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    unsigned long functionality = 0;
    // I2C_FUNCS fills a bit mask of what the adapter can do; `bus` closes itself on every return.
    if (::ioctl(bus.get(), I2C_FUNCS, &functionality) < 0) {
        problem = node + " does not tell what its adapter does (I2C_FUNCS): " + std::strerror(errno);
        return false;
    }
    if ((functionality & I2C_FUNC_I2C) != 0)
        return true;
    const std::string name = AdapterName(node);
    problem = "the adapter of " + node + (name.empty() ? std::string() : " (" + name + ")") +
              " does SMBus transfers only, no plain I2C transfers";
    return false;
}

std::string I2cBusCheck::AdapterName(const std::string& node)
{
    // For example, "/dev/i2c-3" reads /sys/class/i2c-dev/i2c-3/name. A node without a slash is
    // used whole, and an unreadable file gives an empty name, which the message then leaves out.
    const auto slash = node.rfind('/');
    std::ifstream file("/sys/class/i2c-dev/" + node.substr(slash == std::string::npos ? 0 : slash + 1) + "/name");
    std::string name;
    std::getline(file, name);
    return name;
}
