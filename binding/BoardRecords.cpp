// The records of the board, bridge and MCU functions: read-only, owned by Python, texts as str
// (U+FFFD for bytes that are no UTF-8: they come from USB descriptors).
#include "BindingTypes.h"

namespace kvpy {

// Each text field goes through Text on every read, so Python gets a str; numbers and enums are
// exposed as they are. With no constructor or setters defined, Python can read these records but
// cannot build or change them.
void RegisterCameraInfo(py::module_& m)
{
    using I = cameraInfo;
    py::class_<I>(m, "cameraInfo")
        .def_readonly("index", &I::index)
        .def_readonly("interfaceType", &I::interfaceType)
        .def_readonly("productType", &I::productType)
        .def_property_readonly("cardName", [](const I& i) { return Text(i.cardName); })
        .def_property_readonly("videoNode", [](const I& i) { return Text(i.videoNode); })
        .def_property_readonly("locationPath", [](const I& i) { return Text(i.locationPath); })
        .def_property_readonly("productName", [](const I& i) { return Text(i.productName); })
        .def_property_readonly("serialNumber", [](const I& i) { return Text(i.serialNumber); })
        .def_readonly("vendorId", &I::vendorId)
        .def_readonly("productId", &I::productId)
        .def_property_readonly("mediaDevicePath", [](const I& i) { return Text(i.mediaDevicePath); })
        .def_readonly("mediaDeviceType", &I::mediaDeviceType)
        .def_readonly("i2cBus", &I::i2cBus)
        .def_property_readonly("i2cNode", [](const I& i) { return Text(i.i2cNode); })
        .def_readonly("i2cAddress", &I::i2cAddress)
        .def_property_readonly("subdevNode", [](const I& i) { return Text(i.subdevNode); })
        .def_readonly("activePathCount", &I::activePathCount)
        .def_readonly("activeRouteIndex", &I::activeRouteIndex)
        .def("__repr__", [](const I& i) {
            // Each ID is padded to four uppercase hex digits, so a vendorId of 0x4B4 shows as
            // 0x04B4.
            return py::str("cameraInfo(productName={!r}, locationPath={!r}, vendorId=0x{:04X}, productId=0x{:04X})")
                .format(Text(i.productName), Text(i.locationPath), i.vendorId, i.productId);
        });
}

void RegisterImuSelfTest(py::module_& m)
{
    using T = IMUSelfTest;
    // There are six read-only fields, one per axis name, and Python cannot create the record
    // itself.
    py::class_<T>(m, "IMUSelfTest")
        .def_readonly("accX", &T::accX)
        .def_readonly("accY", &T::accY)
        .def_readonly("accZ", &T::accZ)
        .def_readonly("gyrX", &T::gyrX)
        .def_readonly("gyrY", &T::gyrY)
        .def_readonly("gyrZ", &T::gyrZ);
}

void RegisterGmslMarginResult(py::module_& m)
{
    // Both margins are read-only, and the record comes only from KvGMSLMarginAlgo's tuple.
    py::class_<GMSLMarginResult>(m, "GMSLMarginResult")
        .def_readonly("forwardMargin", &GMSLMarginResult::forwardMargin)
        .def_readonly("reverseMargin", &GMSLMarginResult::reverseMargin);
}

}  // namespace kvpy
