// The libcamera activation pass: starts every libcamera camera that GStreamer's device monitor
// reports once through a one-buffer "libcamerasrc" pipeline, so that the media links it sets up
// are in place before the V4L2 enumeration reads the graph. Adds no camera records.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "discovery/KvMIPIDeviceEnumerator.h"

namespace kv {
namespace mipi {
namespace libcam {

// Whether a device's properties describe a libcamera camera, and the camera name to give
// "libcamerasrc": its "api.libcamera.path", else `fallbackName`. False (and `cameraName` empty)
// when it is no libcamera device or has no usable name.
bool TryGetLibcameraPath(const GstStructure* properties, const std::string& fallbackName, std::string& cameraName);

}  // namespace libcam
}  // namespace mipi
}  // namespace kv

class KvMIPIEnumeratorLibcam : public KvMIPIDeviceEnumerator {
public:
    // Selects and opens the platform's media device.
    KvMIPIEnumeratorLibcam();
    ~KvMIPIEnumeratorLibcam() override;

    // Runs the pass; `cameras` is left untouched. 0, or -1 when the device monitor failed or a
    // camera could not be activated.
    int Enumerate(std::vector<cameraInfo>& cameras) override;

    // Names of the media device's entities that contain "qapu".
    std::vector<std::string> GetSensorEntities();
    // Activates every libcamera device of the list: 0, or -1 when one failed.
    int ActivateLibcameraDevices(GList* devices);
    // Runs the one-buffer pipeline for one camera: 0 or -1.
    int ActivateLibcameraPath(const std::string& cameraName, const std::string& label);

private:
    int RunDeviceMonitor();
    void ReleaseMediaDevice();
};
