// Device family: finding cameras, creating and opening them, and their identity.
#pragma once

#include "KvExport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// Logs the greeting and the library version.
KAVELO_API void HelloKaveloSDK();
// The library's version, "<major>.<minor>.<patch>".
KAVELO_API std::string KvGetSDKVersion();

// Rescans and replaces `devices` with the display names of the cameras found (taking no hold: a
// camera being written is listed too),
// "<product name>[-<serial tail>] (<video node>)", in the order KvInitialCameraDevice indexes them.
// Returns the number of names, or -1 when it does not fit an int.
KAVELO_API int KvDiscoverCameraDevices(std::vector<std::string>& devices);
// As KvDiscoverCameraDevices, each name paired with the camera's location path.
KAVELO_API int KvDiscoverCameraDevicesWithLocation(std::vector<std::pair<std::string, std::string>>& devices);
// Rescans and makes a camera object for the camera at `index` of the new list; empty when the
// index is out of range.
KAVELO_API std::shared_ptr<KvCamera> KvInitialCameraDevice(int32_t index);
// Rescans once and makes a camera object for every camera found: `devices` as
// KvDiscoverCameraDevicesWithLocation gives them, `cameras` the camera of each, in the same order
// (the indexes of KvInitialCameraDevice). Each camera keeps the capture node the scan opened until
// it is opened (which works through it), closed or released, so that a program that lists the
// cameras and opens one looks at the device once. Returns the number of cameras, or -1 (logged,
// both lists empty) when the scan or a camera object failed.
KAVELO_API int KvInitialCameraDevicesWithLocation(std::vector<std::pair<std::string, std::string>>& devices,
                                                  std::vector<std::shared_ptr<KvCamera>>& cameras);

// Creates the camera's frame source and control channel. 0 or -1. A camera of the maker stays
// held for this program until it is closed: no other program writes its firmware, boot data or
// calibration meanwhile (KvLockCameraForWrite). While another program writes it (or, for a USB
// camera, the bridges of its kind), it is -1 at once, with the writer named in the log.
KAVELO_API int KvOpen(std::shared_ptr<KvCamera> camera);
// Releases the frame source, the control channel and the hold. 0, or -1 for a null camera.
// End any thread that fetches from this camera, or let its KvGetImage time out, before closing it.
KAVELO_API int KvClose(std::shared_ptr<KvCamera> camera);

// 0 for the maker's cameras, -1 for generic cameras, other devices and a null camera.
KAVELO_API int KvIsKaveloCamera(std::shared_ptr<KvCamera> camera);
// The identity the camera had when it was found. 0, or -1 for a null camera.
KAVELO_API int KvGetDevicePath(std::shared_ptr<KvCamera> camera, std::string& path);
KAVELO_API int KvGetDeviceName(std::shared_ptr<KvCamera> camera, std::string& name);
KAVELO_API int KvGetDeviceInterfaceType(std::shared_ptr<KvCamera> camera, KV_CAMERA_INTERFACE_TYPE& type);
KAVELO_API int KvGetDeviceProductType(std::shared_ptr<KvCamera> camera, KV_CAMERA_PRODUCT_TYPE& type);

// The serial number the camera reported when it was found (USB cameras with a serial string).
// 0, or -1 with an empty text when it has none or the camera is null (without a log record, as the
// other identity queries).
KAVELO_API int KvGetSerialNumber(std::shared_ptr<KvCamera> camera, std::string& serialNumber);

// USB cameras only. 0, or -1 when no speed was found.
KAVELO_API int KvGetUSBDeviceSpeed(std::shared_ptr<KvCamera> camera, KV_USB_DEVICE_SPEED& speed);
// USB cameras only: "vid_xxxx&pid_xxxx". 0, or -1 with an empty text.
KAVELO_API int KvGetHardwareID(std::shared_ptr<KvCamera> camera, std::string& hardwareId);

// Replaces `devices` with the FX3 and SD3 bridges waiting in their boot loaders (not an FX20 in
// program mode, which KvEnumerateCypressDevices lists), as (name, location path) pairs; returns
// their number.
KAVELO_API int KvDiscoverFX3Devices(std::vector<std::pair<std::string, std::string>>& devices);
