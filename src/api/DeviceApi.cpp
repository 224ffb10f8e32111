/*
 * Device functions: discovery and camera creation go through the shared camera manager under its
 * mutex, with the results moved into the caller's lists by HandOver; the per-camera getters read
 * fields of the camera's info or, for USB facts, a checked USB camera; and the FX3 listing filters
 * the Cypress enumeration. Each function answers through a KvPublicCall.
 */
#include "KvDeviceApi.h"

#include <exception>

#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>

#include "KvFirmwareApi.h"
#include "api/KvCameraChecks.h"
#include "camera/KvCameraManager.h"
#include "foundation/KvPublicCall.h"

namespace {

// Moves the manager's result into the caller's list; the number of entries, or -1 (logged) when it
// does not fit an int.
template <class Entry>
int HandOver(std::vector<Entry>& out, std::vector<Entry>&& found, const char* functionName)
{
    out = std::move(found);
    const std::size_t count = out.size();
    // The list is handed over even when it is too long: out already holds every entry when -1
    // comes back, e.g. for 2147483648 entries.
    if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        KvLogger::error("{}: Too many camera devices discovered: {}", functionName, count);
        return -1;
    }
    return static_cast<int>(count);
}

// The USB bridges the Cypress device listing finds; none when USB cannot be reached.
std::vector<cameraInfo> ListCypressDevices()
{
    std::vector<cameraInfo> devices;
    try {
        KvEnumerateCypressDevices(devices);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvDiscoverFX3Devices", __LINE__, error.what());
        // A failed enumeration is logged under KvDiscoverFX3Devices' name and yields an empty
        // list, never a partial one.
        devices.clear();
    }
    return devices;
}

}  // namespace

int KvDiscoverCameraDevices(std::vector<std::string>& devices)
{
    KvPublicCall call;
    std::vector<std::string> found;
    {
        // The mutex is held only while the manager discovers; the hand-over and its count check
        // run after it is released.
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        found = CameraManagerLocked()->DiscoverCameraDevices();
    }
    return call.Result(HandOver(devices, std::move(found), "KvDiscoverCameraDevices"));
}

int KvDiscoverCameraDevicesWithLocation(std::vector<std::pair<std::string, std::string>>& devices)
{
    KvPublicCall call;
    std::vector<std::pair<std::string, std::string>> found;
    {
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        found = CameraManagerLocked()->DiscoverCameraDevicePaths();
    }
    return call.Result(HandOver(devices, std::move(found), "KvDiscoverCameraDevicesWithLocation"));
}

std::shared_ptr<KvCamera> KvInitialCameraDevice(int32_t index)
{
    KvPublicCall call;
    // Here the lock lives until the function returns, so it covers creating the camera at index;
    // what a bad index gives is the manager's answer.
    std::lock_guard<std::mutex> lock(CameraManagerMutex());
    return call.Result(CameraManagerLocked()->InitialCameraDevice(index));
}

int KvInitialCameraDevicesWithLocation(std::vector<std::pair<std::string, std::string>>& devices,
                                       std::vector<std::shared_ptr<KvCamera>>& cameras)
{
    KvPublicCall call;
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::shared_ptr<KvCamera>> made;
    try {
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        // The manager receives found to fill alongside the cameras it makes; an exception, even
        // from taking the lock, clears both of the caller's lists and answers -1.
        made = CameraManagerLocked()->InitialCameraDevices(found);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvInitialCameraDevicesWithLocation", __LINE__, error.what());
        devices.clear();
        cameras.clear();
        return call.Result(-1);
    }
    // cameras is replaced before the count check, so on -1 from HandOver both lists still hold the
    // results; the count returned is that of devices.
    cameras = std::move(made);
    return call.Result(HandOver(devices, std::move(found), "KvInitialCameraDevicesWithLocation"));
}

int KvOpen(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvOpen"));
    return call.Result(camera->Open());
}

int KvClose(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvClose"));
    // Close gives nothing back, so any non-null camera answers 0.
    camera->Close();
    return call.Result(0);
}

int KvIsKaveloCamera(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(-1);
    // Not a bool: 0 for a maker product, -1 for anything else and for null.
    return call.Result(IsMakerProduct(camera->GetCameraInfo().productType) ? 0 : -1);
}

int KvGetDevicePath(std::shared_ptr<KvCamera> camera, std::string& path)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(-1);
    path = camera->GetCameraInfo().videoNode;
    return call.Result(0);
}

int KvGetDeviceName(std::shared_ptr<KvCamera> camera, std::string& name)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(-1);
    name = camera->GetCameraInfo().productName;
    return call.Result(0);
}

int KvGetDeviceInterfaceType(std::shared_ptr<KvCamera> camera, KV_CAMERA_INTERFACE_TYPE& type)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(-1);
    type = camera->GetCameraInfo().interfaceType;
    return call.Result(0);
}

int KvGetDeviceProductType(std::shared_ptr<KvCamera> camera, KV_CAMERA_PRODUCT_TYPE& type)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(-1);
    type = camera->GetCameraInfo().productType;
    return call.Result(0);
}

int KvGetSerialNumber(std::shared_ptr<KvCamera> camera, std::string& serialNumber)
{
    KvPublicCall call;
    // Cleared first, so every failure leaves it empty; an empty serial in the camera's info also
    // answers -1.
    serialNumber.clear();
    if (!camera)
        return call.Result(-1);
    serialNumber = camera->GetCameraInfo().serialNumber;
    return call.Result(serialNumber.empty() ? -1 : 0);
}

int KvGetUSBDeviceSpeed(std::shared_ptr<KvCamera> camera, KV_USB_DEVICE_SPEED& speed)
{
    KvPublicCall call;
    auto generic = RequireUsbCamera(camera, "KvGetUSBDeviceSpeed");
    if (!generic)
        return call.Result(-1);
    return call.Result(generic->GetUSBDeviceSpeed(speed));
}

int KvGetHardwareID(std::shared_ptr<KvCamera> camera, std::string& hardwareId)
{
    KvPublicCall call;
    auto generic = RequireUsbCamera(camera, "KvGetHardwareID");
    if (!generic)
        return call.Result(-1);
    // Written even when empty, in which case the answer is -1.
    hardwareId = generic->GetHardwareID();
    return call.Result(hardwareId.empty() ? -1 : 0);
}

int KvDiscoverFX3Devices(std::vector<std::pair<std::string, std::string>>& devices)
{
    KvPublicCall call;
    devices.clear();
    for (const cameraInfo& info : ListCypressDevices()) {
        // FX3 and SD3 boot devices only: an FX20 in program mode takes no FX3 download.
        KvCypressDeviceType type = KvCypressDeviceType::None;
        // Only the product id is used to classify; the other two arguments are passed empty.
        KvClassifyCypressDevice(info.productId, "", "", type);
        if (type == KvCypressDeviceType::FX20Programmer)
            continue;
        // The product name is preferred; an entry without one is named by its card name, paired
        // with its location path.
        devices.emplace_back(info.productName.empty() ? info.cardName : info.productName, info.locationPath);
    }
    return call.Result(static_cast<int>(devices.size()));
}
