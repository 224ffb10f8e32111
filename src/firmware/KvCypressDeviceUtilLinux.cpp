// The Cypress devices attached in a boot or programming state, listed over libusb in a context of
// their own.
#include "KvFirmwareApi.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "firmware/BridgeUsbIds.h"
#include "firmware/UsbPortText.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

namespace {

// Enumeration skips every device whose vendor ID differs from this one before making any other
// check.
constexpr uint16_t kCypressVendor = kCypressVendorId;
// The FX20 in program mode, waiting for its bitstream and firmware; known by its ID alone.
constexpr uint16_t kFx20ProgramModeProduct = kFx20ProductId;
// Size of the buffer each string descriptor is read into.
constexpr int kStringBufferSize = 256;

// Deleters that let unique_ptr release the libusb context, the device list (dropping each device's
// reference) and an open handle on every return path.
struct ContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct DeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct HandleCloser {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};

// Index 0 means the device has no such string, so nothing is requested. Any libusb error also
// yields an empty string, which classification and naming treat as absent.
std::string ReadStringDescriptor(libusb_device_handle* handle, uint8_t index)
{
    if (handle == nullptr || index == 0)
        return {};
    unsigned char buffer[kStringBufferSize] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof(buffer));
    if (length <= 0)
        return {};
    // The returned length counts the bytes written, so the text does not depend on a terminator.
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// The usbfs node path, built from bus and address in three digits each: bus 1, address 4 gives
// /dev/bus/usb/001/004.
std::string UsbDevicePath(libusb_device* device)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    return path;
}

// True only when every term occurs in the text. The match is case-sensitive, so the caller
// lowercases first, and an empty term list gives true.
bool ContainsAllTerms(const std::string& text, std::initializer_list<const char*> terms)
{
    return std::all_of(terms.begin(), terms.end(),
                       [&text](const char* term) { return text.find(term) != std::string::npos; });
}

// The sysfs directory of the device's port, such as /sys/bus/usb/devices/1-1.4, with symlinks
// resolved where possible. The unresolved join is kept when resolution fails, and the device node
// path is used when the port text is empty.
std::string LocationPath(libusb_device* device)
{
    const std::string port = UsbPortText(device);
    if (port.empty())
        return UsbDevicePath(device);
    const std::filesystem::path joined = std::filesystem::path("/sys/bus/usb/devices") / port;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(joined, error);
    if (error || resolved.empty())
        return joined.string();
    return resolved.string();
}

// True when the device's configuration has a video interface: an FX20 that runs a camera's
// firmware carries the same IDs as one in program mode, which has none.
bool RunsACamera(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    // Configuration 0 is the first one. A device whose descriptor cannot be read counts as having
    // no video interface, so an FX20 with that ID is kept as a programmer.
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS || config == nullptr)
        return false;
    bool video = false;
    // Every alternate setting of every interface is checked, stopping at the first one of the
    // video class.
    for (uint8_t i = 0; i < config->bNumInterfaces && !video; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting && !video; ++a)
            video = config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_VIDEO;
    // Freed here on both outcomes; nothing returns between getting and freeing it.
    libusb_free_config_descriptor(config);
    return video;
}

// The record of one Cypress device, or false when it is not one of the listed kinds.
bool DescribeDevice(libusb_device* device, const libusb_device_descriptor& descriptor, cameraInfo& record)
{
    std::string product;
    std::string manufacturer;
    std::string serial;
    libusb_device_handle* raw = nullptr;
    // When opening fails, the strings stay empty and classification rests on the product ID.
    if (libusb_open(device, &raw) == LIBUSB_SUCCESS) {
        // Owns the handle, so it is closed when this block ends, after the three strings are read.
        std::unique_ptr<libusb_device_handle, HandleCloser> handle(raw);
        product = ReadStringDescriptor(raw, descriptor.iProduct);
        manufacturer = ReadStringDescriptor(raw, descriptor.iManufacturer);
        serial = ReadStringDescriptor(raw, descriptor.iSerialNumber);
    }
    KvCypressDeviceType type = KvCypressDeviceType::None;
    if (!KvClassifyCypressDevice(descriptor.idProduct, product, manufacturer, type))
        return false;
    // Reset only for a device that is kept, so no field from an earlier use carries over.
    record = cameraInfo();
    record.interfaceType = INTERFACE_USB;
    record.productType = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    record.cardName = KvSelectCypressDeviceName(product, manufacturer, type);
    record.productName = record.cardName;
    record.videoNode = UsbDevicePath(device);
    record.locationPath = LocationPath(device);
    record.serialNumber = serial;
    record.vendorId = descriptor.idVendor;
    record.productId = descriptor.idProduct;
    return true;
}

}  // namespace

