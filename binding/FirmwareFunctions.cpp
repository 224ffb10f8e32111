// Firmware family: firmware versions, boot-data headers (from the camera and from files), USB
// bridge and sensor firmware upgrades with progress, product information.
//
// Entries are added here as the library declares the functions, one line each through the
// shared adapters, e.g.
//   Bind(35, "KvGetBootdataHeaderV2", "Get bootdata header v2", &PyKvGetBootdataHeaderV2)
// with  py::tuple PyKvGetBootdataHeaderV2(CameraRef c) { return QueryHeader(&KvGetBootdataHeaderV2, c); }
// and upgrades through WithProgress (ProgressRelay.h), so that None reaches the library as an
// empty callback and an exception of the callback is raised once the library call has returned.
#include "BindingSupport.h"

namespace kvpy {

std::vector<FunctionEntry> FirmwareFunctions()
{
    return {};
}

}  // namespace kvpy
