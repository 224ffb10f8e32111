#include "FunctionFsEp0.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Descriptors: the v2 header, the counts at full and high speed, and one interface at each.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fullSpeedCount;
    __le32 highSpeedCount;
    usb_interface_descriptor fullSpeed;
    usb_interface_descriptor highSpeed;
};

// No strings: the interface names none (the device's own strings come from configfs).
struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
};

usb_interface_descriptor VendorInterface()
{
    usb_interface_descriptor interface{};
    interface.bLength = USB_DT_INTERFACE_SIZE;
    interface.bDescriptorType = USB_DT_INTERFACE;
    interface.bInterfaceNumber = 0;
    interface.bNumEndpoints = 0;
    interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    return interface;
}

std::runtime_error Failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

FunctionFsEp0::FunctionFsEp0(const std::string& folder) : fd_(::open((folder + "/ep0").c_str(), O_RDWR | O_CLOEXEC))
{
    if (!fd_.valid())
        throw Failure("cannot open " + folder + "/ep0");
    Descriptors descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.header.length = htole32(sizeof descriptors);
    // Vendor requests addressed to the device, as the boot loader's are, reach the function only
    // with FUNCTIONFS_ALL_CTRL_RECIP; without it FunctionFS sees its interface's requests alone.
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    descriptors.fullSpeedCount = htole32(1);
    descriptors.highSpeedCount = htole32(1);
    descriptors.fullSpeed = VendorInterface();
    descriptors.highSpeed = VendorInterface();
    writeAll(&descriptors, sizeof descriptors, "descriptors");
    Strings strings{};
    strings.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.header.length = htole32(sizeof strings);
    writeAll(&strings, sizeof strings, "strings");
}

void FunctionFsEp0::writeAll(const void* data, std::size_t size, const char* what)
{
    if (::write(fd_.get(), data, size) != static_cast<ssize_t>(size))
        throw Failure(std::string("cannot write the function's ") + what + " to ep0");
}

bool FunctionFsEp0::readEvent(usb_functionfs_event& event)
{
    ssize_t got = 0;
    do
        got = ::read(fd_.get(), &event, sizeof event);
    while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EIDRM)
        return false;
    if (got != static_cast<ssize_t>(sizeof event))
        throw Failure("cannot read an event from ep0");
    return true;
}

ControlRequest FunctionFsEp0::RequestOf(const usb_functionfs_event& event)
{
    ControlRequest request;
    request.requestType = event.u.setup.bRequestType;
    request.request = event.u.setup.bRequest;
    request.value = le16toh(event.u.setup.wValue);
    request.index = le16toh(event.u.setup.wIndex);
    request.length = le16toh(event.u.setup.wLength);
    return request;
}

std::vector<std::uint8_t> FunctionFsEp0::receive(const ControlRequest& request)
{
    std::vector<std::uint8_t> data(request.length);
    const ssize_t got = ::read(fd_.get(), data.data(), data.size());
    if (got < 0)
        throw Failure("cannot receive the data of a control request");
    data.resize(static_cast<std::size_t>(got));
    return data;
}

void FunctionFsEp0::send(const std::vector<std::uint8_t>& data)
{
    if (::write(fd_.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        throw Failure("cannot answer a control request");
}

void FunctionFsEp0::stall(const ControlRequest& request)
{
    // FunctionFS stalls a request pending when the function goes against its direction: a read
    // for an IN request, a write for an OUT one. It answers EL2HLT for the stall it made.
    const ssize_t result = request.in() ? ::read(fd_.get(), nullptr, 0) : ::write(fd_.get(), nullptr, 0);
    if (result < 0 && errno != EL2HLT)
        throw Failure("cannot stall a control request");
}
