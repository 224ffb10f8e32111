/*
 * Implements the USB-bridge camera's device requests as SET_CUR or GET_CUR queries to extension
 * unit 3 through the control channel; both request helpers return -1 when there is no control
 * channel. Open runs the generic open and reads the firmware version. Unless the card name marks a
 * boot-loader bridge, it then reads the flip mode into defaultFlip. I2C reads and writes travel on
 * selector 6 as tunnel records: a device byte, the register length, a big-endian register address
 * and the data length, followed by the data. A read sends its record and then reads a payload of
 * the same size back. Boot-data header reads go through the base class with this camera's
 * boot-data device and register.
 */
#include "camera/KvKaveloUVCCamera.h"

#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "foundation/KvLogger.h"
#include "io/CameraControl.h"

namespace {

// Low bit of the tunnel's device byte, set for a read and clear for a write, below the 7-bit
// address shifted left by one; e.g. device 0x36 read gives 0x6D.
constexpr uint8_t kReadBit = 0x01;

// A SET_CUR or GET_CUR request to extension unit 3.
uvc_xu_control_query UnitQuery(uint8_t selector, uint8_t query, uint16_t size, uint8_t* data)
{
    uvc_xu_control_query request{};
    request.unit = KvKaveloUVCCamera::kExtensionUnit;
    request.selector = selector;
    request.query = query;
    request.size = size;
    request.data = data;
    return request;
}

}  // namespace

KvKaveloUVCCamera::KvKaveloUVCCamera(cameraInfo info, uint8_t sensorFormatDeviceAddress,
                                     uint8_t bootDataDeviceAddress, uint16_t bootDataRegister)
    : KvKaveloCamera(std::move(info), sensorFormatDeviceAddress, bootDataDeviceAddress),
      bootDataRegister(bootDataRegister)
{
}

KvKaveloUVCCamera::~KvKaveloUVCCamera() = default;

int KvKaveloUVCCamera::SetExtensionUnit(uint8_t selector, uint16_t size, uint8_t* data)
{
    if (!m_control)
        return -1;
    uvc_xu_control_query query = UnitQuery(selector, UVC_SET_CUR, size, data);
    // Any negative control result collapses to -1; every other result gives 0.
    return m_control->SetExtensionUnit(ControlRequest(&query)) < 0 ? -1 : 0;
}

int KvKaveloUVCCamera::GetExtensionUnit(uint8_t selector, uint16_t size, uint8_t* data)
{
    if (!m_control)
        return -1;
    uvc_xu_control_query query = UnitQuery(selector, UVC_GET_CUR, size, data);
    return m_control->GetExtensionUnit(ControlRequest(&query)) < 0 ? -1 : 0;
}

int KvKaveloUVCCamera::Open()
{
    // Nothing device-specific runs when the generic open fails.
    if (KvCamera::Open() < 0)
        return -1;

    std::string version;
    // The result is not checked: a failed version read leaves the payload size flag as it was, and
    // Open goes on.
    GetUSBFirmwareVersion(version);

    // A bridge that came up in its boot loader has no ISP to ask.
    if (m_info.cardName.find("UnknownBoot") == std::string::npos) {
        int value = 0;
        int flag = 0;
        if (GetISPImageProcessing(ISP_IMAGE_FLIP_MODE, value, flag) >= 0)
            defaultFlip = value;
    }
    return 0;
}

int KvKaveloUVCCamera::GetUSBFirmwareVersion(std::string& version)
{
    std::array<uint8_t, 4> bytes{};
    // A zero first byte counts as a failed read, so a version beginning 00 is never reported.
    if (GetExtensionUnit(kSelectorFirmwareVersion, bytes.size(), bytes.data()) < 0 || bytes[0] == 0) {
        KvLogger::error("UVC: Get Firmware Version Fail");
        return -1;
    }
    version = fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", bytes[0], bytes[1], bytes[2], bytes[3]);
    // Every successful version read leaves the tunnel on 256-byte payloads.
    shortTunnelPayload = true;
    return 0;
}

uint16_t KvKaveloUVCCamera::MaxTunnelData(uint8_t registerLength, bool shortPayload)
{
    if (registerLength > 2)
        return 0;
    const uint16_t payload = shortPayload ? kShortPayload : kLongPayload;
    // E.g. a two-byte register leaves 256 - 4 - 2 = 250 data bytes on the short payload and 506 on
    // the long one.
    return static_cast<uint16_t>(payload - kTunnelOverhead - registerLength);
}

int KvKaveloUVCCamera::ValidateI2CParams(uint8_t registerLength, uint16_t length, bool shortPayload)
{
    // Register lengths 0, 1 and 2 pass; 4 is refused here even though SetRegisterAddress can write
    // it.
    return registerLength <= 2 && length <= MaxTunnelData(registerLength, shortPayload) ? 0 : -1;
}

