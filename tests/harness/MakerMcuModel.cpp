#include "harness/MakerMcuModel.h"

#include "harness/DeviceError.h"

#include <cerrno>
#include <utility>

namespace kvtest {

namespace {

constexpr std::uint8_t kWindowFirstByte = 0xF0;
constexpr std::size_t kWindowAddressBytes = 4;

}  // namespace

MakerMcuModel::MakerMcuModel(std::shared_ptr<I2cChip> ap1302) : RegisterChip(2), ap1302_(std::move(ap1302)) {}

void MakerMcuModel::write(const Bytes& data)
{
    const bool window = !data.empty() && data[0] == kWindowFirstByte;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        forwarding_ = false;
    }
    if (!window) {
        RegisterChip::write(data);
        return;
    }
    if (data.size() < kWindowAddressBytes || data[1] != 0x00)
        throw DeviceError(EREMOTEIO, "MCU: the AP1302 window takes a 4-byte address 0xF000xxxx");
    if (!ap1302_)
        throw DeviceError(EREMOTEIO, "MCU: no AP1302 behind the window");
    ap1302_->write(Bytes(data.begin() + 2, data.end()));
    std::lock_guard<std::mutex> lock(modeMutex_);
    forwarding_ = true;
}

Bytes MakerMcuModel::read(std::size_t length)
{
    bool forwarding = false;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        forwarding = forwarding_;
    }
    if (forwarding)
        return ap1302_->read(length);
    return RegisterChip::read(length);
}

void MakerMcuModel::stop()
{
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
void MakerMcuModel::setMcuType(std::uint8_t type) { set(kMcuType + 1, type); }

void MakerMcuModel::setSensorFormat(std::uint16_t width, std::uint16_t height, std::uint8_t pixelFormat)
{
    setWord(kWidth, width);
    setWord(kHeight, height);
    setWord(kPixelFormat, pixelFormat);
}

void MakerMcuModel::setThroughput(std::uint16_t throughput) { setWord(kThroughput, throughput); }

void MakerMcuModel::setCurrentExposure(std::uint32_t exposure)
{
    setWord(kCurrentExposure, static_cast<std::uint16_t>(exposure >> 16));
    setWord(kCurrentExposure + 2, static_cast<std::uint16_t>(exposure));
}

void MakerMcuModel::setCurrentGain(std::uint8_t gain) { set(kCurrentGain + 1, gain); }
void MakerMcuModel::setWorkMode(bool working) { set(kWorkMode, static_cast<std::uint8_t>(working ? 1 : 0)); }
void MakerMcuModel::setBootDataHeader(const Bytes& header) { set(kBootDataHeader, header); }

}  // namespace kvtest
