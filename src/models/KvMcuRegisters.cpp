#include "models/KvMcuRegisters.h"

#include <array>

#include "camera/KvKaveloCamera.h"

namespace {

uint16_t BigEndianWord(const std::array<uint8_t, 2>& bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::array<uint8_t, 2> WordBytes(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace

KvMcuRegisters::KvMcuRegisters(KvKaveloCamera* camera) : camera(camera) {}

uint8_t KvMcuRegisters::DeviceAddress() const
{
    const cameraInfo& info = camera->GetCameraInfo();
    return info.interfaceType == INTERFACE_MIPI_CSI2 ? info.i2cAddress : kUsbAddress;
}

int KvMcuRegisters::ReadAt(uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* data)
{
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
    uint16_t upper = 0;
    uint16_t lower = 0;
    if (ReadWord(upperReg, upper) != 0 || ReadWord(lowerReg, lower) != 0)
        return -1;
    value = (static_cast<uint32_t>(upper) << 16) | lower;
    return 0;
}

int KvMcuRegisters::WriteWordPair(uint16_t upperReg, uint16_t lowerReg, uint32_t value)
{
    const int upper = WriteWord(upperReg, static_cast<uint16_t>(value >> 16));
    const int lower = WriteWord(lowerReg, static_cast<uint16_t>(value));
    return upper == 0 && lower == 0 ? 0 : -1;
}

int KvMcuRegisters::ReadAP1302(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, 2> bytes{};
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