bool KvClassifyCypressDevice(uint16_t productId, const std::string& product, const std::string& manufacturer,
                             KvCypressDeviceType& type)
{
    KvPublicCall call;
    type = KvCypressDeviceType::None;
    // Joined and lowercased so each term may appear in either string and in any case.
    std::string text = product + " " + manufacturer;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The checks run in this order and the first match wins. Text with "fx3" and "programmer" but
    // the boot loader's ID counts as FX3BootLoader, and the FX20's ID is decided by the ID alone,
    // before any FX3 text test.
    if (ContainsAllTerms(text, {"sd3", "boot"}) || (productId == kSd3BootLoaderProductId && ContainsAllTerms(text, {"westbridge"})))
        type = KvCypressDeviceType::SD3Boot;
    else if (productId == kFx20ProgramModeProduct)
        type = KvCypressDeviceType::FX20Programmer;
    else if (ContainsAllTerms(text, {"fx3", "bootloader"}) || productId == kFx3BootLoaderProductId)
        type = KvCypressDeviceType::FX3BootLoader;
    else if (ContainsAllTerms(text, {"fx3", "programmer"}) || productId == kFx3ProgrammerProductId)
        type = KvCypressDeviceType::FX3Programmer;
    // False, with type left at None, when nothing matched.
    return type != KvCypressDeviceType::None;
}

std::string KvGetCypressDeviceTypeName(KvCypressDeviceType type)
{
    KvPublicCall call;
    switch (type) {
    case KvCypressDeviceType::SD3Boot: return "SD3 Boot";
    case KvCypressDeviceType::FX3BootLoader: return "FX3 BootLoader";
    case KvCypressDeviceType::FX3Programmer: return "FX3 Programmer";
    case KvCypressDeviceType::FX20Programmer: return "FX20 Programmer";
    default: return "Unknown Cypress Device";
    }
}

// The product string when there is one, else the manufacturer, else the type's generic name.
std::string KvSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                      KvCypressDeviceType type)
{
    KvPublicCall call;
    if (!product.empty())
        return product;
    if (!manufacturer.empty())
        return manufacturer;
    return KvGetCypressDeviceTypeName(type);
}

int KvEnumerateCypressDevices(std::vector<cameraInfo>& devices)
{
    KvPublicCall call;
    // Cleared first, so on any failure the vector is empty.
    devices.clear();
    libusb_context* rawContext = nullptr;
    int result = libusb_init(&rawContext);
    if (result != LIBUSB_SUCCESS) {
        KvLogger::error("[{}][{}] Failed to initialize libusb: {}", "KvEnumerateCypressDevices", __LINE__,
                        libusb_error_name(result));
        return call.Result(result);
    }
    // Declared before the list so it is destroyed after it: the device list is freed while its
    // context still exists.
    std::unique_ptr<libusb_context, ContextDeleter> context(rawContext);
    libusb_device** rawList = nullptr;
    // A negative count is a libusb error code and becomes the call's result.
    const ssize_t count = libusb_get_device_list(rawContext, &rawList);
    if (count < 0) {
        result = static_cast<int>(count);
        KvLogger::error("[{}][{}] Failed to get USB device list: {}", "KvEnumerateCypressDevices", __LINE__,
                        libusb_error_name(result));
        return call.Result(result);
    }
    std::unique_ptr<libusb_device*, DeviceListDeleter> list(rawList);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(rawList[i], &descriptor) != LIBUSB_SUCCESS ||
            descriptor.idVendor != kCypressVendor)
            continue;
        // An FX20 with a video interface is running a camera, not waiting in program mode, and is
        // left out.
        if (descriptor.idProduct == kFx20ProgramModeProduct && RunsACamera(rawList[i]))
            continue;
        cameraInfo record;
        if (!DescribeDevice(rawList[i], descriptor, record))
            continue;
        // index is the record's position in the returned vector, counting only kept devices.
        record.index = static_cast<int32_t>(devices.size());
        devices.push_back(std::move(record));
    }
    // On success the result is the number of devices kept, 0 when none matched.
    return call.Result(static_cast<int>(devices.size()));
}
