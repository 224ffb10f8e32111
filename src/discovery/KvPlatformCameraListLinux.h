// The camera list of Linux systems: UVC cameras rescanned on every request, MIPI CSI-2 cameras
// enumerated once per list (after the libcamera activation pass, when GStreamer offers it).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "discovery/PlatformCameraList.h"
#include "foundation/KvReadConfig.h"

class PlatformCameraListLinux : public PlatformCameraList {
public:
    // Copies the configuration and runs the first full discovery.
    explicit PlatformCameraListLinux(const ConfigMap& map);
    ~PlatformCameraListLinux() override;
    PlatformCameraListLinux(const PlatformCameraListLinux&) = delete;
    PlatformCameraListLinux& operator=(const PlatformCameraListLinux&) = delete;

    // Refreshes the cache (new USB scan, MIPI pass if still due) and copies it into `cameras`;
    // always 0.
    int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) override;
    // Drops the node from the nodes of other drivers (a UVC camera may take its name next) and
    // its records, USB or MIPI, from the cache. (A MIPI camera whose node comes back is found again
    // by the next list, after a route activation.)
    void ForgetVideoNode(const std::string& node) override;

    // One discovery pass into `cameras`: 0, or -1 when an exception interrupted it (logged).
    int GetVideoDevices(std::vector<cameraInfo>& cameras);
    // Appends one record per UVC capture node; remembers the nodes of other drivers. Throws on a
    // malformed sysfs number.
    int GetUsbDevices(std::vector<cameraInfo>& cameras);
    // Drops every USB record, keeping the others in their order.
    void ClearUVCDevices(std::vector<cameraInfo>& cameras);
    // True when GStreamer can create a "libcamerasrc" element.
    bool CheckLibcamera();

private:
    void RunMipiPass(std::vector<cameraInfo>& cameras);
    cameraInfo MakeUsbRecord(const std::string& node, const std::string& card, const std::string& busInfo) const;

    bool mipiEnumerated = false;
    std::vector<cameraInfo> cameraCache;
    std::unique_ptr<KvMIPIEnumeratorV4L2> mipiEnumerator;
    std::set<std::string> nonUvcNodes;
    ConfigMap productMap;
    bool hasNonUvcNodes = false;
    bool libcameraAvailable = false;
};
