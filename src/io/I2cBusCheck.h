// Whether an i2c-dev bus node can carry the library's register transfers before anything is sent:
// the node opens, and its adapter does plain I2C (combined) transfers, as I2C_FUNCS tells. An
// adapter that does SMBus only (a PC's SMBus controller, i2c-stub) answers every I2C_RDWR with
// EOPNOTSUPP, which a caller must not take for a chip that does not answer.
#pragma once

#include <string>

class I2cBusCheck {
public:
    // True when `node` ("/dev/i2c-4") takes I2C_RDWR transfers; otherwise false, with `problem`
    // saying why ("/dev/i2c-4 cannot be opened: No such file or directory", or that its adapter,
    // named as sysfs names it, does SMBus transfers only).
    static bool TakesTransfers(const std::string& node, std::string& problem);

private:
    // The adapter's name from /sys/class/i2c-dev/<node's name>/name; empty when unreadable.
    static std::string AdapterName(const std::string& node);
};