void KvKaveloUVCCamera::SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg)
{
    // Any other length, 0 included, writes nothing.
    if (registerLength != 1 && registerLength != 2 && registerLength != 4)
        return;
    for (uint8_t i = 0; i < registerLength; ++i)
        buffer[2 + i] = static_cast<uint8_t>(reg >> (8 * (registerLength - 1 - i)));
}

int KvKaveloUVCCamera::GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                                      uint8_t* buffer)
{
    if (buffer == nullptr || ValidateI2CParams(registerLength, length, shortTunnelPayload) != 0)
        return -1;

    // Sized for the long payload so either size fits; only TunnelPayloadSize bytes are sent.
    std::array<uint8_t, kLongPayload> payload{};
    payload[0] = static_cast<uint8_t>((device << 1) | kReadBit);
    payload[1] = registerLength;
    size_t dataOffset = 0;
    if (registerLength == 0) {
        // Without a register address the low register byte still travels at offset 2.
        payload[2] = static_cast<uint8_t>(reg);
        payload[3] = static_cast<uint8_t>(length >> 8);
        payload[4] = static_cast<uint8_t>(length);
        dataOffset = 4;
    } else {
        SetRegisterAddress(payload.data(), registerLength, reg);
        payload[2 + registerLength] = static_cast<uint8_t>(length >> 8);
        payload[3 + registerLength] = static_cast<uint8_t>(length);
        // Reply data starts right after the record header, at the same offset where a write places
        // its data.
        dataOffset = kTunnelOverhead + registerLength;
    }

    const uint16_t size = TunnelPayloadSize();
    // The request record is sent first, then the reply is read into the same buffer, overwriting
    // it.
    if (SetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0 ||
        GetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0) {
        KvLogger::error("UVC: Generic I2C Read Fail");
        return -1;
    }
    // Only the requested length is copied, which ValidateI2CParams has kept within the payload.
    std::memcpy(buffer, payload.data() + dataOffset, length);
    return 0;
}

int KvKaveloUVCCamera::GenericI2CWrite(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                                       uint8_t* buffer)
{
    if (buffer == nullptr || ValidateI2CParams(registerLength, length, shortTunnelPayload) != 0)
        return -1;

    std::array<uint8_t, kLongPayload> payload{};
    payload[0] = static_cast<uint8_t>(device << 1);
    payload[1] = registerLength;
    SetRegisterAddress(payload.data(), registerLength, reg);
    payload[2 + registerLength] = static_cast<uint8_t>(length >> 8);
    payload[3 + registerLength] = static_cast<uint8_t>(length);
    std::memcpy(payload.data() + kTunnelOverhead + registerLength, buffer, length);

    if (SetExtensionUnit(kSelectorI2CTunnel, TunnelPayloadSize(), payload.data()) < 0) {
        KvLogger::error("UVC: Generic I2C Write Fail");
        return -1;
    }
    return 0;
}

int KvKaveloUVCCamera::GetHeaderVersion(uint8_t& version)
{
    // The header version is one byte read at the boot-data register with a two-byte register
    // address.
    return GenericI2CRead(bootDataDeviceAddress, 2, bootDataRegister, 1, &version);
}

int KvKaveloUVCCamera::GetBootdataHeaderV2(std::unique_ptr<KvHeaderV2>& header)
{
    return ReadBootDataHeader(bootDataDeviceAddress, bootDataRegister, header);
}

int KvKaveloUVCCamera::GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>& header)
{
    return ReadBootDataHeader(bootDataDeviceAddress, bootDataRegister, header);
}

uint8_t KvKaveloUVCCamera::GetSensorFormatDeviceAddr() { return sensorFormatDeviceAddress; }
uint16_t KvKaveloUVCCamera::GetWidthRegisterAddr() const { return kSensorWidthRegister; }
uint16_t KvKaveloUVCCamera::GetHeightRegisterAddr() const { return kSensorHeightRegister; }
uint16_t KvKaveloUVCCamera::GetFormatRegisterAddr() const { return kSensorFormatRegister; }

int KvKaveloUVCCamera::SetUnitByte(uint8_t selector, uint8_t value, const char* failure)
{
    if (SetExtensionUnit(selector, 1, &value) < 0) {
        KvLogger::error("{}", failure);
        return -1;
    }
    return 0;
}

int KvKaveloUVCCamera::ResetUVC()
{
    // The reset selector takes the single byte 1; ResetISP sends 1 or 0 by its flag.
    return SetUnitByte(kSelectorResetBridge, 1, "UVC: Reset UVC Fail");
}

int KvKaveloUVCCamera::ResetISP(bool flag)
{
    return SetUnitByte(kSelectorResetIsp, flag ? 1 : 0, "UVC: Reset ISP Fail");
}

int KvKaveloUVCCamera::EnterBootloaderMode()
{
    return SetUnitByte(kSelectorBootloader, 1, "UVC: Enter Bootloader Mode Fail");
}
