// Base of the MIPI CSI-2 enumerators: selects the board's camera media device and owns its
// populated graph while an enumeration uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "io/MediaDeviceType.h"
#include "io/MediaDevice.h"

struct media_info {
    std::string path;
    int32_t type = MEDIA_DEVICE_NONE;
};

class KvMIPIDeviceEnumerator {
public:
    KvMIPIDeviceEnumerator() = default;
    virtual ~KvMIPIDeviceEnumerator();
    KvMIPIDeviceEnumerator(const KvMIPIDeviceEnumerator&) = delete;
    KvMIPIDeviceEnumerator& operator=(const KvMIPIDeviceEnumerator&) = delete;

    // Appends the board's MIPI CSI-2 camera records.
    virtual int Enumerate(std::vector<cameraInfo>& cameras) = 0;

    // Selects the board's media device: 0 with `info` set, -1 with `info` unchanged.
    int GetMediaDevice(media_info& info);
    // Builds and populates the graph of the selected device; success shows in mediaDevice.
    int OpenMediaDevice();

protected:
    std::unique_ptr<libCamera::MediaDevice> mediaDevice;
    media_info mediaInfo;
};
