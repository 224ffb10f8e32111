#include "harness/MakerMcuModel.h"

#include "harness/DeviceError.h"

#include <cerrno>
#include <utility>

namespace kvtest {

MakerMcuModel::MakerMcuModel(std::shared_ptr<I2cChip> ap1302) : RegisterChip(2), ap1302_(std::move(ap1302)) {}

void MakerMcuModel::write(const Bytes& data)
{
    const bool window = data.size() >= 4 && data[0] == 0xF0 && data[1] == 0x00;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        forwarding_ = window;
    }
    if (!window) {
        RegisterChip::write(data);
        return;
    }
    if (!ap1302_)
        throw DeviceError(EREMOTEIO, "MCU: no AP1302 behind the window");
    ap1302_->write(Bytes(data.begin() + 2, data.end()));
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

}  // namespace kvtest
