/*
 * Routes each bus message for the MCU to an active boot loader, to the AP1302 behind the window,
 * or to the RegisterChip map. The map's registerRead() and registerWritten() hooks add scripted
 * reads, refused and kept registers, the product check, the reset bits and the profile checksum. A
 * followed switch file is polled before every message, so a mode change applies to that same
 * message. modeMutex_ guards the loader, switch and check; scriptMutex_ guards scripts and
 * refusals; sentMutex_ guards the write log. None of the three is held while calling into the
 * loader or the AP1302.
 */
#include "harness/MakerMcuModel.h"

#include "harness/DeviceError.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kvtest {

namespace {

constexpr std::uint8_t kWindowFirstByte = 0xF0;
constexpr std::size_t kWindowAddressBytes = 4;
constexpr std::uint32_t kProfileSummed = 78;  // bytes of the profile image the checksum adds up
constexpr std::uint8_t kResetTimestampBit = 0x01;
constexpr std::uint8_t kResetFrameCountBit = 0x02;
constexpr std::uint32_t kTimestampBytes = 8;
// The version-3 boot-data header: its size, its version byte and where the versions lie in it.
constexpr std::uint32_t kHeaderSize = 125;
constexpr std::uint8_t kHeaderVersion3 = 3;
constexpr std::uint32_t kHeaderMakerVersion = 103;
constexpr std::uint32_t kHeaderVendorVersion = 105;
constexpr std::uint32_t kHeaderCustomNumber = 107;
constexpr std::uint32_t kVersionBytes = 4;

}  // namespace

MakerMcuModel::MakerMcuModel(std::shared_ptr<I2cChip> ap1302) : RegisterChip(2), ap1302_(std::move(ap1302)) {}

std::shared_ptr<BootLoaderChip> MakerMcuModel::loaderOnBus(bool& nak) const
{
    std::shared_ptr<BootLoaderChip> loader;
    bool atOwnAddress = true;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        loader = loader_;
        atOwnAddress = loaderAtOwnAddress_;
    }
    nak = false;
    // With no loader, or one that is not active, the MCU answers itself and nak stays false.
    if (!loader || !loader->active())
        return nullptr;
    // An active loader at an address of its own leaves the MCU silent, and the caller turns nak
    // into EREMOTEIO.
    nak = !atOwnAddress;
    return atOwnAddress ? loader : nullptr;
}

void MakerMcuModel::followSwitchFile()
{
    std::shared_ptr<BootModeSwitchFile> file;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        file = switchFile_;
    }
    if (!file)
        return;
    // Only a mode that poll() returns is applied; otherwise the mode stays as it is.
    if (const auto mode = file->poll())
        setBootLoaderMode(*mode);
}

void MakerMcuModel::followSwitch(std::shared_ptr<BootModeSwitchFile> file)
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    switchFile_ = std::move(file);
}

void MakerMcuModel::write(const Bytes& data)
{
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        // The message is logged before any routing or refusal, so refused and loader-bound
        // messages appear too.
        sent_.push_back(data);
    }
    followSwitchFile();
    bool nak = false;
    if (auto loader = loaderOnBus(nak))
        return loader->write(data);
    if (nak)
        throw DeviceError(EREMOTEIO, "MCU: in boot-loader mode");
    const bool window = !data.empty() && data[0] == kWindowFirstByte;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        // Any message outside the window ends forwarding, so the next read returns to the register
        // map; a window write sets forwarding again at the end.
        forwarding_ = false;
    }
    if (!window) {
        if (data.size() > 2) {
            std::lock_guard<std::mutex> lock(scriptMutex_);
            // Only messages carrying data are checked, keyed by the register address in the first
            // two bytes: 30 06 01 is refused when 0x3006 is refused, while 30 06 alone just moves
            // the pointer.
            if (refusedWrites_.count((std::uint32_t{data[0]} << 8) | data[1]) != 0)
                throw DeviceError(EREMOTEIO, "MCU: writes to this register are refused by the test");
        }
        RegisterChip::write(data);
        return;
    }
    // F0 00 12 34 reaches AP1302 register 0x1234, while F0 01 12 34 and F0 00 12 are not
    // acknowledged.
    if (data.size() < kWindowAddressBytes || data[1] != 0x00)
        throw DeviceError(EREMOTEIO, "MCU: the AP1302 window takes a 4-byte address 0xF000xxxx");
    if (!ap1302_)
        throw DeviceError(EREMOTEIO, "MCU: no AP1302 behind the window");
    // The first two address bytes are dropped, so the AP1302 gets its own 16-bit address and any
    // values.
    ap1302_->write(Bytes(data.begin() + 2, data.end()));
    std::lock_guard<std::mutex> lock(modeMutex_);
    // This is set only after the AP1302 took the write, so a refused window write leaves reads on
    // the register map.
    forwarding_ = true;
}

