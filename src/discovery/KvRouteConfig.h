// The library's media-route configuration: loads route files, activates loaded routes and
// resets the active routes on the platform's media device.
//
// Sources: KvRouteConfig.cpp (the choice of the platform's media device and its entity names),
// KvRouteConfigLoad.cpp (route files), KvRouteConfigActivate.cpp (activation and reset).
// No lock of its own: the camera manager, its only user, calls it under the process-wide mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvRouteApi.h"
#include "io/MediaDevice.h"
#include "io/v4l2_subdev_compat.h"

namespace YAML {
class Node;
}
class KvRouteFileBudget;

class KvRouteConfig {
public:
    KvRouteConfig();
    ~KvRouteConfig();
    KvRouteConfig(const KvRouteConfig&) = delete;
    KvRouteConfig& operator=(const KvRouteConfig&) = delete;

    // Reads a route file; empty on failure (logged), with `reason` saying why.
    std::shared_ptr<KvRoute> ReadRouteConfig(std::string path);
    std::shared_ptr<KvRoute> ReadRouteConfig(std::string path, KvRouteLoadReason& reason);
    // Applies a loaded route: 0 or -1.
    int ActivateConfigRoutes(std::shared_ptr<KvRoute> route);
    // Resets the active routes of the platform's media device: 0 or -1.
    int ResetActiveRoutes();

private:
    // One format to set on a pad and stream of a sub-device.
    struct activeFormat {
        int32_t pad = 0;
        int32_t stream = 0;
        v4l2_mbus_framefmt format{};
    };

    // ---- Choice of the platform's media device ----
    // 0 when a media device was chosen and populated (mediaDevice), else -1.
    int CreateMediaDevice();
    // Looks for a second media device carrying a camera (rpiMediaDevice); 0 or -1.
    int CreateRPiMedia();
    // Chooses the media device and fills entityNames and rpiEntityNames; 0 or -1.
    int GetValidEntity();
    // Reads the entity names of one other media node and takes it as the second device when one
    // of them names a camera.
    void ScanRPiNode(const std::string& path, int platform, int fd);

    // ---- Route files ----
    bool ReadRoutes(const YAML::Node& document, KvRoute& route, KvRouteFileBudget& budget);
    bool ReadMediaLinks(const YAML::Node& document, KvRoute& route, KvRouteFileBudget& budget);
    // The entity of that name on the chosen device; null (logged when the name is unknown) if none.
    libCamera::MediaEntity* CheckedEntity(const std::string& name) const;

    // ---- Activation and reset ----
    int SetActiveRoute(const std::string& subdevice, const std::vector<KvMediaRoute>& routes);
    int SetMediaLink(const std::string& mediaNode, const std::vector<KvMediaLink>& links);
    int SetEntityFormat();
    int SetFormat(int fd, const activeFormat& fmt);
    // Reads the active routing table of an open sub-device into `table`, which backs
    // routing.routes and grows when the sub-device reports more routes than it holds: 0 or -1.
    int FindActiveRoute(int fd, v4l2_subdev_routing& routing, std::vector<v4l2_subdev_route>& table);
    // Holds and populates the media device of one link group and enables its links: 0 or -1.
    int ActivateLinkGroup(const std::string& mediaNode, const std::vector<KvMediaLink>& links);
    // The device of the entity-format step when no link group left one: the platform's choice.
    int ChooseEntityFormatDevice();
    void ResetSubdeviceRoutes(const std::string& path);

    // ---- Shared helpers ----
    static void Drop(std::unique_ptr<libCamera::MediaDevice>& device);
    static void LogPopulateFailure(const char* operation, int line, const std::string& path, int result);
    // TI, NXP i.MX, NVIDIA Tegra and Intel IPU6 camera front ends.
    static bool IsCameraFrontEnd(const std::string& model);
    // Raspberry Pi front ends (RP1 CFE, Unicam).
    static bool IsRaspberryPiFrontEnd(const std::string& model);
    static bool IsSynapticsFrontEnd(const std::string& model);

    std::unique_ptr<libCamera::MediaDevice> mediaDevice;
    std::unique_ptr<libCamera::MediaDevice> rpiMediaDevice;
    std::vector<std::string> entityNames;
    std::vector<std::string> rpiEntityNames;
    bool isRaspberryPi = false;
};
