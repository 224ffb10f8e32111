// Device family: discovery, camera creation, open and close, identity.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// Answers (count, names), with the names found by the library.
py::tuple PyKvDiscoverCameraDevices()
{
    std::vector<std::string> names;
    // The library fills `names` while the interpreter lock is released, so only plain C++ strings
    // are touched inside.
    const int count = Unlocked([&] { return KvDiscoverCameraDevices(names); });
    std::vector<ListedText> listed;
    listed.reserve(names.size());
    // Each name is moved into a ListedText rather than copied.
    for (std::string& name : names)
        listed.push_back({std::move(name)});
    return py::make_tuple(count, std::move(listed));
}

// Each identity query hands its library function and the camera to QueryCamera; the parts of the
// answering tuple follow the rule Docstring's TupleAnswer describes.
py::tuple PyKvGetDeviceName(CameraRef c) { return QueryCamera(&KvGetDeviceName, std::move(c)); }
py::tuple PyKvGetDevicePath(CameraRef c) { return QueryCamera(&KvGetDevicePath, std::move(c)); }
py::tuple PyKvGetDeviceInterfaceType(CameraRef c) { return QueryCamera(&KvGetDeviceInterfaceType, std::move(c)); }
py::tuple PyKvGetDeviceProductType(CameraRef c) { return QueryCamera(&KvGetDeviceProductType, std::move(c)); }
py::tuple PyKvGetHardwareID(CameraRef c) { return QueryCamera(&KvGetHardwareID, std::move(c)); }
py::tuple PyKvGetUSBDeviceSpeed(CameraRef c) { return QueryCamera(&KvGetUSBDeviceSpeed, std::move(c)); }
py::tuple PyKvGetSerialNumber(CameraRef c) { return QueryCamera(&KvGetSerialNumber, std::move(c)); }
// Takes no camera: the library's text is returned as a Python str through Text.
py::str PyKvGetSDKVersion() { return Text(Unlocked([&] { return KvGetSDKVersion(); })); }

}  // namespace

// Library functions that need no conversion are bound through Released<...> directly; the others
// go through the wrappers above. After the number, each Bind takes the Python name, the summary,
// the callable and then the parameter names.
std::vector<FunctionEntry> DeviceFunctions()
{
    return {
        Bind(4, "KvDiscoverCameraDevices", "Discover available camera devices", &PyKvDiscoverCameraDevices),
        Bind(5, "KvInitialCameraDevice", "Initialize camera device by index", Released<&KvInitialCameraDevice>,
             "index"),
        Bind(6, "KvOpen", "Open camera device", Released<&KvOpen>, "camera"),
        Bind(7, "KvClose", "Close camera device", Released<&KvClose>, "camera"),
        Bind(8, "KvIsKaveloCamera", "Check if camera is Kavelo camera", Released<&KvIsKaveloCamera>, "camera"),
        Bind(9, "KvGetDeviceName", "Get camera device name", &PyKvGetDeviceName, "camera"),
        Bind(10, "KvGetDevicePath", "Get camera device path", &PyKvGetDevicePath, "camera"),
        Bind(11, "KvGetDeviceInterfaceType", "Get camera device interface type", &PyKvGetDeviceInterfaceType, "camera"),
        Bind(12, "KvGetDeviceProductType", "Get camera device product type", &PyKvGetDeviceProductType, "camera"),
        Bind(13, "KvGetHardwareID", "Get camera hardware ID", &PyKvGetHardwareID, "camera"),
        Bind(14, "KvGetUSBDeviceSpeed", "Get USB device speed", &PyKvGetUSBDeviceSpeed, "camera"),
        Bind(79, "KvGetSDKVersion", "Get SDK version", &PyKvGetSDKVersion),
        Bind(80, "KvGetSerialNumber", "Get camera serial number", &PyKvGetSerialNumber, "camera"),
    };
}

}  // namespace kvpy
