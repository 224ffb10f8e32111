/*
 * Turns the board MCU's register accesses into generic I2C transfers of the owning camera. Read
 * and Write use 2-byte register addresses, and the AP1302 calls use 4-byte ones. Both kinds go
 * through ReadAt and WriteAt, which look up the device address on each call and reduce the
 * camera's result to 0 or -1. Words travel most significant byte first in both directions.
 */
#include "models/KvMcuRegisters.h"

#include <array>

#include "camera/KvKaveloCamera.h"
#include "models/KvRegisterPair.h"

namespace {

uint16_t BigEndianWord(const std::array<uint8_t, 2>& bytes)
{
    // Example: bytes {0x12, 0x34} give 0x1234.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::array<uint8_t, 2> WordBytes(uint16_t value)
{
    // The inverse of BigEndianWord: 0x1234 becomes {0x12, 0x34}, and the cast keeps only the low
    // byte.
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace

KvMcuRegisters::KvMcuRegisters(KvKaveloCamera* camera) : camera(camera) {}

uint8_t KvMcuRegisters::DeviceAddress() const
{
    const cameraInfo& info = camera->GetCameraInfo();
    // Looked up on every call, so a change to the camera's interface type or I2C address takes
    // effect on the next transfer.
    return info.interfaceType == INTERFACE_MIPI_CSI2 ? info.i2cAddress : kUsbAddress;
}

int KvMcuRegisters::ReadAt(uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* data)
{
    // Any negative camera result becomes -1 and every other result becomes 0, so callers only ever
    // see those two codes.
    return camera->GenericI2CRead(DeviceAddress(), registerLength, reg, length, data) < 0 ? -1 : 0;
}

int KvMcuRegisters::WriteAt(uint8_t registerLength, uint32_t reg, uint16_t length, const uint8_t* data)
{
    // The generic write takes a mutable buffer but only reads it.
    return camera->GenericI2CWrite(DeviceAddress(), registerLength, reg, length, const_cast<uint8_t*>(data)) < 0
               ? -1
               : 0;
}

int KvMcuRegisters::Read(uint16_t reg, uint16_t length, uint8_t* data)
{
    return ReadAt(kRegisterLength, reg, length, data);
}

int KvMcuRegisters::Write(uint16_t reg, uint16_t length, const uint8_t* data)
{
    return WriteAt(kRegisterLength, reg, length, data);
}

int KvMcuRegisters::ReadWord(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, 2> bytes{};
    if (Read(reg, bytes.size(), bytes.data()) != 0)
        return -1;
    value = BigEndianWord(bytes);
    return 0;
}

int KvMcuRegisters::WriteWord(uint16_t reg, uint16_t value)
{
    const std::array<uint8_t, 2> bytes = WordBytes(value);
    return Write(reg, bytes.size(), bytes.data());
}

int KvMcuRegisters::ReadWordPair(uint16_t upperReg, uint16_t lowerReg, uint32_t& value)
{
    // The lambda captures this, so the pair helper reaches this object's ReadWord for both halves.
    return KvRegisterPair::Read([this](uint16_t reg, uint16_t& word) { return ReadWord(reg, word); }, upperReg,
                                lowerReg, value);
}

int KvMcuRegisters::WriteWordPair(uint16_t upperReg, uint16_t lowerReg, uint32_t value)
{
    return KvRegisterPair::Write([this](uint16_t reg, uint16_t word) { return WriteWord(reg, word); }, upperReg,
                                 lowerReg, value, KvRegisterPair::Writes::BothHalves);
}

int KvMcuRegisters::ReadAP1302(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, 2> bytes{};
    // A 4-byte register address: for reg 0x5006 the MCU sees 0xF0005006, and two data bytes come
    // back.
    if (ReadAt(kWindowRegisterLength, kAP1302Window | reg, bytes.size(), bytes.data()) != 0)
        return -1;
    value = BigEndianWord(bytes);
    return 0;
}

int KvMcuRegisters::WriteAP1302(uint16_t reg, uint16_t value)
{
    const std::array<uint8_t, 2> bytes = WordBytes(value);
    return WriteAt(kWindowRegisterLength, kAP1302Window | reg, bytes.size(), bytes.data());
}
