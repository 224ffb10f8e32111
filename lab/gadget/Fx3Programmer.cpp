/*
 * Plays a device that answers vendor control requests on eight erased 64 KiB EEPROM buffers.
 * takes() gates every request: it checks type, length, select and range, and keeps a fault text
 * when it stalls a known request. received() and reply() do not check again, so they must only see
 * requests takes() accepted. holdsImage() lays the buffers end to end and compares them with the
 * expected image.
 */
#include "Fx3Programmer.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kIdentity = 0xB0;
constexpr std::uint8_t kReboot = 0xB1;
constexpr std::uint8_t kEepromWrite = 0xBA;
constexpr std::uint8_t kEepromRead = 0xBB;
constexpr std::uint16_t kLargestTransfer = 2048;
constexpr std::size_t kIdentitySize = 8;

}  // namespace

// Each device starts as 65536 bytes of 0xFF, the erased state that holdsImage() later compares
// against.
Fx3Programmer::Fx3Programmer(std::vector<std::uint8_t> image) : image_(std::move(image))
{
    for (auto& device : eeproms_)
        device.assign(kDeviceSize, 0xFF);
}

bool Fx3Programmer::takes(const ControlRequest& request)
{
    switch (request.request) {
    case kIdentity:
        return request.requestType == kVendorIn && request.length == kIdentitySize
                   ? true
                   : refuse("identity request of type " + std::to_string(request.requestType) + ", " +
                            std::to_string(request.length) + " bytes");
    case kReboot:
        return request.requestType == kVendorOut && request.length == 1
                   ? true
                   : refuse("reboot request of type " + std::to_string(request.requestType) + ", " +
                            std::to_string(request.length) + " bytes");
    case kEepromWrite: return takesEeprom(request, kVendorOut);
    case kEepromRead: return takesEeprom(request, kVendorIn);
    // An unknown request number stalls without a fault; only a known request with the wrong type
    // or length is logged.
    default: return false;
    }
}

bool Fx3Programmer::takesEeprom(const ControlRequest& request, std::uint8_t type)
{
    const std::string what = std::string(type == kVendorOut ? "EEPROM write" : "EEPROM read") + " of " +
                             std::to_string(request.length) + " bytes at " + std::to_string(request.index) +
                             " of device " + std::to_string(request.value);
    if (request.requestType != type)
        return refuse(what + " with request type " + std::to_string(request.requestType));
    // The end is summed as std::size_t, so index 65000 with length 1024 ends at 66024, past 65536,
    // and is refused.
    if (request.value >= kDevices || request.length == 0 || request.length > kLargestTransfer ||
        request.index + std::size_t{request.length} > kDeviceSize)
        return refuse(what);
    return true;
}

void Fx3Programmer::received(const ControlRequest& request, const std::vector<std::uint8_t>& data)
{
    // A reboot's single data byte is not looked at; the reboot is only counted.
    if (request.request == kReboot) {
        ++reboots_;
        return;
    }
    // takesEeprom() has already bounded the select and the offset.
    std::copy(data.begin(), data.end(), eeproms_[request.value].begin() + request.index);
    written_ += data.size();
}

std::vector<std::uint8_t> Fx3Programmer::reply(const ControlRequest& request) const
{
    if (request.request == kIdentity)
        return {'F', 'X', '3', 'P', 'R', 'O', 'G', 0};
    // reads_ is mutable so that this const method can count EEPROM reads.
    ++reads_;
    const auto from = eeproms_[request.value].begin() + request.index;
    return std::vector<std::uint8_t>(from, from + request.length);
}

bool Fx3Programmer::holdsImage() const
{
    std::vector<std::uint8_t> all;
    for (const auto& device : eeproms_)
        all.insert(all.end(), device.begin(), device.end());
    // An image longer than all 512 KiB never matches, and bytes past the image's end are not
    // compared. An empty image always counts as held.
    return image_.size() <= all.size() && std::equal(image_.begin(), image_.end(), all.begin());
}

bool Fx3Programmer::refuse(const std::string& fault)
{
    faults_.push_back(fault);
    return false;
}
