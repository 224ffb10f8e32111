// Hot-plug family: the cameras and bridges present, and being told when they arrive and leave.
#pragma once

#include "KvExport.h"

#include <cstdint>
#include <string>
#include <vector>

#include "KvFirmwareApi.h"
#include "KvTypes.h"

enum class KvDeviceKind : int32_t { Camera = 0, Bridge = 1 };
enum class KvDeviceEventKind : int32_t { Added = 0, Removed = 1 };

// One camera the SDK can open, or one USB bridge waiting in its boot loader or program mode.
struct KvDeviceRecord {
    KvDeviceKind kind = KvDeviceKind::Camera;
    std::string productName;   // the camera's product name ("DRU Simulated"), a bridge's kind name ("FX3 BootLoader")
    std::string displayName;   // as KvDiscoverCameraDevices names it (cameras), empty for bridges
    std::string node;          // /dev/videoN for a camera; /dev/bus/usb/BBB/DDD for a bridge
    std::string serial;        // empty when the device has none
    std::string usbLocation;   // sysfs USB port name ("1-3", "2-1.4"); empty for MIPI cameras
    std::string locationPath;  // as KvDiscoverCameraDevicesWithLocation / cameraInfo::locationPath give it
    KV_CAMERA_PRODUCT_TYPE productType = KVCAM_PRODUCT_TYPE_NONE_CAMERA;  // cameras
    KV_CAMERA_INTERFACE_TYPE interfaceType = INTERFACE_USB;                // cameras (bridges: USB)
    KvCypressDeviceType bridgeType = KvCypressDeviceType::None;           // bridges (boot loaders, programmer, FX20 program mode)
    uint16_t vendorId = 0, productId = 0;                                  // USB devices
    // A camera's index in KvInitialCameraDevice's order, a bridge's in KvEnumerateCypressDevices's
    // order, when the record was made (for Removed: when the device was last seen present).
    int32_t index = -1;
};

struct KvDeviceEvent {
    KvDeviceEventKind kind = KvDeviceEventKind::Added;
    KvDeviceRecord device;  // for Removed: the record as it was when the device was present
};

typedef void (*KvDeviceEventCallback)(const KvDeviceEvent& event, void* userData);

// The cameras the SDK can open and the bridges waiting in a boot loader or program mode, as
// records (cameras first, in KvInitialCameraDevice's index order, then bridges in
// KvEnumerateCypressDevices's order). Rescans, as KvDiscoverCameraDevices does. Number listed, or -1.
KAVELO_API int KvListDevices(std::vector<KvDeviceRecord>& devices);

// Registers a listener; returns its id (>= 1) or -1 (logged reason: a null callback, udev's monitor
// not available). Events come on one thread of the library's own (started with the first listener,
// on udev's monitor of the video4linux and usb subsystems; nothing polls), in the order they
// happened, each device's Added before its Removed, each once; a listener only hears events found
// after it is registered (the devices present then are not announced: list them with
// KvListDevices). A callback may call the library (list, open, close, register or unregister
// listeners); no lock of the library is held while it runs, so a slow callback delays only later
// events, never the frames of an open camera. A camera opened before it leaves fails its calls
// (KvGetImage, controls) after it is gone; KvClose still releases it. When udev's monitor fails
// under the thread (its socket reports an error or a hang-up), the thread listens on a new one
// after a pause (logged) and rescans: what came or went meanwhile is announced then.
KAVELO_API int KvAddDeviceEventListener(KvDeviceEventCallback callback, void* userData);
// Unregisters; after it returns the callback is not running and will not be called again (called
// from inside that callback it returns at once and the callback is not called again). The thread
// ends (joined) with the last listener; when a callback itself removes the last one, the thread
// ends after that callback and is joined by the next registration or at exit. 0, or -1 for an
// unknown id.
KAVELO_API int KvRemoveDeviceEventListener(int listenerId);
