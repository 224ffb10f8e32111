/*
 * Simulates the FX20 bridge's vendor control protocol over a byte vector of flash and a sparse RAM
 * map. controlRequest() first requires interface 0 to be claimed, then refuses anything but a
 * status read while one is due, then dispatches by request code. Each handler checks the setup
 * fields and then either changes state or reports a violation. The getters take the model's state
 * lock.
 */
#include "harness/Fx20Model.h"

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

constexpr std::uint8_t kFirmwareWrite = 0xA0;
constexpr std::uint8_t kChunk = 0xB2;
constexpr std::uint8_t kChunkStatus = 0xB3;
constexpr std::uint8_t kErase = 0xB4;
constexpr std::uint8_t kEraseStatus = 0xB5;
constexpr std::uint8_t kStart = 0xE0;
constexpr std::size_t kSector = 65536;
constexpr std::size_t kChunkSize = 2048;
constexpr std::size_t kMaxFirmwareWrite = 512;

}  // namespace

Fx20Model::Fx20Model() : UsbFsModel("Cypress", "FX20", "FX20-0001"), flash_(kFlashSize, 0x00) {}

int Fx20Model::controlRequest(const Setup& setup, Bytes& data)
{
    const std::vector<unsigned> claimed = claimedInterfaces();
    if (std::find(claimed.begin(), claimed.end(), 0u) == claimed.end())
        return violation("request without interface 0 claimed");
    // Either pending field at 0 or above means a status read is due; the status handlers then
    // check that the read names the right index.
    const bool statusDue = pendingEraseStatus_ >= 0 || pendingChunkStatus_ >= 0;
    if (statusDue && setup.request != kEraseStatus && setup.request != kChunkStatus)
        return violation("request before the status read of the previous one");
    switch (setup.request) {
    case kErase: return erase(setup);
    case kEraseStatus: return eraseStatus(setup, data);
    case kChunk: return chunk(setup, data);
    case kChunkStatus: return chunkStatus(setup, data);
    case kFirmwareWrite: return firmwareWrite(setup, data);
    case kStart:
        if (setup.requestType != 0x40 || setup.length != 0)
            return violation("start request must be 0x40 without data");
        ++starts_;
        // Each well-formed start is counted, and nothing else changes.
        return 0;
    // Unknown requests stall without being counted as violations.
    default: return -EPIPE;
    }
}

void Fx20Model::interfaceClaimed(unsigned interface)
{
    if (interface != 0)
        return;
    pendingEraseStatus_ = -1;
    pendingChunkStatus_ = -1;
}

void Fx20Model::powerLost()
{
    ram_.clear();
    pendingEraseStatus_ = -1;
    pendingChunkStatus_ = -1;
}

int Fx20Model::erase(const Setup& setup)
{
    // With kFlashSize being 257 sectors of 64 KiB, valid sector indexes run from 0 to 256.
    if (setup.requestType != 0x40 || setup.value != 0 || setup.length != 0 ||
        (setup.index + 1u) * kSector > flash_.size())
        return violation("erase request of sector " + std::to_string(setup.index));
    std::fill(flash_.begin() + setup.index * kSector, flash_.begin() + (setup.index + 1u) * kSector, 0xFF);
    // erased_ keeps every sector that was ever erased. chunk() also checks that the bytes are
    // still 0xFF, so a second chunk on the same place is refused until the sector is erased again.
    erased_.insert(setup.index);
    pendingEraseStatus_ = setup.index;
    return 0;
}

int Fx20Model::eraseStatus(const Setup& setup, Bytes& data)
{
    // The status read must name the sector of the pending erase: an erase of sector 3 followed by
    // a status read of sector 4 is a violation.
    if (setup.requestType != 0xC0 || setup.value != 1 || setup.length != 1 || pendingEraseStatus_ != setup.index)
        return violation("erase status read of sector " + std::to_string(setup.index));
    pendingEraseStatus_ = -1;
    data = {0};
    return 0;
}

int Fx20Model::chunk(const Setup& setup, const Bytes& data)
{
    // Chunk 40, for example, starts at byte 81920, which is in sector 1.
    const std::size_t offset = static_cast<std::size_t>(setup.index) * kChunkSize;
    if (setup.requestType != 0x40 || setup.value != 0 || setup.length != kChunkSize || offset + kChunkSize > flash_.size())
        return violation("bitstream chunk " + std::to_string(setup.index));
    if (erased_.count(static_cast<std::uint16_t>(offset / kSector)) == 0 ||
        !std::all_of(flash_.begin() + offset, flash_.begin() + offset + kChunkSize, [](std::uint8_t b) { return b == 0xFF; }))
        return violation("bitstream chunk " + std::to_string(setup.index) + " over memory that is not erased");
    std::copy(data.begin(), data.end(), flash_.begin() + offset);
    pendingChunkStatus_ = setup.index;
    return 0;
}

int Fx20Model::chunkStatus(const Setup& setup, Bytes& data)
{
    if (setup.requestType != 0xC0 || setup.value != 0 || setup.length != kChunkSize || pendingChunkStatus_ != setup.index)
        return violation("chunk status read " + std::to_string(setup.index));
    pendingChunkStatus_ = -1;
    // Answers with 2048 zero bytes, the status length that the checks above require.
    data.assign(kChunkSize, 0);
    return 0;
}

int Fx20Model::firmwareWrite(const Setup& setup, const Bytes& data)
{
    // wIndex gives the high 16 address bits and wValue the low ones, so wIndex 0x1000 with wValue
    // 0x8000 gives kRamBase.
    const std::uint32_t address = static_cast<std::uint32_t>(setup.index) << 16 | setup.value;
    if (setup.requestType != 0x40 || setup.length == 0 || setup.length > kMaxFirmwareWrite || address < kRamBase)
        return violation("firmware write of " + std::to_string(setup.length) + " bytes at " + std::to_string(address));
    // Only the bytes actually carried are stored, one map entry each.
    for (std::size_t i = 0; i < data.size(); ++i)
        ram_[address + static_cast<std::uint32_t>(i)] = data[i];
    return 0;
}

Bytes Fx20Model::flash(std::size_t offset, std::size_t length) const
{
    auto lock = lockState();
    return Bytes(flash_.begin() + offset, flash_.begin() + offset + length);
}

Bytes Fx20Model::firmware(std::size_t length) const
{
    auto lock = lockState();
    Bytes bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        // Addresses that were never written read as 0.
        auto found = ram_.find(kRamBase + static_cast<std::uint32_t>(i));
        if (found != ram_.end())
            bytes[i] = found->second;
    }
    return bytes;
}

std::set<std::uint16_t> Fx20Model::erasedSectors() const
{
    auto lock = lockState();
    return erased_;
}

int Fx20Model::starts() const
{
    auto lock = lockState();
    return starts_;
}

}  // namespace kvtest
