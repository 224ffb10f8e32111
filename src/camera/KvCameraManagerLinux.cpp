/*
 * Serves the manager's calls from a platform camera list and the camera records of its latest
 * scan. Each discovery, listing or creation call takes m_mutex, refreshes m_cameras through
 * RefreshCameras, answers from those records, and then closes the nodes the scan left open with
 * LetGoOfNodes, also when making a camera object throws. Creation hands each new camera the node
 * the scan opened for its record before that close. A route activation that succeeds drops the
 * list and builds a new one with the stored factory, so the next call scans the new routes.
 */
#include "camera/KvCameraManagerLinux.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "camera/KvCamera.h"
#include "discovery/KvRouteConfig.h"
#include "discovery/PlatformCameraListLinux.h"
#include "foundation/KvLogger.h"

std::shared_ptr<PlatformCameraList> KvCameraManagerLinux::MakePlatformCameraList(const ConfigMap& config)
{
    return std::make_shared<PlatformCameraListLinux>(config);
}

KvCameraManagerLinux::KvCameraManagerLinux(ConfigMap config, CameraListFactory makeCameraList)
    : m_config(std::move(config)), m_makeCameraList(std::move(makeCameraList))
{
    // m_makeCameraList is kept, not only called, so RefreshCameras and ActivateYamlRouteConfig can
    // build a list again from the same m_config.
    m_cameraList = m_makeCameraList(m_config);
    m_routeConfig = std::make_shared<KvRouteConfig>();
}

KvCameraManagerLinux::~KvCameraManagerLinux()
{
    // The explicit resets fix the release order: route configuration first, then the camera list,
    // both before the message is logged; otherwise members would go after the body, in reverse
    // declaration order.
    m_routeConfig.reset();
    m_cameraList.reset();
    KvLogger::debug("[{}][{}] Camera manager released", "~KvCameraManagerLinux", __LINE__);
}

void KvCameraManagerLinux::RefreshCameras()
{
    if (!m_cameraList)
        m_cameraList = m_makeCameraList(m_config);
    // No list could be built: the records are dropped, so callers see no cameras instead of those
    // of an earlier scan.
    if (!m_cameraList) {
        m_cameras.clear();
        return;
    }
    // TakeFirstScan is asked only while the flag is set; once the flag is clear, or when it
    // returns false, a full EnumPlatformCameraDevices runs. Clearing the flag either way means the
    // construction scan is reused at most once.
    const bool taken = m_listScanIsNew && m_cameraList->TakeFirstScan(m_cameras);
    m_listScanIsNew = false;
    if (!taken)
        m_cameraList->EnumPlatformCameraDevices(m_cameras);
}

void KvCameraManagerLinux::BeginCall()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing the flag here makes this call scan again instead of taking the construction scan,
    // and any nodes that scan still holds are closed.
    m_listScanIsNew = false;
    LetGoOfNodes();
}

std::vector<std::string> KvCameraManagerLinux::DiscoverCameraDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RefreshCameras();
    std::vector<std::string> names;
    names.reserve(m_cameras.size());
    for (const cameraInfo& info : m_cameras)
        names.push_back(CameraDisplayName(info));
    LetGoOfNodes();
    return names;
}

std::vector<std::pair<std::string, std::string>> KvCameraManagerLinux::DiscoverCameraDevicePaths()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RefreshCameras();
    std::vector<std::pair<std::string, std::string>> names;
    names.reserve(m_cameras.size());
    for (const cameraInfo& info : m_cameras)
        names.emplace_back(CameraDisplayName(info), info.locationPath);
    LetGoOfNodes();
    return names;
}

std::vector<std::shared_ptr<KvCamera>> KvCameraManagerLinux::InitialCameraDevices(
    std::vector<std::pair<std::string, std::string>>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared first so that no record from an earlier scan can be made into a camera, whatever the
    // list does with the vector it is given.
    m_cameras.clear();
    RefreshCameras();
    std::vector<std::shared_ptr<KvCamera>> cameras;
    names.clear();
    try {
        for (const cameraInfo& record : m_cameras) {
            std::shared_ptr<KvCamera> camera = MakeCameraObject(record);
            // A null camera is still pushed below, so cameras and names stay index-aligned with
            // m_cameras; TakeVideoNode hands over the node opened for the record's video node.
            if (camera && m_cameraList)
                camera->AdoptVideoNode(m_cameraList->TakeVideoNode(record.videoNode));
            cameras.push_back(std::move(camera));
            names.emplace_back(CameraDisplayName(record), record.locationPath);
        }
    } catch (...) {
        // Nodes the scan opened are closed before the exception goes on to the caller.
        LetGoOfNodes();
        throw;
    }
    LetGoOfNodes();
    return cameras;
}

std::vector<cameraInfo> KvCameraManagerLinux::ListCameras()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RefreshCameras();
    LetGoOfNodes();
    // Returned by copy, so the caller's vector outlives m_mutex and later scans that change
    // m_cameras.
    return m_cameras;
}

void KvCameraManagerLinux::ForgetVideoNode(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only records of that node are removed; the rest keep their order.
    m_cameras.erase(std::remove_if(m_cameras.begin(), m_cameras.end(),
                                   [&node](const cameraInfo& info) { return info.videoNode == node; }),
                    m_cameras.end());
    if (m_cameraList) {
        m_cameraList->ForgetVideoNode(node);
        m_cameraList->LetGoOfNodes();
    }
}

std::shared_ptr<KvCamera> KvCameraManagerLinux::InitialCameraDevice(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameras.clear();
    RefreshCameras();
    // A negative index turns into a huge size and is out of range like any other.
    if (static_cast<std::size_t>(index) >= m_cameras.size()) {
        KvLogger::error("[{}][{}] Device index out of range: {}, size: {}", "InitialCameraDevice", __LINE__, index,
                        m_cameras.size());
        LetGoOfNodes();
        return nullptr;
    }
    const cameraInfo& record = m_cameras[static_cast<std::size_t>(index)];
    std::shared_ptr<KvCamera> camera;
    try {
        camera = MakeCameraObject(record);
    } catch (...) {
        LetGoOfNodes();
        throw;
    }
    // The camera opens through the node the scan opened, not a new one.
    if (camera)
        camera->AdoptVideoNode(m_cameraList ? m_cameraList->TakeVideoNode(record.videoNode) : nullptr);
    LetGoOfNodes();
    return camera;
}

void KvCameraManagerLinux::LetGoOfNodes()
{
    if (m_cameraList)
        m_cameraList->LetGoOfNodes();
}

int KvCameraManagerLinux::ResetActiveRoute()
{
    // No camera list is needed: this goes to the route configuration, which exists from
    // construction until the destructor resets it.
    return m_routeConfig->ResetActiveRoutes();
}

std::shared_ptr<KvRoute> KvCameraManagerLinux::LoadRouteYamlConfig(std::string path, KvRouteLoadReason& reason)
{
    return m_routeConfig->ReadRouteConfig(std::move(path), reason);
}

int KvCameraManagerLinux::ActivateYamlRouteConfig(std::shared_ptr<KvRoute> route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_mutex is held across activation and the list rebuild, so no discovery call can scan
    // between the route change and the new list.
    const int result = m_routeConfig->ActivateConfigRoutes(std::move(route));
    if (result == 0) {
        // The old list lets go of its media device before the new one scans the new routes. If
        // building the new list fails, the next discovery or creation builds one.
        m_cameraList.reset();
        m_cameraList = m_makeCameraList(m_config);
        // The next call looks at the devices anew, whatever this one saw.
        m_listScanIsNew = false;
        LetGoOfNodes();
    }
    return result;
}
