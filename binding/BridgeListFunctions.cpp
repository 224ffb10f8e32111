// Listing of the USB bridges in their boot loaders and program modes, and of the cameras with their
// locations: lists of (name, location path) tuples or of cameraInfo records, with their count.
#include "BindingSupport.h"

#include <utility>

namespace kvpy {
namespace {

using Located = std::vector<std::pair<std::string, std::string>>;

// This serves any library discovery function that fills (name, location path) pairs, so the two
// discovery calls below share the same conversion.
py::tuple NamesWithLocations(int (*discover)(Located&))
{
    Located devices;
    // The count is the library's own answer and is returned as it is; it is not taken from the
    // list's length.
    const int count = Unlocked([&] { return discover(devices); });
    // The Python list is built only after Unlocked returns, so the interpreter lock is held again.
    py::list listed;
    for (const auto& device : devices)
        listed.append(py::make_tuple(Text(device.first), Text(device.second)));
    return py::make_tuple(count, listed);
}

py::tuple PyKvDiscoverCameraDevicesWithLocation() { return NamesWithLocations(&KvDiscoverCameraDevicesWithLocation); }
py::tuple PyKvDiscoverFX3Devices() { return NamesWithLocations(&KvDiscoverFX3Devices); }

py::tuple PyKvEnumerateCypressDevices()
{
    std::vector<cameraInfo> devices;
    const int count = Unlocked([&] { return KvEnumerateCypressDevices(devices); });
    // The vector is cast into a Python list of cameraInfo records, which must already be
    // registered (RegisterCameraInfo).
    return py::make_tuple(count, std::move(devices));
}

// (recognised, type); the texts as str or bytes, as the USB descriptors gave them.
py::tuple PyKvClassifyCypressDevice(uint16_t productId, const std::string& product, const std::string& manufacturer)
{
    // The type starts at None, so an unrecognised device answers (False, None) if the library
    // leaves it unchanged.
    KvCypressDeviceType type = KvCypressDeviceType::None;
    const bool known = Unlocked([&] { return KvClassifyCypressDevice(productId, product, manufacturer, type); });
    return py::make_tuple(known, type);
}

py::str PyKvGetCypressDeviceTypeName(KvCypressDeviceType type)
{
    // Only the library call runs without the interpreter lock; Text builds the str from its result
    // after the lock is back.
    return Text(Unlocked([&] {
        return KvGetCypressDeviceTypeName(type);
    }));
}

py::str PyKvSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                    KvCypressDeviceType type)
{
    // The product and manufacturer strings are passed on unchanged, and the chosen name comes back
    // as str.
    return Text(Unlocked([&] { return KvSelectCypressDeviceName(product, manufacturer, type); }));
}

}  // namespace

std::vector<FunctionEntry> BridgeListFunctions()
{
    // Each entry gives a number, the Python name, the docstring, the wrapper and, where there are
    // any, its argument names in order.
    return {
        Bind(205, "KvDiscoverCameraDevicesWithLocation", "Discover camera devices with their location paths",
             &PyKvDiscoverCameraDevicesWithLocation),
        Bind(206, "KvDiscoverFX3Devices", "Discover FX3 and SD3 bridges in their boot loaders with their location paths",
             &PyKvDiscoverFX3Devices),
        Bind(207, "KvEnumerateCypressDevices", "List the Cypress bridges in boot loaders and program mode",
             &PyKvEnumerateCypressDevices),
        Bind(208, "KvClassifyCypressDevice", "Tell the kind of a Cypress device from its USB IDs and strings",
             &PyKvClassifyCypressDevice, "productId", "product", "manufacturer"),
        Bind(209, "KvGetCypressDeviceTypeName", "Get the name of a Cypress device kind", &PyKvGetCypressDeviceTypeName,
             "type"),
        Bind(210, "KvSelectCypressDeviceName", "Choose a Cypress device's display name",
             &PyKvSelectCypressDeviceName, "product", "manufacturer", "type"),
    };
}

}  // namespace kvpy
