#include "SrcControls.h"

namespace kavelo {

std::vector<std::string> SrcControls::Apply(const CameraEntry&, const GstStructure*)
{
    return {};
}

std::vector<std::string> SrcControls::ApplyFile(const CameraEntry&, const std::string&)
{
    return {};
}

}  // namespace kavelo
