// The SD3 (West Bridge) USB boot loader (04b4:0053): the FX3 boot loader's RAM download and jump
// under the strings "Cypress WestBridge" / "SD3 Boot".
#pragma once

#include "harness/Fx3BootLoaderModel.h"

namespace kvtest {

class Sd3BootLoaderModel : public Fx3BootLoaderModel {
public:
    Sd3BootLoaderModel();
};

}  // namespace kvtest
