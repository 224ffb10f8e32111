/*
 * Simulates the FX3 boot loader in two modes switched by started_: before the jump it takes only
 * RAM requests, and after it only the reboot request. The test reads state through getters that
 * take the model's lock, and bootedFrom() lets a test enter the started mode without a host.
 */
#include "harness/Fx3BootLoaderModel.h"

#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kRamRequest = 0xA0;
constexpr std::uint8_t kRebootRequest = 0xB1;
// The boot loader's RAM requests carry at most 2048 bytes.
constexpr std::size_t kMaxWrite = 2048;

}  // namespace

Fx3BootLoaderModel::Fx3BootLoaderModel() : Fx3BootLoaderModel("Cypress", "FX3 BootLoader") {}

Fx3BootLoaderModel::Fx3BootLoaderModel(std::string manufacturer, std::string product)
    : UsbFsModel(std::move(manufacturer), std::move(product), "0000000004BE")
{
}

int Fx3BootLoaderModel::controlRequest(const Setup& setup, Bytes& data)
{
    if (started_) {
        if (setup.requestType != 0x40 || setup.request != kRebootRequest || setup.length != 1)
            return -EPIPE;
        ++reboots_;
        return 0;
    }
    if (setup.request != kRamRequest)
        return -EPIPE;
    if (setup.requestType != 0x40)
        return violation("boot loader RAM request with request type " + std::to_string(setup.requestType));
    // Address 0x40000000, for instance, arrives as wIndex 0x4000 and wValue 0.
    const std::uint32_t address = static_cast<std::uint32_t>(setup.index) << 16 | setup.value;
    // A zero-length RAM request is the jump: it records the entry and runs the start action with
    // the RAM gathered so far.
    if (setup.length == 0) {
        started_ = true;
        entry_ = address;
        if (onStart_)
            onStart_(address, ram_);
        return 0;
    }
    // Writes must be whole aligned words, so 6 bytes, or any address ending in 2, is a violation.
    if (setup.length > kMaxWrite || setup.length % 4 != 0 || address % 4 != 0)
        return violation("RAM write of " + std::to_string(setup.length) + " bytes at " + std::to_string(address));
    // Each received byte becomes its own map entry, so a later write to the same address
    // overwrites an earlier one.
    for (std::size_t i = 0; i < data.size(); ++i)
        ram_[address + static_cast<std::uint32_t>(i)] = data[i];
    return 0;
}

void Fx3BootLoaderModel::bootedFrom(const Memory& ram, std::uint32_t entry)
{
    auto lock = lockState();
    ram_ = ram;
    entry_ = entry;
    started_ = true;
}

void Fx3BootLoaderModel::onStart(StartAction action)
{
    auto lock = lockState();
    onStart_ = std::move(action);
}

Fx3BootLoaderModel::Memory Fx3BootLoaderModel::ram() const
{
    auto lock = lockState();
    return ram_;
}

Bytes Fx3BootLoaderModel::ramAt(std::uint32_t address, std::size_t length) const
{
    auto lock = lockState();
    Bytes bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        auto found = ram_.find(address + static_cast<std::uint32_t>(i));
        if (found != ram_.end())
            bytes[i] = found->second;
    }
    return bytes;
}

bool Fx3BootLoaderModel::started() const
{
    auto lock = lockState();
    return started_;
}

std::uint32_t Fx3BootLoaderModel::entry() const
{
    auto lock = lockState();
    return entry_;
}

}  // namespace kvtest

namespace kvtest {

// Counts the reboot requests that the started firmware accepted.
int Fx3BootLoaderModel::reboots() const
{
    auto lock = lockState();
    return reboots_;
}

}  // namespace kvtest
