// The process-wide camera manager: the configuration read from "KvConfig.conf", the platform camera
// list with the records of the latest scan, the factory that turns a record into a camera object of
// the right class, and the route configuration.
//
// Every use goes through the process-wide mutex: lock CameraManagerMutex(), call
// CameraManagerLocked() and one operation, unlock. Inside, the manager's own mutex guards its camera
// list; lock order is the process-wide mutex first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KvRouteApi.h"
#include "KvTypes.h"
#include "foundation/KvReadConfig.h"

class KvCamera;

class KvCameraManager {
public:
    KvCameraManager() = default;
    virtual ~KvCameraManager();
    KvCameraManager(const KvCameraManager&) = delete;
    KvCameraManager& operator=(const KvCameraManager&) = delete;

    // Rescans and makes a camera object from the record at `index` of the new list; empty (logged)
    // when the index is out of range.
    virtual std::shared_ptr<KvCamera> InitialCameraDevice(int32_t index) = 0;
    // Rescans and names every camera found, in list order.
    virtual std::vector<std::string> DiscoverCameraDevices() = 0;
    // As DiscoverCameraDevices, each name paired with the camera's location path.
    virtual std::vector<std::pair<std::string, std::string>> DiscoverCameraDevicePaths() = 0;
    // Rescans and copies the records found, in list order.
    virtual std::vector<cameraInfo> ListCameras() = 0;
    // Rescans once and makes a camera object of every record, in list order; `names` receives
    // what DiscoverCameraDevicePaths gives. Each camera keeps the node the scan opened for it.
    virtual std::vector<std::shared_ptr<KvCamera>> InitialCameraDevices(
        std::vector<std::pair<std::string, std::string>>& names) = 0;
    // A video node left the machine: its records go from the list, and whatever the list kept
    // about the node (a driver it was passed over for) is forgotten, so a camera that takes the
    // node's name later is found.
    virtual void ForgetVideoNode(const std::string& node) = 0;
    virtual int ResetActiveRoute() = 0;
    virtual std::shared_ptr<KvRoute> LoadRouteYamlConfig(std::string path, KvRouteLoadReason& reason) = 0;
    // Applies the route; on success the camera list is rebuilt (a full scan).
    virtual int ActivateYamlRouteConfig(std::shared_ptr<KvRoute> route) = 0;

    // A new manager call begins on a manager made by an earlier one: what the devices said while it
    // was made is no longer news.
    virtual void BeginCall() {}

    // Reads the configuration, builds the camera list (first full discovery) and the route
    // configuration. Exceptions leave it; nothing is kept then.
    static std::unique_ptr<KvCameraManager> Create();
};

// A new camera object of the class the record asks for, built from a copy of the record. The
// camera families (models/CameraClassChoice) give it: the manager knows no family class.
std::shared_ptr<KvCamera> MakeCameraObject(const cameraInfo& info);
// "<product name>[-<last five of the serial>] (<video node>)".
std::string CameraDisplayName(const cameraInfo& info);

// The process-wide mutex held around creation of the manager and around every manager call.
std::mutex& CameraManagerMutex();
// The process-wide manager, created on first use; never null (creation failures throw). The caller
// holds CameraManagerMutex().
KvCameraManager* CameraManagerLocked();
