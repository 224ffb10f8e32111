/*
 * Runs a link-margin sweep on a USB camera. RunGMSLAlgo checks its arguments, keeps the camera,
 * its interface type and its video node, then FindDesSerDevice scans the I2C tunnel for both chips
 * and picks the link before RunSweeps measures it. FindDesSerDevice needs m_camera,
 * m_interfaceType and m_videoNode set first, because ChipRecord and its log records read them.
 */
#include "gmsl/KvGMSLAlgoUSB.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"

KvGMSLAlgoUSB::KvGMSLAlgoUSB() = default;

KvGMSLAlgoUSB::~KvGMSLAlgoUSB() = default;

int KvGMSLAlgoUSB::RunGMSLAlgo(std::shared_ptr<KvKaveloCamera> camera, GMSLMarginResult& result, int iterations,
                               std::function<void(int)> progress)
{
    if (CheckRunArguments(camera, iterations) != 0)
        return -1;
    m_camera = std::move(camera);
    m_interfaceType = m_camera->GetCameraInfo().interfaceType;
    m_videoNode = m_camera->GetCameraInfo().videoNode;

    // A failed search is answered with LocateFailed()'s result, not with FindDesSerDevice's own
    // -1.
    if (FindDesSerDevice() != 0)
        return LocateFailed();
    return RunSweeps(*m_serializer, *m_deserializer, m_link, result, iterations, progress);
}

// Each chip gets a record that holds the camera's interface type and video node, with its own
// address and product name, index 0 and the generic product type.
cameraInfo KvGMSLAlgoUSB::ChipRecord(uint8_t address, const std::string& productName) const
{
    cameraInfo record;
    record.index = 0;
    record.interfaceType = static_cast<KV_CAMERA_INTERFACE_TYPE>(m_interfaceType);
    record.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    record.videoNode = m_videoNode;
    record.productName = productName;
    record.i2cAddress = address;
    return record;
}

int KvGMSLAlgoUSB::FindDesSerDevice()
{
    GmslScanResult scan = ScanGmslChips(*m_camera, false);
    // A deserializer address of 0 means none was found. This check comes first, so an empty scan
    // logs only the deserializer error.
    if (scan.deserializerAddress == 0) {
        KvLogger::error("[{}][{}] No GMSL deserializer found on USB device {}.", "FindDesSerDevice", __LINE__,
                        m_videoNode);
        return -1;
    }
    if (scan.serializerAddresses.empty()) {
        KvLogger::error("[{}][{}] No GMSL serializer (MAX96717) found on USB device {}.", "FindDesSerDevice",
                        __LINE__, m_videoNode);
        return -1;
    }
    m_deserializer = std::make_unique<GmslDevice>(
        scan.deserializerAddress, ChipRecord(scan.deserializerAddress, scan.deserializerModel), m_camera->GetControl());

    // After sorting, find_if stops at the lowest address that ConventionalSerializerLink maps to a
    // link, and `link` then holds that link. With two matching addresses, the smaller one is
    // always used.
    std::sort(scan.serializerAddresses.begin(), scan.serializerAddresses.end());
    LinkId link = LinkId::A;
    const auto serializer = std::find_if(scan.serializerAddresses.begin(), scan.serializerAddresses.end(),
                                         [&link](uint8_t address) { return ConventionalSerializerLink(address, link); });
    if (serializer == scan.serializerAddresses.end()) {
        KvLogger::error("[{}][{}] No serializer address matched the link map on USB device {}.", "FindDesSerDevice",
                        __LINE__, m_videoNode);
        return -1;
    }
    // m_deserializer is already set when no address matches, so a call that fails here still
    // leaves the new deserializer in place. m_link is set only once both chips exist.
    m_serializer = std::make_unique<GmslDevice>(*serializer, ChipRecord(*serializer, "MAX96717"), m_camera->GetControl());
    m_link = link;
    KvLogger::info("Find Deserializer: {}(0x{:02x}), Serializer: MAX96717(0x{:02x}), Link: {}.",
                   scan.deserializerModel, scan.deserializerAddress, *serializer, ConvertLinktoString(m_link));
    return 0;
}
