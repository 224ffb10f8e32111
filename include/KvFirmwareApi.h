// Firmware family: boot-data headers, USB bridge firmware, Cypress device listing, MCU and ISP
// firmware upgrades, product checks and flashing. Upgrades return KV_UPGRADE_RESULT values, the
// other functions 0 on success and -1 on failure unless stated otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// ---- Boot-data headers and sensor firmware version ----

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

// ---- MCU and ISP firmware of the camera boards ----
