// A second source file that includes the table headers: it holds its own private copies, which
// the table tests compare with the listed rows of TableRows.h.
#include "TableCopies.h"

#include "foundation/KvSharedTables.h"
#include "models/KvQAPORegister.h"
#include "models/KvQAPURegister.h"

namespace tablecopy {

const std::unordered_map<KV_ISP_IMAGE_PROPERTIES, ISPPropertyRange>& IspRanges()
{
    return ISPRangesMap;
}

const std::unordered_map<uint16_t, std::string>& SensorProducts()
{
    return SensorProductMap;
}

const std::unordered_map<uint16_t, std::string>& CustomerColors()
{
    return CustomerColorMap;
}

std::vector<const RegisterTable*> RegisterTables()
{
    return {&KvQAPURegister::CameraInfo, &KvQAPURegister::CameraProfile, &KvQAPURegister::ISPCtrl,
            &KvQAPURegister::ISPHeader,  &KvQAPORegister::CameraProfile, &KvQAPORegister::ISPCtrl,
            &KvQAPORegister::ISPHeader};
}

} // namespace tablecopy
