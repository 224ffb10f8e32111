#include "models/KvDROCamera.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

constexpr uint8_t kReadBit = 0x01;
constexpr uint8_t kWindowRegisterLength = KvMcuRegisters::kWindowRegisterLength;
constexpr uint16_t kValueLength = 2;
// Device byte and register-length byte in front of the register address.
constexpr std::size_t kReplyHeader = 4;

}  // namespace

KvDROCamera::KvDROCamera(cameraInfo info)
    : KvKaveloUVCCamera(std::move(info), kMcuAddress, kMcuAddress, kBootDataRegister)
{
}

KvDROCamera::~KvDROCamera() = default;

void KvDROCamera::FillWindowPayload(uint8_t* payload, bool read, uint16_t reg) const
{
    const uint32_t address = KvMcuRegisters::kAP1302Window | reg;
    payload[0] = static_cast<uint8_t>((kMcuAddress << 1) | (read ? kReadBit : 0));
    payload[1] = kWindowRegisterLength;
    payload[2] = static_cast<uint8_t>(address >> 24);
    payload[3] = static_cast<uint8_t>(address >> 16);
    payload[4] = static_cast<uint8_t>(address >> 8);
    payload[5] = static_cast<uint8_t>(address);
    payload[6] = static_cast<uint8_t>(kValueLength >> 8);
    payload[7] = static_cast<uint8_t>(kValueLength);
}

int KvDROCamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, kLongPayload> payload{};
    FillWindowPayload(payload.data(), true, reg);
    const uint16_t size = TunnelPayloadSize();
    if (SetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0 ||
        GetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0)
        return -1;
    // The data follow the echoed header, whose register length the reply itself states.
    const std::size_t offset = kReplyHeader + payload[1];
    if (offset + kValueLength > size)
        return -1;
    value = static_cast<uint16_t>((payload[offset] << 8) | payload[offset + 1]);
    return 0;
}

int KvDROCamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    std::array<uint8_t, kLongPayload> payload{};
    FillWindowPayload(payload.data(), false, reg);
    payload[8] = static_cast<uint8_t>(value >> 8);
    payload[9] = static_cast<uint8_t>(value);
    return SetExtensionUnit(kSelectorI2CTunnel, TunnelPayloadSize(), payload.data()) < 0 ? -1 : 0;
}
