// Everything an application needs from the Kavelo camera SDK.
#pragma once

#include "KvTypes.h"
#include "KvDeviceApi.h"
