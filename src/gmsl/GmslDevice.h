// One GMSL2 chip (serializer or deserializer) reached over I2C with 16-bit register addresses,
// and what the discovery paths share about these chips: the device-ID register and its model
// names, the conventional serializer addresses of each link and the scan of an I2C bus.
//
// A GmslDevice does no I2C itself: it holds a carrier camera object whose generic I2C operations
// reach the chip (an i2c-dev transfer for MIPI CSI-2 cameras, the UVC extension-unit tunnel for
// USB cameras). The carrier is never opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvTypes.h"

class CameraControl;
class KvKaveloCamera;

// The GMSL links of a deserializer.
enum class LinkId : int32_t { A = 0, B = 1, C = 2, D = 3 };

// "A" to "D"; the empty text for any other value.
std::string ConvertLinktoString(LinkId link);

// Register holding the chip's device ID, read as one byte.
constexpr uint16_t kGmslDeviceIdRegister = 0x000D;
constexpr uint8_t kMax96717DeviceId = 0xBF;

// The model name of a device ID ("MAX96724", ...); empty for an ID of no interest.
std::string GmslModelName(uint8_t deviceId);
// True for the IDs of the four supported deserializers.
bool IsGmslDeserializerId(uint8_t deviceId);
// The link a serializer at a conventional 7-bit address stands for; false for other addresses.
bool ConventionalSerializerLink(uint8_t address, LinkId& link);

// What a scan of one I2C bus found.
struct GmslScanResult {
    uint8_t deserializerAddress = 0;  // 0 while none was found
    std::string deserializerModel;
    std::vector<uint8_t> serializerAddresses;  // ascending
};

// Probes register 0x000D at every address 0x03..0x77 through the camera's generic I2C read with
// the log switched off (again before every probe when `silenceEveryProbe` is set). The lowest
// deserializer wins; every address answering the serializer ID is listed. The log level is back
// when the function returns or throws.
GmslScanResult ScanGmslChips(KvKaveloCamera& camera, bool silenceEveryProbe);

class GmslDevice {
public:
    // `record` describes the chip: its interface type picks the carrier kind, its I2C bus node
    // and video node serve a MIPI carrier, its product name is the model name. `control` is used
    // only by USB carriers and shared with them.
    GmslDevice(uint8_t address, const cameraInfo& record, std::shared_ptr<CameraControl> control = nullptr);
    ~GmslDevice();
    GmslDevice(const GmslDevice&) = delete;
    GmslDevice& operator=(const GmslDevice&) = delete;

    // One byte at a 16-bit register: 0, or -1 (also without a carrier, then without a transfer).
    int WriteReg(uint16_t reg, uint8_t value) const;
    int ReadReg(uint16_t reg, uint8_t& value) const;

    uint8_t GetAddress() const { return m_address; }
    const cameraInfo& GetRecord() const { return m_record; }
    const std::string& GetModelName() const { return m_record.productName; }
    bool HasCarrier() const { return m_carrier != nullptr; }

private:
    void CreateMipiCarrier();
    void CreateUvcCarrier(std::shared_ptr<CameraControl> control);

    uint8_t m_address;
    cameraInfo m_record;
    std::shared_ptr<KvKaveloCamera> m_carrier;
};
