// Sensor family: unique ID, sensor-configuration export and decoding, work mode, intrinsics.
// Entries are added here as the library declares the functions (QueryCamera for the queries).
#include "BindingSupport.h"

namespace kvpy {

std::vector<FunctionEntry> SensorFunctions()
{
    return {};
}

}  // namespace kvpy
