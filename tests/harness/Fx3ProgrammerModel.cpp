/*
 * Simulates the flash programmer firmware that runs from FX3 RAM, over a shared Fx3BootMemory that
 * outlives it. controlRequest() dispatches by request code. It answers identity and reboot itself
 * and sends EEPROM reads and writes to the shared memory by device select. SPI erase, status and
 * page writes go through spiRequest(), which models a busy flash as a countdown of status reads.
 * Test settings such as busy reads and write protection are set under the model's lock.
 */
#include "harness/Fx3ProgrammerModel.h"

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kIdentity = 0xB0;
constexpr std::uint8_t kReboot = 0xB1;
constexpr std::uint8_t kEepromWrite = 0xBA;
constexpr std::uint8_t kEepromRead = 0xBB;
constexpr std::uint8_t kSpiWrite = 0xC2;
constexpr std::uint8_t kSpiEraseStatus = 0xC4;
constexpr std::size_t kMaxChunk = 2048;
constexpr std::size_t kPage = 256;
// The device select is a 3-bit field of the I2C address.
constexpr int kMaxDeviceSelect = 7;

}  // namespace

Fx3ProgrammerModel::Fx3ProgrammerModel(std::shared_ptr<Fx3BootMemory> memory)
    : UsbFsModel("Cypress", "FX3 Flash Programmer", "0000000004BE"), memory_(std::move(memory))
{
}

void Fx3ProgrammerModel::opened(ClientId client)
{
    UsbFsModel::opened(client);
    // A new open starts with the flash idle, so a busy countdown left by an earlier client does
    // not block the next one.
    busyLeft_ = 0;
}

// On a wrong request type this records a violation itself; callers then stall or add their own
// violation.
bool Fx3ProgrammerModel::expectType(const Setup& setup, std::uint8_t type)
{
    if (setup.requestType == type)
        return true;
    violation("request " + std::to_string(setup.request) + " with request type " + std::to_string(setup.requestType));
    return false;
}

int Fx3ProgrammerModel::controlRequest(const Setup& setup, Bytes& data)
{
    switch (setup.request) {
    case kIdentity:
        if (!expectType(setup, 0xC0) || setup.length != 8)
            return violation("identity request must read 8 bytes");
        data = {'F', 'X', '3', 'P', 'R', 'O', 'G', 0};
        return 0;
    case kReboot:
        if (!expectType(setup, 0x40) || setup.length != 1)
            return violation("reboot request must carry one byte");
        ++reboots_;
        return 0;
    case kEepromWrite: return expectType(setup, 0x40) ? eepromWrite(setup, data) : -EPIPE;
    case kEepromRead: return expectType(setup, 0xC0) ? eepromRead(setup, data) : -EPIPE;
    case kSpiWrite:
    // Request 0xC4 is both the erase (host to device) and its status read (device to host);
    // spiRequest() tells them apart by request type.
    case kSpiEraseStatus: return spiRequest(setup, data);
    default: return -EPIPE;
    }
}

int Fx3ProgrammerModel::eepromWrite(const Setup& setup, const Bytes& data)
{
    if (setup.value > kMaxDeviceSelect)
        return violation("EEPROM write to device select " + std::to_string(setup.value));
    // The range must fit within one device: with 65536-byte devices, 2048 bytes at 63488 fit, but
    // at 63489 they do not.
    if (setup.length == 0 || setup.length > kMaxChunk || setup.index + setup.length > memory_->eepromSize())
        return violation("EEPROM write of " + std::to_string(setup.length) + " bytes at " + std::to_string(setup.index));
    // Under write protection an empty write still goes through, so the device is created erased
    // and listed by eepromSelects(), but it gets no new bytes.
    memory_->writeEeprom(setup.value, setup.index, writeProtected_ ? Bytes() : data);
    return 0;
}

int Fx3ProgrammerModel::eepromRead(const Setup& setup, Bytes& data)
{
    if (setup.value > kMaxDeviceSelect)
        return violation("EEPROM read from device select " + std::to_string(setup.value));
    if (setup.length == 0 || setup.length > kMaxChunk || setup.index + setup.length > memory_->eepromSize())
        return violation("EEPROM read of " + std::to_string(setup.length) + " bytes at " + std::to_string(setup.index));
    const Bytes device = memory_->eeprom(setup.value);
    data.assign(device.begin() + setup.index, device.begin() + setup.index + setup.length);
    return 0;
}

int Fx3ProgrammerModel::spiRequest(const Setup& setup, Bytes& data)
{
    if (setup.request == kSpiEraseStatus && setup.requestType == 0xC0) {
        if (setup.value != 0 || setup.length != 1)
            return violation("SPI status must read one byte with wValue 0");
        // Status is 1 while busyLeft_ is above 0, and each read counts it down: with busyReads_ at
        // 2, an erase is followed by reads of 1, 1, then 0.
        data = {static_cast<std::uint8_t>(busyLeft_ > 0 ? 1 : 0)};
        if (busyLeft_ > 0)
            --busyLeft_;
        return 0;
    }
    if (!expectType(setup, 0x40))
        return -EPIPE;
    if (busyLeft_ > 0)
        return violation("SPI request while the flash is busy");
    if (setup.request == kSpiEraseStatus) {
        const std::size_t sector = setup.index;
        if (setup.value != 1 || setup.length != 0 || (sector + 1) * kSectorSize > kSpiSize)
            return violation("SPI erase of sector " + std::to_string(sector));
        memory_->eraseSpiSector(sector);
        erased_.push_back(sector);
        busyLeft_ = busyReads_;
        return 0;
    }
    // SPI writes address 256-byte pages, so wIndex 3 is byte 768.
    const std::size_t offset = static_cast<std::size_t>(setup.index) * kPage;
    if (setup.length == 0 || setup.length > kMaxChunk || offset + setup.length > kSpiSize)
        return violation("SPI write of " + std::to_string(setup.length) + " bytes at page " + std::to_string(setup.index));
    // Write protection stalls only after the checks, so a malformed write is still a violation.
    if (writeProtected_)
        return -EPIPE;
    const Bytes there = memory_->spi(offset, setup.length);
    // Programming lands only on bytes erased to 0xFF, so the factory fill of 0x55 must be erased
    // first.
    if (!std::all_of(there.begin(), there.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return violation("SPI write over memory that is not erased at page " + std::to_string(setup.index));
    memory_->writeSpi(offset, data);
    return 0;
}

void Fx3ProgrammerModel::setEepromSize(std::size_t bytes)
{
    memory_->setEepromSize(bytes);
}

void Fx3ProgrammerModel::setBusyReads(int reads)
{
    auto lock = lockState();
    busyReads_ = reads;
}

void Fx3ProgrammerModel::setWriteProtected(bool on)
{
    auto lock = lockState();
    writeProtected_ = on;
}

Bytes Fx3ProgrammerModel::eeprom(int select) const
{
    return memory_->eeprom(select);
}

std::vector<int> Fx3ProgrammerModel::eepromSelects() const
{
    return memory_->eepromSelects();
}

Bytes Fx3ProgrammerModel::spi(std::size_t offset, std::size_t length) const
{
    return memory_->spi(offset, length);
}

std::vector<std::size_t> Fx3ProgrammerModel::erasedSectors() const
{
    auto lock = lockState();
    return erased_;
}

int Fx3ProgrammerModel::reboots() const
{
    auto lock = lockState();
    return reboots_;
}

}  // namespace kvtest
