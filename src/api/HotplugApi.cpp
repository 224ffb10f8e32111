#include "KvHotplugApi.h"

#include <cstddef>
#include <exception>
#include <limits>

#include "discovery/DeviceEventHub.h"
#include "discovery/DeviceRecords.h"
#include "foundation/KvLogger.h"

int KvListDevices(std::vector<KvDeviceRecord>& devices)
{
    devices = ScanDevices();
    if (devices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        KvLogger::error("[{}][{}] Too many devices: {}", "KvListDevices", __LINE__, devices.size());
        return -1;
    }
    return static_cast<int>(devices.size());
}

int KvAddDeviceEventListener(KvDeviceEventCallback callback, void* userData)
{
    try {
        return DeviceEventHub::Instance().AddListener(callback, userData);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvAddDeviceEventListener", __LINE__, error.what());
        return -1;
    }
}

int KvRemoveDeviceEventListener(int listenerId)
{
    try {
        return DeviceEventHub::Instance().RemoveListener(listenerId);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvRemoveDeviceEventListener", __LINE__, error.what());
        return -1;
    }
}
