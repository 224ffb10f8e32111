/*
 * Sends the maker camera's I2C traffic as i2c_msg batches through the camera control. The register
 * address goes out big-endian ahead of any data. The generic transfers answer -1 before any bus
 * traffic for a register length other than 1, 2 or 4. Every transfer answers -1 when m_control is
 * null. The header reads and GetHeaderProductName all go through GenericI2CRead at the camera's
 * own I2C address.
 */
#include "camera/KvKaveloMIPICamera.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/KvLogger.h"
#include "io/CameraControl.h"
#include "io/CameraStreamer.h"
#include "io/FixedText.h"

namespace {

// The same rule that SetRegisterAddress enforces by throwing; checking it first lets callers log
// and return -1 instead.
bool ValidRegisterLength(uint8_t registerLength)
{
    return registerLength == 1 || registerLength == 2 || registerLength == 4;
}

}  // namespace

KvKaveloMIPICamera::KvKaveloMIPICamera(cameraInfo info, uint8_t sensorFormatDeviceAddress,
                                       uint8_t bootDataDeviceAddress)
    : KvKaveloCamera(std::move(info), sensorFormatDeviceAddress, bootDataDeviceAddress)
{
}

KvKaveloMIPICamera::~KvKaveloMIPICamera() = default;

void KvKaveloMIPICamera::SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg)
{
    if (!ValidRegisterLength(registerLength))
        throw std::invalid_argument("Invalid register length");
    // Example: reg 0x4000 with length 2 gives 0x40, 0x00. Length 1 with reg 0x1234 keeps only
    // 0x34, and the higher bytes are dropped.
    for (uint8_t i = 0; i < registerLength; ++i)
        buffer[i] = static_cast<uint8_t>(reg >> (8 * (registerLength - 1 - i)));
}

int KvKaveloMIPICamera::RawI2CRead(uint8_t device, uint16_t length, uint8_t* buffer)
{
    if (!m_control)
        return -1;
    // A bare read message with no register address phase.
    i2c_msg message{device, I2C_M_RD, length, buffer};
    i2c_rdwr_ioctl_data request{&message, 1};
    return m_control->I2CRead(ControlRequest(&request));
}

int KvKaveloMIPICamera::GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                                       uint8_t* buffer)
{
    if (!ValidRegisterLength(registerLength)) {
        std::cout << "QAPU: Generic I2C Read Fail - Invalid regLen" << std::endl;
        return -1;
    }
    uint8_t address[4] = {};
    try {
        SetRegisterAddress(address, registerLength, reg);
    } catch (const std::invalid_argument&) {
        return -1;
    }
    if (!m_control)
        return -1;

    // Both messages go in one request, so the address write and the data read run as one combined
    // transfer.
    i2c_msg messages[2] = {
        {device, 0, registerLength, address},
        {device, I2C_M_RD, length, buffer},
    };
    i2c_rdwr_ioctl_data request{messages, 2};
    return m_control->I2CRead(ControlRequest(&request));
}

int KvKaveloMIPICamera::GenericI2CWrite(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                                        uint8_t* buffer)
{
    if (!ValidRegisterLength(registerLength)) {
        std::cout << "QAPU: Generic I2C Write Fail - Invalid regLen" << std::endl;
        return -1;
    }
    // The cap keeps the address plus data within the fixed stack buffer below.
    if (length > kMaxWriteData) {
        KvLogger::error("[{}][{}] Generic I2C Write Fail - data length {} exceeds {} bytes", "GenericI2CWrite",
                        __LINE__, length, kMaxWriteData);
        return -1;
    }
    // Length 0 with a null buffer is allowed and writes the register address alone.
    if (length > 0 && buffer == nullptr)
        return -1;

    uint8_t message[4 + kMaxWriteData] = {};
    SetRegisterAddress(message, registerLength, reg);
    if (length > 0)
        std::memcpy(message + registerLength, buffer, length);
    if (!m_control)
        return -1;

    // For example, a 2-byte register with 10 data bytes sends 12 bytes. The sum is at most 516, so
    // it fits uint16_t.
    i2c_msg write{device, 0, static_cast<uint16_t>(registerLength + length), message};
    i2c_rdwr_ioctl_data request{&write, 1};
    return m_control->I2CWrite(ControlRequest(&request));
}

int KvKaveloMIPICamera::GetHeaderVersion(uint8_t& version)
{
    return GenericI2CRead(m_info.i2cAddress, 2, kBootDataRegister, 1, &version);
}

int KvKaveloMIPICamera::GetBootdataHeaderV2(std::unique_ptr<KvHeaderV2>& header)
{
    return ReadBootDataHeader(m_info.i2cAddress, kBootDataRegister, header);
}

int KvKaveloMIPICamera::GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>& header)
{
    return ReadBootDataHeader(m_info.i2cAddress, kBootDataRegister, header);
}

// Returns the camera's I2C address, not the sensorFormatDeviceAddress stored at construction.
uint8_t KvKaveloMIPICamera::GetSensorFormatDeviceAddr() { return m_info.i2cAddress; }
uint16_t KvKaveloMIPICamera::GetWidthRegisterAddr() const { return kSensorWidthRegister; }
uint16_t KvKaveloMIPICamera::GetHeightRegisterAddr() const { return kSensorHeightRegister; }
uint16_t KvKaveloMIPICamera::GetFormatRegisterAddr() const { return kSensorFormatRegister; }

int KvKaveloMIPICamera::GetHeaderProductName(std::string& name)
{
    uint8_t version = 0;
    // A failed read and versions 0 through 2 both give -1, so callers cannot tell those two cases
    // apart.
    if (GetHeaderVersion(version) < 0 || version <= 2)
        return -1;
    if (version > 3)
        return 0;
    auto header = std::make_unique<KvHeaderV3>();
    if (GetBootdataHeaderV3(header) < 0)
        return -1;
    name = FixedFieldText(header->productName);
    return 0;
}