std::vector<Bytes> MakerMcuModel::messagesWritten() const
{
    std::lock_guard<std::mutex> lock(sentMutex_);
    return sent_;
}

void MakerMcuModel::clearMessagesWritten()
{
    std::lock_guard<std::mutex> lock(sentMutex_);
    sent_.clear();
}

Bytes MakerMcuModel::read(std::size_t length)
{
    followSwitchFile();
    bool nak = false;
    if (auto loader = loaderOnBus(nak))
        return loader->read(length);
    if (nak)
        throw DeviceError(EREMOTEIO, "MCU: in boot-loader mode");
    bool forwarding = false;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        forwarding = forwarding_;
    }
    if (forwarding)
        return ap1302_->read(length);
    // The register pointer is read before the script lock: the chip's own lock is taken first
    // everywhere else (registerRead() takes the script lock under it).
    const std::uint32_t address = pointer();
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        // The check is keyed by the pointer where the read starts; a read starting earlier that
        // runs across the address is answered.
        if (refusedReads_.count(address) != 0)
            throw DeviceError(EREMOTEIO, "MCU: reads of this register are refused by the test");
    }
    return RegisterChip::read(length);
}

void MakerMcuModel::stop()
{
    // forwarding_ is left as it is, so a read in a later transfer still goes through the window.
    if (ap1302_)
        ap1302_->stop();
}

void MakerMcuModel::setWord(std::uint32_t address, std::uint16_t value)
{
    set(address, Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

std::uint16_t MakerMcuModel::word(std::uint32_t address) const
{
    const Bytes bytes = get(address, 2);
    // Registers holding 0x12 then 0x34 read as 0x1234.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void MakerMcuModel::setFirmwareVersion(const std::array<std::uint8_t, 4>& version)
{
    set(kFirmwareVersion, Bytes(version.begin(), version.end()));
}

void MakerMcuModel::setCheckState(std::uint8_t state, std::uint8_t setup)
{
    set(kCheckState, Bytes{state, setup});
}

void MakerMcuModel::setSensorChipId(std::uint16_t id) { setWord(kSensorChipId, id); }
void MakerMcuModel::setSensorCustomId(std::uint16_t id) { setWord(kSensorCustomId, id); }
// The type goes in the second byte of the word; the first byte is left untouched.
void MakerMcuModel::setMcuType(std::uint8_t type) { set(kMcuType + 1, type); }

void MakerMcuModel::setSensorFormat(std::uint16_t width, std::uint16_t height, std::uint8_t pixelFormat)
{
    setWord(kWidth, width);
    setWord(kHeight, height);
    // The pixel format is widened to a word, so 0x3104 reads 00 and 0x3105 reads the format.
    setWord(kPixelFormat, pixelFormat);
}

void MakerMcuModel::setThroughput(std::uint16_t throughput) { setWord(kThroughput, throughput); }

void MakerMcuModel::setCurrentExposure(std::uint32_t exposure)
{
    // 0x00012345 stores 00 01 at 0x312A and 23 45 at 0x312C.
    setWord(kCurrentExposure, static_cast<std::uint16_t>(exposure >> 16));
    setWord(kCurrentExposure + 2, static_cast<std::uint16_t>(exposure));
}

void MakerMcuModel::setCurrentGain(std::uint8_t gain) { set(kCurrentGain + 1, gain); }
void MakerMcuModel::setWorkMode(bool working) { set(kWorkMode, static_cast<std::uint8_t>(working ? 1 : 0)); }
void MakerMcuModel::setBootDataHeader(const Bytes& header) { set(kBootDataHeader, header); }

void MakerMcuModel::setCheckPolls(int polls)
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    // This takes effect when the next check starts; 0 or a negative count means the check never
    // ends.
    checkPolls_ = polls;
}

void MakerMcuModel::attachBootLoader(std::shared_ptr<BootLoaderChip> loader, bool atOwnAddress)
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    loader_ = std::move(loader);
    loaderAtOwnAddress_ = atOwnAddress;
}

void MakerMcuModel::setBootLoaderMode(std::uint8_t mode)
{
    std::shared_ptr<BootLoaderChip> loader;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        // Every request is recorded, repeats included; any mode other than 1 deactivates the
        // loader.
        modeRequests_.push_back(mode);
        switch_ = mode;
        loader = loader_;
    }
    if (loader)
        loader->setActive(mode == 1);
}

