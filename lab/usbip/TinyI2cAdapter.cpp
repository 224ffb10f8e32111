/*
 * Answers endpoint-0 control transfers as an I2C adapter's firmware would. control() decodes the
 * setup packet, hands it to standard() or vendor(), and trims or clears the IN data. vendor()
 * answers the fixed queries itself and passes message requests to message(). message() drives the
 * chip plugged at the address, records in status_ whether it acknowledged, and hands every carried
 * message to the listener. Descriptors are rebuilt on each request from fixed bytes and the
 * serial.
 */
#include "TinyI2cAdapter.h"

#include "harness/DeviceError.h"

#include <linux/i2c.h>
#include <linux/usb/ch9.h>

#include <cerrno>

namespace {

constexpr std::uint8_t kEcho = 0;
constexpr std::uint8_t kFunctionality = 1;
constexpr std::uint8_t kSetDelay = 2;
constexpr std::uint8_t kStatus = 3;
constexpr std::uint8_t kMessage = 4;
constexpr std::uint8_t kStart = 1 << 0;
constexpr std::uint8_t kStop = 1 << 1;
constexpr std::uint8_t kAcknowledged = 1;
constexpr std::uint8_t kNotAcknowledged = 2;
constexpr std::uint16_t kRelease = 0x0104;  // bcdDevice: the firmware's version
constexpr std::uint8_t kVendorClass = 0xFF;

// Reads the little-endian 16-bit fields that USB setup packets and descriptors carry.
std::uint16_t Word16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

TinyI2cAdapter::TinyI2cAdapter(std::string serial, MessageListener listener)
    : serial_(std::move(serial)), listener_(std::move(listener))
{
}

void TinyI2cAdapter::plug(std::uint8_t address, std::shared_ptr<kvtest::I2cChip> chip)
{
    chips_[address] = std::move(chip);
}

int TinyI2cAdapter::control(const std::uint8_t setup[8], const Bytes& out, Bytes& in)
{
    const std::uint8_t type = setup[0] & USB_TYPE_MASK;
    const std::uint16_t length = Word16(setup + 6);
    int status = -EPIPE;
    // Standard requests are answered whatever their recipient. Vendor requests are answered only
    // when sent to the interface, and anything else stalls.
    if (type == USB_TYPE_STANDARD)
        status = standard(setup, in);
    else if (type == USB_TYPE_VENDOR && (setup[0] & USB_RECIP_MASK) == USB_RECIP_INTERFACE)
        status = vendor(setup[1], Word16(setup + 2), Word16(setup + 4), length, out, in);
    // A stall returns no data. A longer reply is cut to wLength, as when a host reads the first 9
    // bytes of the 18-byte configuration to learn its total length.
    if (status != 0)
        in.clear();
    else if (in.size() > length)
        in.resize(length);
    return status;
}

int TinyI2cAdapter::standard(const std::uint8_t setup[8], Bytes& in)
{
    const std::uint16_t value = Word16(setup + 2);
    switch (setup[1]) {
    case USB_REQ_GET_DESCRIPTOR:
        switch (value >> 8) {
        case USB_DT_DEVICE: in = deviceDescriptor(); break;
        case USB_DT_CONFIG: in = configuration(); break;
        case USB_DT_STRING: in = string(value & 0xFF); break;
        case USB_DT_DEVICE_QUALIFIER: {
            // The qualifier reuses the device descriptor's bcdUSB, class, subclass, protocol and
            // packet size, and states one other-speed configuration.
            const Bytes device = deviceDescriptor();
            in = {10, USB_DT_DEVICE_QUALIFIER, device[2], device[3], device[4], device[5], device[6], device[7], 1, 0};
            break;
        }
        default: break;
        }
        return in.empty() ? -EPIPE : 0;
    case USB_REQ_SET_CONFIGURATION:
        // Only configuration 0 (unconfigured) and configuration 1 exist.
        if ((value & 0xFF) > 1)
            return -EPIPE;
        configuration_ = value & 0xFF;
        return 0;
    case USB_REQ_GET_CONFIGURATION: in = {configuration_}; return 0;
    // Only interface 0 with alternate setting 0 is accepted.
    case USB_REQ_SET_INTERFACE: return value == 0 && Word16(setup + 4) == 0 ? 0 : -EPIPE;
    case USB_REQ_GET_INTERFACE: in = {0}; return 0;
    case USB_REQ_GET_STATUS: in = {0, 0}; return 0;
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE: return 0;
    default: return -EPIPE;
    }
}

int TinyI2cAdapter::vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                           const Bytes& out, Bytes& in)
{
    switch (request) {
    case kEcho: in = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}; return 0;
    case kFunctionality: {
        const std::uint32_t functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        in = {static_cast<std::uint8_t>(functions), static_cast<std::uint8_t>(functions >> 8),
              static_cast<std::uint8_t>(functions >> 16), static_cast<std::uint8_t>(functions >> 24)};
        return 0;
    }
    case kSetDelay: delay_ = value; return 0;
    case kStatus: in = {status_}; return 0;
    default: break;
    }
    // Requests 4 to 7 are messages; for example, 7 is 4 with both a start and a stop. Addresses
    // above 0x7F stall, since only 7-bit addressing is answered.
    if ((request & ~(kStart | kStop)) != kMessage || index > 0x7F)
        return -EPIPE;
    // The direction comes from I2C_M_RD in the message flags carried in wValue.
    const bool read = (value & I2C_M_RD) != 0;
    in = message(request, index, read, length, out);
    return 0;
}

