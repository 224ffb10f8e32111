// The camera list of Linux systems: UVC cameras rescanned on every request, MIPI CSI-2 cameras
// enumerated once per list (after the libcamera activation pass, when GStreamer offers it).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "discovery/PlatformCameraList.h"
#include "discovery/v4l2_devices.h"
#include "foundation/KvReadConfig.h"

class PlatformCameraListLinux : public PlatformCameraList {
public:
    // Copies the configuration and runs the first full discovery.
    explicit PlatformCameraListLinux(const ConfigMap& map);
    ~PlatformCameraListLinux() override;
    PlatformCameraListLinux(const PlatformCameraListLinux&) = delete;
    PlatformCameraListLinux& operator=(const PlatformCameraListLinux&) = delete;

    // Refreshes the cache (new USB scan, MIPI pass if still due) and copies it into `cameras`;
    // always 0. A MIPI record whose node has left sysfs, or now belongs to another device, is
    // forgotten first (as by ForgetVideoNode), though no one told the list of its removal.
    int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) override;
    // Drops the node from the nodes of other drivers (a UVC camera may take its name next) and
    // its records, USB or MIPI, from the cache. The sysfs device of a MIPI camera's node is noted
    // as one whose camera may come back (its driver unbound and bound again, its module reloaded):
    // a node of another driver than UVC that comes up on that device, under the old name or a new
    // one (the old node still held open), is enumerated again (that node alone) by the next call.
    void ForgetVideoNode(const std::string& node) override;
    bool TakeFirstScan(std::vector<cameraInfo>& cameras) override;
    std::shared_ptr<UniqueFd> TakeVideoNode(const std::string& node) override;
    void LetGoOfNodes() override;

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
    // ForgetVideoNode for each node of `mipiDevices` that is no longer a node of its device.
    void ForgetDepartedNodes();
    // The V4L2 MIPI enumeration of the nodes in `returnedNodes` only (no libcamera pass); their
    // records go after the other MIPI records, before the USB ones.
    void EnumerateReturnedNodes(std::vector<cameraInfo>& cameras);
    // Notes in `returnedNodes` the nodes of `nodes` that belong to a device a MIPI camera left.
    void NoteReturnedNodes(const std::vector<std::string>& nodes);
    // Notes the sysfs device of each MIPI record not noted yet.
    void NoteMipiDevices(const std::vector<cameraInfo>& cameras);
    cameraInfo MakeUsbRecord(const std::string& node, const std::string& card, const std::string& busInfo) const;

    bool mipiEnumerated = false;
    bool firstScanUntaken = false;  // the constructor's scan completed and nobody took it yet
    std::vector<cameraInfo> cameraCache;
    v4l2::devices::NodeLooks walkLooks;  // what the latest scan's listings learned, nodes held open
    std::unique_ptr<KvMIPIEnumeratorV4L2> mipiEnumerator;
    std::set<std::string> nonUvcNodes;
    std::map<std::string, std::string> mipiDevices;  // node -> sysfs device, of the MIPI records
    std::set<std::string> departedDevices;          // the sysfs devices of MIPI records that left
    std::set<std::string> returnedNodes;            // new non-UVC nodes on one of those devices
    ConfigMap productMap;
    bool hasNonUvcNodes = false;
    bool libcameraAvailable = false;
};
