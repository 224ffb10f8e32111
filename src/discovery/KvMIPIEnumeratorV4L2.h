// Enumerates the maker's MIPI CSI-2 cameras over the V4L2 nodes and the media graph.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/KvMIPIDeviceEnumerator.h"
#include "discovery/v4l2_devices.h"
#include "foundation/KvReadConfig.h"
#include "io/MediaEntity.h"

// One active capture path of the media graph.
struct activeDevice {
    std::string mediaPath;   // "/dev/mediaN" holding the path
    std::string sensorNode;  // "/dev/" + the sensor sub-device's node
    std::string videoNode;   // "/dev/" + the capture video node
    int32_t routeIndex = 0;  // route taken through the crossbar (0 where the search knows none)
};

class KvMIPIEnumeratorV4L2 : public KvMIPIDeviceEnumerator {
public:
    // One end point reached by GetActiveDeviceDFS.
    struct ActiveDeviceNode {
        int32_t routeNumber = 0;
        int32_t crossbarRoute = 0;
        std::string nodePath;
    };

    // Media node path -> names of the CSI receiver entities of that media device, in entity order.
    using CSIEntityMap = std::map<std::string, std::vector<std::string>>;

    // Selects and opens the platform's media device.
    explicit KvMIPIEnumeratorV4L2(const ConfigMap& productMap);
    ~KvMIPIEnumeratorV4L2() override;

    int Enumerate(std::vector<cameraInfo>& cameras) override;
    // Capture nodes Enumerate leaves out (those an earlier pass looked at already).
    void LeaveOut(const std::set<std::string>& nodes) { knownNodes.insert(nodes.begin(), nodes.end()); }
    // The looks of the walk in progress: a node the walk opened already is not opened again.
    // Empty (the default) for a listing of its own.
    void ShareLooks(v4l2::devices::NodeLooks* looks) { walkLooks = looks; }

    // ---- Searches for the active capture paths: 0 on success ----

    // i.MX 95 and TI boards: walks the routes of every CSI receiver up to the sensor and down to
    // the capture node.
    int GetActiveVideo(std::vector<activeDevice>& paths);
    // Beagle boards and the Synaptics board: from each sensor over its bridge to the receiver.
    int GetBeagleActiveVideo(std::vector<activeDevice>& paths);
    int GetSynapticsActiveVideo(std::vector<activeDevice>& paths);
    // Raspberry Pi 4 and 5: the enabled links around each CSI receiver.
    int GetRaspberryActiveVideo(std::vector<activeDevice>& paths);

    // The CSI receivers of every media node: 0, or -1 when /dev or a media node cannot be opened.
    int GetCSIEntity(CSIEntityMap& map);

    // Walks from `entity` along the active routes "UpStream" (towards the sensor) or "DownStream"
    // (towards the capture node) and appends the end points to `nodes`.
    void GetActiveDeviceDFS(libCamera::MediaEntity* entity, std::set<std::string>& visited, int32_t routeNumber,
                            int32_t crossbarRoute, int32_t routeSlot, int32_t pad, int32_t stream,
                            std::vector<ActiveDeviceNode>& nodes, std::string direction);

    // ---- Product information of one record: I2C bus and address, sensor sub-device, family ----

    int GetActiveNodeMIPIProductInfo(cameraInfo& info);
    int GetMIPIProductInfoFromMediaDevice(cameraInfo& info);
    int GetIMX6SMIPIProductInfo(cameraInfo& info);
    int GetIMX8MMMIPIProductInfo(cameraInfo& info);

private:
    // Runs the active-path search of this board, if it has one; false when it failed.
    bool SearchActivePaths(bool k66, bool k612, std::vector<activeDevice>& paths);
    // Appends the records of the capture nodes listed now; throws on malformed data.
    void AddCameraRecords(const std::vector<activeDevice>& paths, bool k66, std::vector<cameraInfo>& cameras);
    // Fills the product information of a record: the reader's result.
    int ReadProductInfo(cameraInfo& record, bool k66);
    // Tells QAPE boards from QAPU boards by the product name in the boot-data header.
    void ProbeQAPE(cameraInfo& record);
    // The sensor-to-capture search of the Beagle and Synaptics boards; `steppedOver` names the
    // entities that are not the receiver behind the sensor's bridge.
    int GetBridgedActiveVideo(std::vector<activeDevice>& paths, const std::string& steppedOver);
    // One CSI receiver of GetActiveVideo: false (logged) when its node or routes cannot be read.
    bool WalkCSIEntity(libCamera::MediaDevice& device, const std::string& mediaPath, const std::string& csiName,
                       int32_t& routeCounter, std::vector<activeDevice>& paths);
    void ReleaseMediaDevice();

    std::unordered_map<std::string, libCamera::MediaEntity*> nodeEntities;
    std::set<std::string> knownNodes;
    v4l2::devices::NodeLooks* walkLooks = nullptr;
    ConfigMap productMap;
    int32_t platform = 0;
    bool activeMode = false;
};