TinyI2cAdapter::Bytes TinyI2cAdapter::message(std::uint8_t request, std::uint16_t index, bool read,
                                              std::uint16_t length, const Bytes& out)
{
    Message seen;
    seen.address = static_cast<std::uint8_t>(index);
    seen.read = read;
    seen.start = (request & kStart) != 0;
    seen.stop = (request & kStop) != 0;
    Bytes answer;
    const auto chip = chips_.find(seen.address);
    if (chip != chips_.end()) {
        try {
            if (read)
                answer = chip->second->read(length);
            else
                chip->second->write(out);
            // A chip acknowledges unless it throws DeviceError, and a missing chip leaves
            // acknowledged false.
            seen.acknowledged = true;
        } catch (const kvtest::DeviceError&) {
            seen.acknowledged = false;
        }
        // The stop reaches the chip even after a refused transfer.
        if (seen.stop)
            chip->second->stop();
    }
    // Read data is always exactly wLength bytes: a short or missing answer is padded with 0xFF,
    // and a longer one is cut.
    if (read) {
        answer.resize(length, 0xFF);  // an idle bus reads high
        seen.data = answer;
    } else {
        seen.data = out;
    }
    // status_ starts at 0 and, after the first message, only holds 1 or 2.
    status_ = seen.acknowledged ? kAcknowledged : kNotAcknowledged;
    if (listener_)
        listener_(seen);
    return answer;
}

TinyI2cAdapter::Bytes TinyI2cAdapter::deviceDescriptor() const
{
    Bytes out = {18, USB_DT_DEVICE};
    Put16(out, 0x0200);
    // Vendor class with no subclass or protocol, and a 64-byte endpoint 0.
    out.insert(out.end(), {kVendorClass, 0, 0, 64});
    Put16(out, kVendorId);
    Put16(out, kProductId);
    Put16(out, kRelease);
    // String indexes 1 to 3 name the manufacturer, product and serial, followed by one
    // configuration.
    out.insert(out.end(), {1, 2, 3, 1});
    return out;
}

TinyI2cAdapter::Bytes TinyI2cAdapter::configuration() const
{
    // The configuration is 18 bytes in all, with one interface, configuration value 1, no string,
    // bus-powered, and 50 units of 2 mA (100 mA). The interface after it has number 0, alternate
    // 0, no endpoints and vendor class.
    Bytes out = {9, USB_DT_CONFIG, 18, 0, 1, 1, 0, 0x80, 50};
    out.insert(out.end(), {9, USB_DT_INTERFACE, 0, 0, 0, kVendorClass, 0, 0, 0});
    return out;
}

TinyI2cAdapter::Bytes TinyI2cAdapter::string(std::uint8_t index) const
{
    // String 0 lists one language, 0x0409, US English.
    if (index == 0)
        return {4, USB_DT_STRING, 0x09, 0x04};
    const char* texts[] = {"Kavelo lab", "i2c-tiny-usb", serial_.c_str()};
    // Indexes past 3 return nothing, which standard() turns into a stall.
    if (index > 3)
        return {};
    // Each ASCII character becomes one UTF-16LE unit.
    Bytes out = {0, USB_DT_STRING};
    for (const char* c = texts[index - 1]; *c; ++c)
        Put16(out, static_cast<std::uint8_t>(*c));
    // The length byte counts the header, so "i2c-tiny-usb", with 12 characters, makes a 26-byte
    // descriptor.
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}
