#include "models/KvDRACamera.h"

#include <array>
#include <utility>

KvDRACamera::KvDRACamera(cameraInfo info)
    : KvKaveloUVCCamera(std::move(info), kAP1302Address, kBootDataEeprom, kBootDataOffset)
{
}

KvDRACamera::~KvDRACamera() = default;

int KvDRACamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, kAP1302PayloadSize> payload = {kAP1302OpRead, static_cast<uint8_t>(reg >> 8),
                                                       static_cast<uint8_t>(reg), 0, 0};
    if (SetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0 ||
        GetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0)
        return -1;
    value = static_cast<uint16_t>((payload[3] << 8) | payload[4]);
    return 0;
}

int KvDRACamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    std::array<uint8_t, kAP1302PayloadSize> payload = {kAP1302OpWrite, static_cast<uint8_t>(reg >> 8),
                                                       static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                                                       static_cast<uint8_t>(value)};
    return SetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0 ? -1 : 0;
}

uint16_t KvDRACamera::GetWidthRegisterAddr() const { return kWidthRegister; }
uint16_t KvDRACamera::GetHeightRegisterAddr() const { return kHeightRegister; }
uint16_t KvDRACamera::GetFormatRegisterAddr() const { return kFormatRegister; }
