/*
 * Plays the FX3 boot loader's side of control requests and checks the download against the boot
 * image. takes() accepts or stalls from the setup fields alone; a taken RAM write's data reaches
 * received(), which stores it in ram_, adds it to the word sum and lets judgeWrite() place it in
 * the image by section_ and offset_. A RAM request without data is the jump, after which started_
 * changes the rules. Faults are recorded, never thrown.
 */
#include "Fx3BootLoader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kRamRequest = 0xA0;
constexpr std::uint8_t kRebootRequest = 0xB1;
constexpr std::uint16_t kLargestWrite = 2048;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::uint8_t kDeviceDescriptorType = 1;
// Faults kept: past the first few a broken download only repeats itself.
constexpr std::size_t kFaultsKept = 20;

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Sums little-endian 32-bit words, wrapping mod 2^32; bytes 01 00 00 00 02 00 00 00 give 3.
std::uint32_t SumOfWords(const std::vector<std::uint8_t>& data)
{
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4)
        sum += static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
               static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
    return sum;
}

}  // namespace

Fx3BootLoader::Fx3BootLoader(BootImage image) : image_(std::move(image)) {}

bool Fx3BootLoader::takes(const ControlRequest& request)
{
    // After the jump only a vendor OUT 0xB1 with one data byte is taken; a RAM request is also
    // recorded as a fault.
    if (started_) {
        if (request.request == kRamRequest)
            fault("RAM request after the jump to " + Hex(entry_));
        return request.requestType == kVendorOut && request.request == kRebootRequest && request.length == 1
                   ? true
                   : stall();
    }
    if (request.request != kRamRequest)
        return stall();
    return takesRamRequest(request);
}

bool Fx3BootLoader::takesRamRequest(const ControlRequest& request)
{
    // wIndex holds address bits 16-31: index 0x4000 with value 0x0000 gives 0x40000000.
    const std::uint32_t address = static_cast<std::uint32_t>(request.index) << 16 | request.value;
    if (request.requestType != kVendorOut) {
        fault("RAM request with request type " + std::to_string(request.requestType));
        return stall();
    }
    // No data: the jump, judged here; received() skips it.
    if (request.length == 0) {
        jump(address);
        return true;
    }
    // 6 bytes, 4100 bytes, or 4 bytes at 0x40000002 are faulted and stalled, and never reach
    // received().
    if (request.length > kLargestWrite || request.length % 4 != 0 || address % 4 != 0) {
        fault("RAM write of " + std::to_string(request.length) + " bytes at " + Hex(address));
        return stall();
    }
    return true;
}

void Fx3BootLoader::received(const ControlRequest& request, const std::vector<std::uint8_t>& data)
{
    if (request.request == kRebootRequest) {
        ++reboots_;
        return;
    }
    if (request.length == 0)  // the jump, taken already
        return;
    const std::uint32_t address = static_cast<std::uint32_t>(request.index) << 16 | request.value;
    // Counted and summed whether in step or not, so jump() can still judge size and checksum.
    ++ramWrites_;
    ramBytes_ += data.size();
    sum_ += SumOfWords(data);
    for (std::size_t i = 0; i < data.size(); ++i)
        ram_[address + static_cast<std::uint32_t>(i)] = data[i];
    judgeWrite(address, data);
}

bool Fx3BootLoader::nextSection()
{
    // Moves past finished and empty sections: an 8-byte section at offset_ 8 yields the next
    // section at offset_ 0.
    while (section_ < image_.sections().size() && offset_ == image_.sections()[section_].bytes.size()) {
        ++section_;
        offset_ = 0;
    }
    return section_ < image_.sections().size();
}

void Fx3BootLoader::judgeWrite(std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    // After the first write out of step the rest cannot be placed in the image: only the count of
    // bytes and the checksum still judge them.
    if (!inStep_)
        return;
    if (!nextSection()) {
        inStep_ = false;
        return fault(std::to_string(data.size()) + " bytes at " + Hex(address) + " after the whole image");
    }
    const BootImage::Section& section = image_.sections()[section_];
    const std::uint32_t expected = section.address + static_cast<std::uint32_t>(offset_);
    // A write must begin at the image's next byte and stay within the current section, so one
    // spanning two sections is out of step even if its bytes match.
    if (address != expected || data.size() > section.bytes.size() - offset_) {
        inStep_ = false;
        return fault(std::to_string(data.size()) + " bytes at " + Hex(address) + " where the image's next " +
                     std::to_string(section.bytes.size() - offset_) + " bytes go to " + Hex(expected));
    }
    const auto from = section.bytes.begin() + static_cast<std::ptrdiff_t>(offset_);
    const auto differs = std::mismatch(data.begin(), data.end(), from);
    // Only the first differing byte is reported, and offset_ still advances so later writes stay
    // placed.
    if (differs.first != data.end()) {
        const auto at = static_cast<std::uint32_t>(differs.first - data.begin());
        fault("byte at " + Hex(address + at) + " is " + std::to_string(*differs.first) + ", the image has " +
              std::to_string(*differs.second));
    }
    offset_ += data.size();
}

void Fx3BootLoader::jump(std::uint32_t address)
{
    if (ramBytes_ != image_.size() || (inStep_ && nextSection()))
        fault("jump after " + std::to_string(ramBytes_) + " bytes written, the image has " +
              std::to_string(image_.size()));
    if (address != image_.entry())
        fault("jump to " + Hex(address) + ", the image's entry point is " + Hex(image_.entry()));
    if (sum_ != image_.checksum())
        fault("the data words sum to " + Hex(sum_) + ", the image's checksum is " + Hex(image_.checksum()));
    // Taken even with faults; takes() now follows the firmware's rules.
    started_ = true;
    entry_ = address;
}

std::optional<Fx3BootLoader::Identity> Fx3BootLoader::startedIdentity() const
{
    std::vector<std::uint8_t> descriptor;
    // Bytes never written read as 0, so a missing descriptor fails the length check.
    for (std::uint32_t i = 0; i < kDeviceDescriptorSize; ++i) {
        const auto found = ram_.find(entry_ + i);
        descriptor.push_back(found == ram_.end() ? 0 : found->second);
    }
    if (descriptor[0] != kDeviceDescriptorSize || descriptor[1] != kDeviceDescriptorType)
        return std::nullopt;
    // Little-endian fields at offsets 8, 10 and 12: bytes b4 04 at 8 give vendor 0x04b4.
    const auto word = [&descriptor](std::size_t at) {
        return static_cast<std::uint16_t>(descriptor[at] | descriptor[at + 1] << 8);
    };
    return Identity{word(8), word(10), word(12)};
}

void Fx3BootLoader::fault(const std::string& text)
{
    if (faults_.size() < kFaultsKept)
        faults_.push_back(text);
}

bool Fx3BootLoader::stall()
{
    // Every refusal passes here: it counts the stall and returns false for takes() to pass on.
    ++stalls_;
    return false;
}
