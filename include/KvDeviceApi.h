// Device family: finding cameras, creating and opening them, and their identity.
#pragma once

#include "KvTypes.h"

// Logs the greeting and the library version.
void HelloKaveloSDK();
