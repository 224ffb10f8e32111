/*
 * Turns the camera manager's camera list and the Cypress bridge listing into KvDeviceRecord
 * values. ScanDevices() joins the two scans, and a failed scan adds no records. CameraRecord() and
 * BridgeRecord() fill a record's identity fields (kind, node, locationPath, serial), which
 * SameDevice() compares, and its usbLocation, which UsbPortOfLocation() takes from the last
 * component of the location path. The camera manager is used only while its mutex is held.
 */
#include "discovery/DeviceRecords.h"

#include <cctype>
#include <exception>
#include <mutex>

#include "KvFirmwareApi.h"
#include "camera/KvCameraManager.h"
#include "foundation/KvLogger.h"

namespace {

// "<bus>-<port>[.<port>...]": digits, one '-', then digits separated by single dots.
bool IsUsbPortName(const std::string& name)
{
    const auto dash = name.find('-');
    // A dash at the start, none at all, or a dash at the end rules the name out, as in "usb1" or
    // "1-".
    if (dash == 0 || dash == std::string::npos || dash + 1 == name.size())
        return false;
    bool digitBefore = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isdigit(c)) {
            digitBefore = true;
            continue;
        }
        // For example, "2-1.4" passes; "1-3-4" fails at its second '-', "2-1..4" fails at the
        // second '.', which has no digit before it, and "2-1." fails because the '.' is the last
        // character.
        const bool separator = (i == dash) || (i > dash && c == '.');
        if (!separator || !digitBefore || i + 1 == name.size())
            return false;
        digitBefore = false;
    }
    return true;
}

std::vector<KvDeviceRecord> ScanCameras()
{
    std::vector<cameraInfo> cameras;
    try {
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        cameras = CameraManagerLocked()->ListCameras();
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] The camera list failed: {}", "ScanDevices", __LINE__, error.what());
        // A failure leaves no camera records from this scan.
        cameras.clear();
    }
    std::vector<KvDeviceRecord> records;
    records.reserve(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i)
        records.push_back(CameraRecord(cameras[i], static_cast<int32_t>(i)));
    return records;
}

std::vector<KvDeviceRecord> ScanBridges()
{
    std::vector<cameraInfo> bridges;
    try {
        KvEnumerateCypressDevices(bridges);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] The bridge list failed: {}", "ScanDevices", __LINE__, error.what());
        bridges.clear();
    }
    std::vector<KvDeviceRecord> records;
    records.reserve(bridges.size());
    for (std::size_t i = 0; i < bridges.size(); ++i)
        records.push_back(BridgeRecord(bridges[i], static_cast<int32_t>(i)));
    return records;
}

}  // namespace

std::string UsbPortOfLocation(const std::string& locationPath)
{
    const auto slash = locationPath.rfind('/');
    const std::string last = slash == std::string::npos ? locationPath : locationPath.substr(slash + 1);
    return IsUsbPortName(last) ? last : std::string();
}

KvDeviceRecord CameraRecord(const cameraInfo& info, int32_t index)
{
    KvDeviceRecord record;
    record.kind = KvDeviceKind::Camera;
    record.productName = info.productName;
    record.displayName = CameraDisplayName(info);
    record.node = info.videoNode;
    record.serial = info.serialNumber;
    // Only USB cameras get a port. Because the port must be non-empty and the interface USB, the
    // others never match a USB port removal in the tracker.
    record.usbLocation = info.interfaceType == INTERFACE_USB ? UsbPortOfLocation(info.locationPath) : std::string();
    record.locationPath = info.locationPath;
    record.productType = info.productType;
    record.interfaceType = info.interfaceType;
    record.vendorId = info.vendorId;
    record.productId = info.productId;
    record.index = index;
    return record;
}

KvDeviceRecord BridgeRecord(const cameraInfo& info, int32_t index)
{
    KvDeviceRecord record;
    record.kind = KvDeviceKind::Bridge;
    // The bridge type comes from the product id and the card name; the product name is that type's
    // name, and no display name is set.
    KvClassifyCypressDevice(info.productId, info.cardName, "", record.bridgeType);
    record.productName = KvGetCypressDeviceTypeName(record.bridgeType);
    record.node = info.videoNode;
    record.serial = info.serialNumber;
    record.usbLocation = UsbPortOfLocation(info.locationPath);
    record.locationPath = info.locationPath;
    record.productType = info.productType;
    // Set to USB whatever the listing reported.
    record.interfaceType = INTERFACE_USB;
    record.vendorId = info.vendorId;
    record.productId = info.productId;
    record.index = index;
    return record;
}

std::vector<KvDeviceRecord> ScanDevices()
{
    std::vector<KvDeviceRecord> records = ScanCameras();
    std::vector<KvDeviceRecord> bridges = ScanBridges();
    // Bridge indexes start again from 0 after the cameras, so an index alone does not pick out a
    // record; SameDevice() does not use it.
    records.insert(records.end(), bridges.begin(), bridges.end());
    return records;
}

void ForgetVideoNode(const std::string& node)
{
    try {
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        // Done under the camera manager's mutex; a throw is logged and not passed on.
        CameraManagerLocked()->ForgetVideoNode(node);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "ForgetVideoNode", __LINE__, error.what());
    }
}
