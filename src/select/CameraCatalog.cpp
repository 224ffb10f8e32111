/*
 * Lists cameras with one scan that both names them and makes them, then fills one entry per camera
 * from the device queries. Read pairs each found name and location with its camera by position. It
 * raises through SelectError when the scan fails or the two lists differ in length, and also when
 * a camera could not be made. Other failed queries only leave their fields unset. Describe gives a
 * one-line label.
 */
#include "CameraCatalog.h"

#include <cstdio>
#include <utility>

#include "SelectError.h"
#include "PrintableText.h"

namespace kavelo {

namespace {

// "vid_046d&pid_0825" into its two numbers.
bool ParseHardwareId(const std::string& text, uint16_t& vendor, uint16_t& product)
{
    unsigned int v = 0, p = 0;
    int consumed = 0;
    // %n records how far parsing got, so any trailing text fails; each number takes up to four hex
    // digits, and the prefixes must match in lowercase.
    if (std::sscanf(text.c_str(), "vid_%4x&pid_%4x%n", &v, &p, &consumed) != 2 ||
        static_cast<size_t>(consumed) != text.size())
        return false;
    vendor = static_cast<uint16_t>(v);
    product = static_cast<uint16_t>(p);
    return true;
}

void ReadUsbFields(CameraEntry& entry, const std::string& location)
{
    KV_USB_DEVICE_SPEED speed = USB_DEVICE_SPEED_UNKNOWN;
    // Speed and ids are set only when the query succeeds and yields a usable value; otherwise
    // those fields keep their defaults.
    if (KvGetUSBDeviceSpeed(entry.camera, speed) == 0 && speed != USB_DEVICE_SPEED_UNKNOWN)
        entry.usbSpeed = speed;
    if (!location.empty())
        entry.usbLocation = location;
    std::string hardwareId;
    uint16_t vendor = 0, product = 0;
    if (KvGetHardwareID(entry.camera, hardwareId) == 0 && ParseHardwareId(hardwareId, vendor, product)) {
        entry.vendorId = vendor;
        entry.productId = product;
    }
}

CameraEntry ReadEntry(int index, const std::pair<std::string, std::string>& found, std::shared_ptr<KvCamera> camera)
{
    CameraEntry entry;
    entry.index = index;
    entry.displayName = found.first;
    entry.camera = std::move(camera);
    if (!entry.camera)
        SelectError::RaiseFailed("camera " + std::to_string(index) + " (" + found.first +
                                     ") could not be made; try again");
    // The results of these four queries are not checked.
    KvGetDeviceName(entry.camera, entry.name);
    KvGetDevicePath(entry.camera, entry.deviceNode);
    KvGetDeviceInterfaceType(entry.camera, entry.interfaceType);
    KvGetDeviceProductType(entry.camera, entry.productType);
    std::string serial;
    if (KvGetSerialNumber(entry.camera, serial) == 0)
        entry.serialNumber = serial;
    if (entry.interfaceType == INTERFACE_USB)
        ReadUsbFields(entry, found.second);
    // KvIsKaveloCamera reports a maker camera by returning 0.
    entry.makerCamera = KvIsKaveloCamera(entry.camera) == 0;
    return entry;
}

}  // namespace

std::vector<CameraEntry> CameraCatalog::Read()
{
    // One look at the devices: the cameras are made by the scan that lists them.
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::shared_ptr<KvCamera>> cameras;
    // Lists of different lengths would pair names with the wrong cameras, so they count as a
    // failed scan.
    if (KvInitialCameraDevicesWithLocation(found, cameras) < 0 || cameras.size() != found.size())
        SelectError::RaiseFailed("cannot list the cameras");
    std::vector<CameraEntry> entries;
    for (size_t i = 0; i < found.size(); ++i)
        entries.push_back(ReadEntry(static_cast<int>(i), found[i], cameras[i]));
    return entries;
}

std::string CameraCatalog::Describe(const CameraEntry& entry)
{
    // Only the name passes through Printable; the device node goes in as it is.
    return std::to_string(entry.index) + " " + Printable(entry.name) + " (" + entry.deviceNode + ")";
}

}  // namespace kavelo
