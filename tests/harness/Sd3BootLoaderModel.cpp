/*
 * Reuses the FX3 boot loader model, changing only the two strings it is built with.
 */
#include "harness/Sd3BootLoaderModel.h"

namespace kvtest {

Sd3BootLoaderModel::Sd3BootLoaderModel() : Fx3BootLoaderModel("Cypress WestBridge", "SD3 Boot") {}

}  // namespace kvtest