std::uint8_t MakerMcuModel::bootLoaderMode() const
{
    // The board's switch, as the last request left it: a loader that started the application by
    // itself does not turn the switch back.
    std::lock_guard<std::mutex> lock(modeMutex_);
    return switch_;
}

void MakerMcuModel::powerCycle()
{
    std::shared_ptr<BootLoaderChip> loader;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        // The check and the window are cut off; the loader's activity then depends on the flash
        // alone, whatever the switch was.
        switch_ = 0;
        forwarding_ = false;
        checking_ = false;
        loader = loader_;
    }
    if (loader)
        loader->setActive(!loader->holdsApplication());
}

void MakerMcuModel::runFromFlash()
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    fromFlash_ = true;
}

void MakerMcuModel::setBootDataAddress(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    bootDataAddress_ = address;
}

bool MakerMcuModel::runsFromFlash() const
{
    std::shared_ptr<BootLoaderChip> loader;
    bool fromFlash = false;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        loader = loader_;
        fromFlash = fromFlash_;
    }
    // All three must hold: a loader to read from, runFromFlash() called, and the loader not
    // holding the bus.
    return loader && fromFlash && !loader->active();
}

std::uint8_t MakerMcuModel::applicationByte(const BootLoaderChip& loader, std::uint32_t address) const
{
    std::uint32_t base = 0;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        base = bootDataAddress_;
    }
    // The full header is read even for a version byte; near the end of the flash it comes back
    // clipped.
    const Bytes header = loader.flash(base, kHeaderSize);
    if (address >= kBootDataHeader)
        return address - kBootDataHeader < header.size() ? header[address - kBootDataHeader] : 0xFF;
    // A short or non-version-3 header means no application, so every version byte reads 0.
    if (header.size() < kHeaderSize || header[0] != kHeaderVersion3)
        return 0;
    // The version is the maker version's two bytes, then one byte each from offsets 105 and 107;
    // the caller only passes 0x3000 to 0x3003.
    const std::uint8_t version[kVersionBytes] = {header[kHeaderMakerVersion], header[kHeaderMakerVersion + 1],
                                                 header[kHeaderVendorVersion], header[kHeaderCustomNumber]};
    return version[address - kFirmwareVersion];
}

std::vector<std::uint8_t> MakerMcuModel::modeRequests() const
{
    std::lock_guard<std::mutex> lock(modeMutex_);
    return modeRequests_;
}

void MakerMcuModel::setTimestamp(std::int32_t seconds, std::uint32_t fraction)
{
    // Seconds are stored as two's complement, so -1 reads FF FF FF FF.
    setLong(kTimestamp, static_cast<std::uint32_t>(seconds));
    setLong(kTimestamp + 4, fraction);
}

void MakerMcuModel::setFrameCount(std::uint8_t count) { set(kFrameCount, count); }

void MakerMcuModel::takeOspFlag(std::uint8_t flag)
{
    set(kOspFlag, flag);
    // The flag is copied into the profile image as a bus write of the flag register would do.
    storeProfileFlag(flag);
}

void MakerMcuModel::storeProfileFlag(std::uint8_t flag)
{
    store(kOspProfile, flag);
    // The 78 bytes from 0x4100 are summed, flag included, and the low 16 bits are stored
    // little-endian at 0x414E and 0x414F: flag 0x01 with the other bytes zero stores 01 00.
    std::uint32_t sum = 0;
    for (std::uint32_t offset = 0; offset < kProfileSummed; ++offset)
        sum += stored(kOspProfile + offset);
    store(kOspProfile + kProfileSummed, static_cast<std::uint8_t>(sum));
    store(kOspProfile + kProfileSummed + 1, static_cast<std::uint8_t>(sum >> 8));
}

void MakerMcuModel::runResets(std::uint8_t bits)
{
    // Reset byte 0x03 zeroes all eight timestamp bytes and the counter; 0x07 does the same and
    // leaves 0x04 stored.
    if ((bits & kResetTimestampBit) != 0) {
        for (std::uint32_t offset = 0; offset < kTimestampBytes; ++offset)
            store(kTimestamp + offset, 0);
    }
    if ((bits & kResetFrameCountBit) != 0)
        store(kFrameCount, 0);
    store(kReset, static_cast<std::uint8_t>(bits & ~(kResetTimestampBit | kResetFrameCountBit)));
}

