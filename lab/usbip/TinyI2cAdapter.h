// The USB I2C adapter Linux's i2c-tiny-usb drives, as its firmware answers the host on endpoint 0:
// the standard requests (a vendor-specific device, 0403:c631, with one interface and no endpoint
// besides endpoint 0) and the vendor requests to the interface:
//   0 echo           IN: wValue back, 2 bytes
//   1 functionality  IN: 4 bytes little-endian, plain I2C and the SMBus transfers emulated on it
//   2 set delay      no data: the bit delay in microseconds (wValue), kept
//   3 status         IN: 1 byte, of the last message: 0 idle, 1 address acknowledged, 2 not
//   4 | start | stop one I2C message (bit 0: a start condition before it, bit 1: a stop after it);
//                    wValue the message's flags, wIndex its 7-bit address; OUT the bytes written,
//                    IN the bytes read (0xFF where no chip drives the bus)
// The messages go to the chips plugged at their addresses: a chip that refuses one (DeviceError),
// or an address without a chip, leaves the status at 2, as the bus's NAK.
#pragma once

#include "harness/I2cChip.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TinyI2cAdapter {
public:
    using Bytes = std::vector<std::uint8_t>;
    // One message the adapter carried, as it went on the bus.
    struct Message {
        std::uint8_t address = 0;
        bool read = false;
        bool start = false;
        bool stop = false;
        Bytes data;  // written, or read
        bool acknowledged = false;
    };
    using MessageListener = std::function<void(const Message&)>;

    static constexpr std::uint16_t kVendorId = 0x0403;
    static constexpr std::uint16_t kProductId = 0xc631;

    TinyI2cAdapter(std::string serial, MessageListener listener);

    void plug(std::uint8_t address, std::shared_ptr<kvtest::I2cChip> chip);
    // A control transfer on endpoint 0: 0 with the IN bytes (at most wLength), or -EPIPE (a stall).
    int control(const std::uint8_t setup[8], const Bytes& out, Bytes& in);

private:
    int standard(const std::uint8_t setup[8], Bytes& in);
    int vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length, const Bytes& out,
               Bytes& in);
    Bytes message(std::uint8_t request, std::uint16_t index, bool read, std::uint16_t length, const Bytes& out);
    Bytes deviceDescriptor() const;
    Bytes configuration() const;
    Bytes string(std::uint8_t index) const;

    std::string serial_;
    MessageListener listener_;
    std::map<std::uint8_t, std::shared_ptr<kvtest::I2cChip>> chips_;
    std::uint8_t configuration_ = 0;
    std::uint16_t delay_ = 10;
    std::uint8_t status_ = 0;
};
