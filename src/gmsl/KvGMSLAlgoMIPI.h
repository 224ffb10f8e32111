// Link-margin driver of cameras on MIPI CSI-2. NXP i.MX boards: the serializer and deserializer
// come from the media graph (sensor -> serializer -> deserializer) and the link from the
// deserializer's I2C multiplexer channels in sysfs. NVIDIA Tegra boards: the chips come from a
// scan of the camera's I2C bus and the link from the sensor's supplier in sysfs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gmsl/KvGMSLAlgo.h"

namespace libCamera {
class MediaDevice;
class MediaEntity;
}  // namespace libCamera

class KvGMSLAlgoMIPI : public KvGMSLAlgo {
public:
    static constexpr int kMediaDeviceNxp = 1;
    static constexpr int kMediaDeviceNvidia = 2;

    KvGMSLAlgoMIPI();
    ~KvGMSLAlgoMIPI() override;

    int RunGMSLAlgo(std::shared_ptr<KvKaveloCamera> camera, GMSLMarginResult& result, int iterations,
                    std::function<void(int)> progress) override;

    // Chooses the path by the camera's media device type. 0 with both chips and the link set.
    int FindDesSerDevice();
    int FindNXPSerializer();
    int FindNVSerializer();
    // The link of the camera's sensor behind the deserializer at `desAddress` on `bus`, from the
    // sensor's supplier in sysfs; `link` is written only on success.
    int FindLinkFromI2CID(int bus, uint8_t desAddress, LinkId& link);
    // The name of the entity at the far end of the entity's source links (the last one wins);
    // `output` untouched when there is none. -1 only for a null entity.
    int ActiveRouteDesSer(libCamera::MediaEntity* entity, std::string& output);
    void ReleaseMediaDevice();

    const GmslDevice* GetDeserializer() const { return m_deserializer.get(); }
    const GmslDevice* GetSerializer() const { return m_serializer.get(); }
    LinkId GetLink() const { return m_link; }

private:
    // Steps of the NXP path that need the graph: the serializer's and deserializer's bus and
    // address, their entity names and the deserializer's driver name in capitals.
    struct NxpChips {
        std::string serializerName;
        int serializerBus = 0;
        unsigned serializerAddress = 0;
        std::string driverName;
        int deserializerBus = 0;
        unsigned deserializerAddress = 0;
    };
    int ReadNxpGraph(NxpChips& chips);
    libCamera::MediaEntity* FindSensorEntity() const;
    cameraInfo ChipRecord(int bus, uint8_t address, const std::string& productName) const;
    std::string NxpDeserializerModel(const cameraInfo& record, uint8_t address) const;
    bool PickNvSerializer(const GmslScanResult& scan, LinkId sensorLink, uint8_t& serializer) const;

    std::unique_ptr<GmslDevice> m_deserializer;
    std::unique_ptr<GmslDevice> m_serializer;
    std::shared_ptr<KvKaveloCamera> m_camera;
    LinkId m_link = LinkId::A;
    uint8_t m_i2cBus = 0;
    int m_mediaDeviceType = 0;
    int m_interfaceType = 0;
    std::string m_videoNode;
    std::string m_subdevNode;
    uint8_t m_sensorAddress = 0;
    std::unique_ptr<libCamera::MediaDevice> m_mediaDevice;
    std::string m_mediaDevicePath;
};
