// The camera manager of Linux: the camera records of the platform camera list, camera objects made
// from them, and the route configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KvRouteApi.h"
#include "KvTypes.h"
#include "camera/KvCameraManager.h"
#include "foundation/KvReadConfig.h"

class KvCamera;
class KvRouteConfig;
class PlatformCameraList;

class KvCameraManagerLinux : public KvCameraManager {
public:
    // Makes a platform camera list from the configuration (which runs a full scan).
    using CameraListFactory = std::function<std::shared_ptr<PlatformCameraList>(const ConfigMap&)>;

    // The camera list of this platform.
    static std::shared_ptr<PlatformCameraList> MakePlatformCameraList(const ConfigMap& config);

    // Builds the camera list with `makeCameraList` and a new route configuration.
    KvCameraManagerLinux(ConfigMap config, CameraListFactory makeCameraList);
    ~KvCameraManagerLinux() override;

    std::shared_ptr<KvCamera> InitialCameraDevice(int32_t index) override;
    std::vector<std::string> DiscoverCameraDevices() override;
    std::vector<std::pair<std::string, std::string>> DiscoverCameraDevicePaths() override;
    std::vector<cameraInfo> ListCameras() override;
    std::vector<std::shared_ptr<KvCamera>> InitialCameraDevices(
        std::vector<std::pair<std::string, std::string>>& names) override;
    void ForgetVideoNode(const std::string& node) override;
    int ResetActiveRoute() override;
    std::shared_ptr<KvRoute> LoadRouteYamlConfig(std::string path, KvRouteLoadReason& reason) override;
    int ActivateYamlRouteConfig(std::shared_ptr<KvRoute> route) override;
    void BeginCall() override;

private:
    // Refreshes m_cameras from the camera list, building a list first when there is none (a
    // rebuild after a route activation failed). The first call on a new manager takes the scan its
    // list made a moment ago, in the same manager call, instead of scanning again. The caller
    // holds m_mutex.
    void RefreshCameras();
    // Closes the nodes the latest scan keeps open. The caller holds m_mutex.
    void LetGoOfNodes();

    std::vector<cameraInfo> m_cameras;
    ConfigMap m_config;
    std::shared_ptr<PlatformCameraList> m_cameraList;
    std::shared_ptr<KvRouteConfig> m_routeConfig;
    std::mutex m_mutex;
    CameraListFactory m_makeCameraList;
    bool m_listScanIsNew = true;  // the list's first scan belongs to the call in progress
};

