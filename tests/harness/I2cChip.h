// A chip behind an I2cBusModel, answering at one 7-bit address. The bus calls write() for each
// write message and read() for each read message addressed to the chip, in message order (a
// combined transfer gives write, then read), and stop() when the transfer ends.
//
// To refuse a message (NAK, busy, ...) throw DeviceError(errno): the whole transfer fails with it.
// The bus holds its own lock while calling; a chip whose state the test reads needs a lock of its own.
#pragma once

#include "harness/Bytes.h"

#include <cstddef>

namespace kvtest {

class I2cChip {
public:
    virtual ~I2cChip() = default;

    virtual void write(const Bytes& data) = 0;
    // Should return `length` bytes; the bus pads a short answer with 0xff (an idle bus reads high).
    virtual Bytes read(std::size_t length) = 0;
    virtual void stop() {}
};

}  // namespace kvtest
