// Which of the maker's camera series a found device belongs to, from its name and the
// "products" lists of the configuration.
#pragma once

#include <string>

#include "KvTypes.h"
#include "foundation/KvReadConfig.h"

KV_CAMERA_PRODUCT_TYPE GetProductTypeByDeviceName(const std::string& name, const ConfigMap& config);
