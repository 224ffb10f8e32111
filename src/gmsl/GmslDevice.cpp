/*
 * Implements the chip helpers and GmslDevice. The helpers are the model lookup by device ID, the
 * link lookup by conventional serializer address and the bus scan. GmslModelName,
 * IsGmslDeserializerId and ScanGmslChips all read the kDeviceIds table, so an ID added there can
 * be named and, unless it is the serializer ID, counts as a deserializer. A GmslDevice builds one
 * carrier camera at construction, chosen by the record's interface type. ReadReg and WriteReg pass
 * single-byte transfers at two-byte register addresses to that carrier and return -1 when
 * construction left no carrier.
 */
#include "gmsl/GmslDevice.h"

#include <utility>

#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "foundation/KvLogger.h"
#include "gmsl/LogLevelGuard.h"
#include "io/MIPICameraControl.h"

namespace {

// Every transfer here, the scan included, sends the register address as two bytes.
constexpr uint8_t kRegisterLength = 2;
constexpr uint16_t kCarrierBootDataRegister = 0x4000;
constexpr uint8_t kFirstProbeAddress = 0x03;
// Both bounds are probed: 117 addresses from 0x03 through 0x77.
constexpr uint8_t kLastProbeAddress = 0x77;

struct DeviceIdName {
    uint8_t id;
    const char* name;
};

// The serializer ID is listed too, so the serializer gets a model name as well.
constexpr DeviceIdName kDeviceIds[] = {
    {0x94, "MAX9296A"}, {0xA2, "MAX96724"}, {0xBE, "MAX96716A"}, {0xBF, "MAX96717"}, {0xC9, "MAX96714"},
};

struct ConventionalAddress {
    uint8_t address;
    LinkId link;
};

// Two addresses per link; the lookup returns the first entry that matches.
constexpr ConventionalAddress kConventionalAddresses[] = {
    {0x31, LinkId::A}, {0x40, LinkId::A}, {0x32, LinkId::B}, {0x42, LinkId::B},
    {0x33, LinkId::C}, {0x44, LinkId::C}, {0x34, LinkId::D}, {0x46, LinkId::D},
};

}  // namespace

std::string ConvertLinktoString(LinkId link)
{
    switch (link) {
    case LinkId::A: return "A";
    case LinkId::B: return "B";
    case LinkId::C: return "C";
    case LinkId::D: return "D";
    }
    // Reached only for values cast from integers outside 0..3, since the switch names all four
    // enumerators.
    return "";
}

std::string GmslModelName(uint8_t deviceId)
{
    for (const DeviceIdName& entry : kDeviceIds) {
        if (entry.id == deviceId)
            return entry.name;
    }
    return "";
}

bool IsGmslDeserializerId(uint8_t deviceId)
{
    // The serializer's ID sits in the same name table, so it has to be excluded by value.
    return deviceId != kMax96717DeviceId && !GmslModelName(deviceId).empty();
}

bool ConventionalSerializerLink(uint8_t address, LinkId& link)
{
    for (const ConventionalAddress& entry : kConventionalAddresses) {
        if (entry.address == address) {
            link = entry.link;
            return true;
        }
    }
    // `link` is left as it was when no entry matches.
    return false;
}

GmslScanResult ScanGmslChips(KvKaveloCamera& camera, bool silenceEveryProbe)
{
    GmslScanResult found;
    const LogLevelGuard quiet;
    for (unsigned address = kFirstProbeAddress; address <= kLastProbeAddress; ++address) {
        if (silenceEveryProbe)
            quiet.Silence();
        uint8_t id = 0;
        // A failed read skips the address, whether nothing answered or the transfer failed.
        if (camera.GenericI2CRead(static_cast<uint8_t>(address), kRegisterLength, kGmslDeviceIdRegister, 1, &id) != 0)
            continue;
        if (IsGmslDeserializerId(id)) {
            // Addresses rise, so the lowest deserializer is kept and later ones are dropped, not
            // listed.
            if (found.deserializerAddress == 0) {
                found.deserializerAddress = static_cast<uint8_t>(address);
                found.deserializerModel = GmslModelName(id);
            }
        } else if (id == kMax96717DeviceId) {
            // Pushed in probe order, so the list is ascending without a sort.
            found.serializerAddresses.push_back(static_cast<uint8_t>(address));
        }
    }
    return found;
}

GmslDevice::GmslDevice(uint8_t address, const cameraInfo& record, std::shared_ptr<CameraControl> control)
    : m_address(address), m_record(record)
{
    // Any interface type other than MIPI CSI-2 gets a UVC carrier; `control` is dropped for MIPI.
    if (m_record.interfaceType == INTERFACE_MIPI_CSI2)
        CreateMipiCarrier();
    else
        CreateUvcCarrier(std::move(control));
}

GmslDevice::~GmslDevice() = default;

void GmslDevice::CreateMipiCarrier()
{
    // The chip's own control channel on its bus; the camera's channel is not used.
    auto camera = std::make_shared<KvKaveloMIPICamera>(m_record, m_address, m_address);
    camera->SetControl(std::make_shared<MIPICameraControl>(m_record));
    // With no control, m_carrier stays empty, and every ReadReg and WriteReg then returns -1
    // without a transfer.
    if (!camera->GetControl()) {
        KvLogger::error("[{}][{}] Failed to create MIPI camera control.", "GmslDevice", __LINE__);
        return;
    }
    m_carrier = std::move(camera);
}

void GmslDevice::CreateUvcCarrier(std::shared_ptr<CameraControl> control)
{
    // Same outcome as a failed MIPI control: no carrier, so register access returns -1.
    if (!control) {
        KvLogger::error("[{}][{}] Failed to create UVC camera control.", "GmslDevice", __LINE__);
        return;
    }
    auto camera = std::make_shared<KvKaveloUVCCamera>(m_record, m_address, m_address, kCarrierBootDataRegister);
    camera->SetControl(std::move(control));
    // The version read settles the size of the tunnel payload; its result does not matter here.
    std::string version;
    camera->GetUSBFirmwareVersion(version);
    m_carrier = std::move(camera);
}

int GmslDevice::WriteReg(uint16_t reg, uint8_t value) const
{
    if (!m_carrier)
        return -1;
    const int result = m_carrier->GenericI2CWrite(m_address, kRegisterLength, reg, 1, &value);
    // Traced after the transfer whatever its result, so a failed write still shows the value
    // tried.
    KvLogger::trace("WriteReg: devAddr: 0x{:02X}, regLen: {}, regAddr: 0x{:04X}, dataLen: {}, data: 0x{:02X})",
                    m_address, kRegisterLength, reg, 1, value);
    return result;
}

int GmslDevice::ReadReg(uint16_t reg, uint8_t& value) const
{
    if (!m_carrier)
        return -1;
    const int result = m_carrier->GenericI2CRead(m_address, kRegisterLength, reg, 1, &value);
    // After a failed read, the traced value need not come from the chip.
    KvLogger::trace("ReadReg: devAddr: 0x{:02X}, regLen: {}, regAddr: 0x{:04X}, dataLen: {}, data: 0x{:02X})",
                    m_address, kRegisterLength, reg, 1, value);
    return result;
}
