// The hot-plug family: KvListDevices, and listeners of cameras and bridges that arrive and leave,
// called on a thread of the module's own (see DeviceEventRelay), never on the library's.
#include "BindingSupport.h"

#include "DeviceEventRelay.h"

namespace kvpy {
namespace {

// This is called only from the KvListDevices entry's register step, so the enums, the record and
// the event are registered together with that function.
void RegisterDeviceEventTypes(py::module_& m)
{
    py::enum_<KvDeviceKind>(m, "KvDeviceKind", "A camera the SDK can open, or a USB bridge in a boot loader or program mode")
        .value("Camera", KvDeviceKind::Camera)
        .value("Bridge", KvDeviceKind::Bridge);
    py::enum_<KvDeviceEventKind>(m, "KvDeviceEventKind", "What a device event tells")
        .value("Added", KvDeviceEventKind::Added)
        .value("Removed", KvDeviceEventKind::Removed);
    using R = KvDeviceRecord;
    // With no constructor or setters, Python receives these records from the module and can only
    // read them.
    py::class_<R>(m, "KvDeviceRecord", "One camera or bridge, as KvListDevices and the device events give it")
        .def_readonly("kind", &R::kind)
        .def_property_readonly("productName", [](const R& r) { return Text(r.productName); })
        .def_property_readonly("displayName", [](const R& r) { return Text(r.displayName); })
        .def_property_readonly("node", [](const R& r) { return Text(r.node); })
        .def_property_readonly("serial", [](const R& r) { return Text(r.serial); })
        .def_property_readonly("usbLocation", [](const R& r) { return Text(r.usbLocation); })
        .def_property_readonly("locationPath", [](const R& r) { return Text(r.locationPath); })
        .def_readonly("productType", &R::productType)
        .def_readonly("interfaceType", &R::interfaceType)
        .def_readonly("bridgeType", &R::bridgeType)
        .def_readonly("vendorId", &R::vendorId)
        .def_readonly("productId", &R::productId)
        .def_readonly("index", &R::index)
        .def("__repr__", [](const R& r) {
            // py::cast turns the kind into its registered enum object, so the repr shows a member
            // name and not a number.
            return py::str("KvDeviceRecord(kind={}, index={}, productName={!r}, node={!r}, serial={!r}, usbLocation={!r})")
                .format(py::cast(r.kind), r.index, Text(r.productName), Text(r.node), Text(r.serial),
                        Text(r.usbLocation));
        });
    py::class_<KvDeviceEvent>(m, "KvDeviceEvent", "A camera or bridge that arrived or left")
        .def_readonly("kind", &KvDeviceEvent::kind)
        .def_readonly("device", &KvDeviceEvent::device)
        .def("__repr__", [](const KvDeviceEvent& e) {
            // Casting the device gives a KvDeviceRecord object, and {!r} then uses the record's
            // own __repr__ above.
            return py::str("KvDeviceEvent(kind={}, device={!r})").format(py::cast(e.kind), py::cast(e.device));
        });
}

py::tuple PyKvListDevices()
{
    std::vector<KvDeviceRecord> devices;
    // The count is the library's answer; the docstring gives -1 for failure, and the list is
    // returned beside it in every case.
    const int count = KvListDevices(devices);
    return py::make_tuple(count, py::cast(devices));
}

int PyKvAddDeviceEventListener(py::object callback)
{
    // The check runs when the listener is added, so a non-callable raises TypeError now rather
    // than failing when an event arrives.
    if (!PyCallable_Check(callback.ptr()))
        throw py::type_error("the device event callback must be callable");
    // The relay keeps the callback object and returns the listener's id.
    return DeviceEventRelay::Instance().Add(std::move(callback));
}

int PyKvRemoveDeviceEventListener(int listenerId)
{
    // The relay's answer is passed through unchanged: 0 when removed, -1 for an unknown id, as the
    // docstring states.
    return DeviceEventRelay::Instance().Remove(listenerId);
}

void PyRemoveAllDeviceEventListeners()
{
    // This runs through the atexit hook registered below, so every listener is removed as the
    // interpreter shuts down.
    DeviceEventRelay::Instance().RemoveAll();
}

}  // namespace

std::vector<FunctionEntry> DeviceEventFunctions()
{
    // This entry is built as a FunctionEntry with its own register lambda rather than through
    // Bind, because registering it also adds the device types and the atexit hook.
    FunctionEntry list{301, "KvListDevices",
                       "The cameras (in KvInitialCameraDevice's index order) and the bridges waiting in a boot "
                       "loader or program mode: (count, [KvDeviceRecord, ...]); count -1 on failure",
                       [](py::module_& m, const FunctionEntry& e) {
                           RegisterDeviceEventTypes(m);
                           m.def(e.name, &PyKvListDevices, e.doc);
                           // The hook is registered once, along with KvListDevices, so there is no
                           // need to remove listeners before exiting.
                           py::module_::import("atexit").attr("register")(
                               py::cpp_function(&PyRemoveAllDeviceEventListeners));
                       }};
    FunctionEntry add{302, "KvAddDeviceEventListener",
                      "Call callback(KvDeviceEvent) for each camera or bridge that arrives or leaves from now on, "
                      "in order, on a thread of the module (events that come while a call runs wait for it). "
                      "The callback may list, open and close cameras. Returns the listener's id (>= 1), or -1 "
                      "when the library cannot watch (logged). An exception of the callback goes to "
                      "sys.unraisablehook and later events still come.",
                      [](py::module_& m, const FunctionEntry& e) {
                          // py::arg makes callback usable as a keyword argument, matching the name
                          // in the docstring.
                          m.def(e.name, &PyKvAddDeviceEventListener, e.doc, py::arg("callback"));
                      }};
    FunctionEntry remove{303, "KvRemoveDeviceEventListener",
                         "Unregister a listener: returns 0 once its callback is not running and will not be called "
                         "again (from inside that callback: at once), -1 for an unknown id",
                         [](py::module_& m, const FunctionEntry& e) {
                             // The id to pass here is the one KvAddDeviceEventListener returned,
                             // which is 1 or more.
                             m.def(e.name, &PyKvRemoveDeviceEventListener, e.doc, py::arg("listenerId"));
                         }};
    // The three entries carry the numbers 301 to 303.
    return {list, add, remove};
}

}  // namespace kvpy
