// Everything an application needs from the Kavelo camera SDK.
#pragma once

#include "KvTypes.h"
#include "KvControlApi.h"
#include "KvDeviceApi.h"
#include "KvErrorApi.h"
#include "KvFileApi.h"
#include "KvFirmwareApi.h"
#include "KvGmslApi.h"
#include "KvHotplugApi.h"
#include "KvImuApi.h"
#include "KvLogApi.h"
#include "KvRegisterApi.h"
#include "KvRouteApi.h"
#include "KvSensorApi.h"
#include "KvSleepApi.h"
#include "KvStreamApi.h"
