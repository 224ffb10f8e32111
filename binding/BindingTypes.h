// The Python types of the module, one function per registration step that adds types.
#pragma once

#include "BindingSupport.h"

namespace kvpy {

void RegisterStringList(py::module_& m);
void RegisterCoreEnums(py::module_& m);       // log level, product, capture result, interface, USB speed
void RegisterFormat(py::module_& m);
void RegisterImageFormat(py::module_& m);
void RegisterHeaders(py::module_& m);
void RegisterControlEnums(py::module_& m);    // properties, flash, OSP flag, FX3 target, sensor, upgrade, IMU
void RegisterImuIspu(py::module_& m);
void RegisterDistortionModel(py::module_& m);
void RegisterIntrinsics(py::module_& m);
void RegisterCamera(py::module_& m);
void RegisterRoute(py::module_& m);
// The types of the functions added after the first 78.
void RegisterTimestampSource(py::module_& m);  // KV_TIMESTAMP_SOURCE, before the record naming it
void RegisterFrameInfo(py::module_& m);
void RegisterFirmwareImageKind(py::module_& m);
void RegisterFirmwareImageInfo(py::module_& m);
void RegisterBridgeKind(py::module_& m);
void RegisterWriteLock(py::module_& m);       // the refusal record and the held lock
// The frame intervals of a format's size.
void RegisterFrameInterval(py::module_& m);
void RegisterFrameIntervalType(py::module_& m);
void RegisterConsoleLog(py::module_& m);
void RegisterFrameIntervals(py::module_& m);
void RegisterFormatEntry(py::module_& m);
void RegisterFormatDetails(py::module_& m);
// The frame sizes of a pixel format: a list or a range.
void RegisterFrameSize(py::module_& m);
void RegisterFrameSizeType(py::module_& m);
void RegisterFrameSizes(py::module_& m);
// The types of the board, bridge, MCU, log-callback and dma-buf functions.
void RegisterMcuEnums(py::module_& m);           // KV_MCU_TYPE, KvMcuState
void RegisterCypressDeviceType(py::module_& m);
void RegisterCameraInfo(py::module_& m);
void RegisterImuSelfTest(py::module_& m);
void RegisterGmslMarginResult(py::module_& m);

}  // namespace kvpy
