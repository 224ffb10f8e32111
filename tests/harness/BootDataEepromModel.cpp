/*
 * Models the two-address boot-data EEPROM. Each Half chip forwards its I2C messages to
 * writeMessage or readMessage of the shared model. That model keeps one read pointer for both
 * addresses over a 128 KiB cell array, all under one mutex. Writes store cells, reapply stuck
 * cells and are logged in writes_, while reads wrap inside their own 64 KiB bank. fill, memory,
 * setStuckCell and writes act on the cells directly for the test side, without the protocol
 * checks.
 */
#include "harness/BootDataEepromModel.h"

#include "harness/DeviceError.h"
#include "harness/HarnessFault.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerXuModel.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kvtest {

namespace {

constexpr std::size_t kOffsetBytes = 2;

}  // namespace

// One of the two I2C addresses of the memory.
class BootDataEepromModel::Half : public I2cChip {
public:
    // Holding the model by shared_ptr keeps it alive for as long as any bus keeps a plugged half.
    Half(std::shared_ptr<BootDataEepromModel> memory, unsigned index) : memory_(std::move(memory)), index_(index) {}

    void write(const Bytes& data) override { memory_->writeMessage(index_, data); }
    Bytes read(std::size_t length) override { return memory_->readMessage(index_, length); }

private:
    std::shared_ptr<BootDataEepromModel> memory_;
    unsigned index_;
};

BootDataEepromModel::BootDataEepromModel() : cells_(kSize, 0xFF) {}

std::shared_ptr<I2cChip> BootDataEepromModel::half(unsigned index)
{
    // shared_from_this needs the model to be owned by a shared_ptr already; any index other than 0
    // selects the upper half.
    return std::make_shared<Half>(shared_from_this(), index == 0 ? 0 : 1);
}

void BootDataEepromModel::plugInto(I2cBusModel& bus)
{
    bus.plug(kLowerAddress, half(0));
    bus.plug(kUpperAddress, half(1));
}

void BootDataEepromModel::plugInto(MakerXuModel& tunnel)
{
    tunnel.plug(kLowerAddress, half(0));
    tunnel.plug(kUpperAddress, half(1));
}

void BootDataEepromModel::writeMessage(unsigned half, const Bytes& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (data.size() < kOffsetBytes) {
        HarnessFault() << "EEPROM: a message of " << data.size() << " bytes carries no 2-byte offset";
        throw DeviceError(EREMOTEIO, "EEPROM: no offset");
    }
    // The bank base plus the 16-bit big-endian offset: offset bytes 0x12 0x34 sent to 0x55 give
    // 0x10000 + 0x1234 = 0x11234, which is always below kSize.
    const std::uint32_t address = static_cast<std::uint32_t>(half * kHalfSize) + ((data[0] << 8) | data[1]);
    const std::size_t length = data.size() - kOffsetBytes;
    // Example: at offset 0x00F0, 16 data bytes end exactly at the page edge (0xF0 + 16 = 256) and
    // pass, while 17 bytes are refused. The check runs before anything changes, so a refused
    // message leaves cells and pointer as they were.
    if (length > kPageSize || (address % kPageSize) + length > kPageSize) {
        HarnessFault() << "EEPROM: a write of " << length << " bytes at 0x" << std::hex << address
                       << " leaves its " << std::dec << kPageSize << "-byte page";
        throw DeviceError(EREMOTEIO, "EEPROM: page overrun");
    }
    // An offset-only message sets the pointer and returns before anything is logged in writes_.
    pointer_ = address;
    if (length == 0)
        return;
    std::copy(data.begin() + kOffsetBytes, data.end(), cells_.begin() + address);
    // Every stuck cell is reapplied, not only those in the written range, so a cell changed by
    // fill takes its stuck value back here.
    for (const auto& [cell, value] : stuck_)
        cells_[cell] = value;
    // The log keeps the bytes as sent, not as stored, so a test can compare them with memory() to
    // find a stuck cell.
    writes_.push_back({address, Bytes(data.begin() + kOffsetBytes, data.end())});
    // The pointer moves past the data and may cross into the other bank: a full page at 0xFF00
    // leaves it at 0x10000, and past 0x1FFFF it wraps to 0.
    pointer_ = static_cast<std::uint32_t>((address + length) % kSize);
}

Bytes BootDataEepromModel::readMessage(unsigned half, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t bank = static_cast<std::uint32_t>(half * kHalfSize);
    // Only the offset inside a bank counts, so a pointer set through one address serves a read at
    // the other: pointer 0x10010 read at 0x54 starts at offset 0x0010 of the lower bank.
    std::uint32_t offset = pointer_ % kHalfSize;
    Bytes out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(cells_[bank + offset]);
        // Example: 4 bytes read from offset 0xFFFE are 0xFFFE, 0xFFFF, 0x0000 and 0x0001 of the
        // same bank, leaving the pointer at bank + 0x0002.
        offset = static_cast<std::uint32_t>((offset + 1) % kHalfSize);
    }
    pointer_ = bank + offset;
    return out;
}

void BootDataEepromModel::fill(std::uint32_t address, const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Addresses wrap at kSize; fill skips the page checks and stuck cells, and it neither moves
    // the read pointer nor logs a write.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        cells_[(address + i) % kSize] = bytes[i];
}

Bytes BootDataEepromModel::memory(std::uint32_t address, std::size_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(cells_[(address + i) % kSize]);
    return out;
}

void BootDataEepromModel::setStuckCell(std::uint32_t address, std::uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The value is stored at once as well, so memory() shows it before any write arrives.
    stuck_[address % kSize] = value;
    cells_[address % kSize] = value;
}

std::vector<BootDataEepromModel::Write> BootDataEepromModel::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

}  // namespace kvtest
