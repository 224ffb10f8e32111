// Link-margin driver of the maker's USB cameras: the serializer and the deserializer sit behind
// the USB bridge and are found by probing through the camera's I2C tunnel; the link comes from
// the serializer's conventional address.
#pragma once

#include <memory>
#include <string>

#include "gmsl/KvGMSLAlgo.h"

class KvGMSLAlgoUSB : public KvGMSLAlgo {
public:
    KvGMSLAlgoUSB();
    ~KvGMSLAlgoUSB() override;

    int RunGMSLAlgo(std::shared_ptr<KvKaveloCamera> camera, GMSLMarginResult& result, int iterations,
                    std::function<void(int)> progress) override;

    // 0 when both chips were found and a link assigned.
    int FindDesSerDevice();

    const GmslDevice* GetDeserializer() const { return m_deserializer.get(); }
    const GmslDevice* GetSerializer() const { return m_serializer.get(); }
    LinkId GetLink() const { return m_link; }

private:
    cameraInfo ChipRecord(uint8_t address, const std::string& productName) const;

    std::unique_ptr<GmslDevice> m_deserializer;
    std::unique_ptr<GmslDevice> m_serializer;
    std::shared_ptr<KvKaveloCamera> m_camera;
    LinkId m_link = LinkId::A;
    int m_interfaceType = 0;
    std::string m_videoNode;
};