void MakerMcuModel::setLong(std::uint32_t address, std::uint32_t value)
{
    set(address, Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

void MakerMcuModel::setImuAxes(std::uint32_t address, const std::array<std::uint32_t, 3>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        setLong(address + 4 * static_cast<std::uint32_t>(i), words[i]);
}

void MakerMcuModel::scriptReads(std::uint32_t address, const Bytes& values)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    // Replaces any earlier script for the address and restarts its read count.
    scripts_[address] = Script{values, 0};
}

std::size_t MakerMcuModel::scriptedReads(std::uint32_t address) const
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    const auto script = scripts_.find(address);
    // Every scripted answer is counted, including those past the end of the script.
    return script == scripts_.end() ? 0 : script->second.reads;
}

void MakerMcuModel::refuseReadsAt(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    refusedReads_.insert(address);
}

std::uint8_t MakerMcuModel::registerRead(std::uint32_t address)
{
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        const auto found = scripts_.find(address);
        // An empty script falls through to the normal register value.
        if (found != scripts_.end() && !found->second.values.empty()) {
            Script& script = found->second;
            // For the script {5, 6}, reads answer 5, 6, 6, and so on, while the count keeps
            // growing.
            const std::size_t index = std::min(script.reads, script.values.size() - 1);
            ++script.reads;
            return script.values[index];
        }
    }
    std::shared_ptr<BootLoaderChip> loader;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        loader = loader_;
        // Only reads of the check-state byte count as polls. With 3 polls, the third read clears
        // both bytes before the value is fetched below, so it reads 00. A pollsLeft_ of -1 moves
        // away from 0 and never ends the check.
        if (address == kCheckState && checking_ && --pollsLeft_ == 0) {
            checking_ = false;
            store(kCheckState, 0);
            store(kCheckState + 1, 0);
        }
    }
    const bool application = (address >= kFirmwareVersion && address < kFirmwareVersion + kVersionBytes) ||
                             (address >= kBootDataHeader && address < kBootDataHeader + kHeaderSize);
    // Flash-backed version and header bytes take precedence over the intrinsics and the stored
    // registers.
    if (application && runsFromFlash())
        return applicationByte(*loader, address);
    if (loader && address >= kIntrinsics && address < kIntrinsics + kIntrinsicsLength) {
        // Register 0x4800 + n reads calibration byte n; a cell beyond the end of the flash reads
        // 0xFF.
        const Bytes cell = loader->flash(loader->calibrationAddress() + (address - kIntrinsics), 1);
        return cell.empty() ? 0xFF : cell[0];
    }
    return RegisterChip::registerRead(address);
}

void MakerMcuModel::refuseWritesAt(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    refusedWrites_.insert(address);
}

void MakerMcuModel::keepValueAt(std::uint32_t address)
{
    // The value is taken now, and each later bus write puts it back.
    const std::uint8_t value = get(address);
    std::lock_guard<std::mutex> lock(scriptMutex_);
    keptValues_[address] = value;
}

void MakerMcuModel::refuseReadsAfterWriteAt(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(scriptMutex_);
    refusedReadsAfterWrite_.insert(address);
}

void MakerMcuModel::registerWritten(std::uint32_t address, std::uint8_t value)
{
    {
        std::lock_guard<std::mutex> lock(scriptMutex_);
        const auto kept = keptValues_.find(address);
        if (kept != keptValues_.end())
            store(address, kept->second);
        // The first write arms the refusal for good; nothing shown removes the address again.
        if (refusedReadsAfterWrite_.count(address) != 0)
            refusedReads_.insert(address);
    }
    if (address == kOspFlag)
        storeProfileFlag(value);
    if (address == kReset)
        runResets(value);
    // Only check setup byte 0x3007 written as 1 starts the check; writing it during a running
    // check restarts the poll count.
    if (address != kCheckState + 1 || value != 1)
        return;
    std::lock_guard<std::mutex> lock(modeMutex_);
    checking_ = true;
    // -1 stands for 0 or negative polls, which the decrement never brings to 0.
    pollsLeft_ = checkPolls_ > 0 ? checkPolls_ : -1;
}

}  // namespace kvtest
