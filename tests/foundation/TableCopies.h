// Access to the table copies of another source file of the foundation tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/KvSharedTables.h"
#include "models/KvDecodeRegister.h"

namespace tablecopy {

using RegisterTable = std::unordered_map<std::string, KvDecodeRegister::KvRegisterInfo>;

const std::unordered_map<KV_ISP_IMAGE_PROPERTIES, ISPPropertyRange>& IspRanges();
const std::unordered_map<uint16_t, std::string>& SensorProducts();
const std::unordered_map<uint16_t, std::string>& CustomerColors();
// QAPU CameraInfo, CameraProfile, ISPCtrl, ISPHeader, then QAPO CameraProfile, ISPCtrl, ISPHeader.
std::vector<const RegisterTable*> RegisterTables();

} // namespace tablecopy
