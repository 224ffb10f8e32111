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

}  // namespace kvpy
