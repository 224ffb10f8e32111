/*
 * Public device discovery and hot-plug listener entries: KvListDevices scans once and returns the
 * count, while the listener pair registers and removes callbacks on the DeviceEventHub singleton.
 * Each entry opens a KvPublicCall and passes its result through call.Result, and exceptions from
 * the hub become -1 after being logged with their message.
 */
#include "KvHotplugApi.h"

#include <cstddef>
#include <exception>
#include <limits>

#include "discovery/DeviceEventHub.h"
#include "discovery/DeviceRecords.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

int KvListDevices(std::vector<KvDeviceRecord>& devices)
{
    KvPublicCall call;
    devices = ScanDevices();
    // The count is returned as an int, so a list longer than INT_MAX is refused with -1, though
    // the vector has already been filled.
    if (devices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        KvLogger::error("[{}][{}] Too many devices: {}", "KvListDevices", __LINE__, devices.size());
        return call.Result(-1);
    }
    return call.Result(static_cast<int>(devices.size()));
}

int KvAddDeviceEventListener(KvDeviceEventCallback callback, void* userData)
{
    KvPublicCall call;
    try {
        return call.Result(DeviceEventHub::Instance().AddListener(callback, userData));
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvAddDeviceEventListener", __LINE__, error.what());
        return call.Result(-1);
    }
}

int KvRemoveDeviceEventListener(int listenerId)
{
    KvPublicCall call;
    try {
        return call.Result(DeviceEventHub::Instance().RemoveListener(listenerId));
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "KvRemoveDeviceEventListener", __LINE__, error.what());
        return call.Result(-1);
    }
}
