// The media device type of a camera record.
#pragma once

#include <cstdint>

// Family of the media-controller device that carries the camera interface.
enum MediaDeviceType : int32_t {
    MEDIA_DEVICE_TI_CSI2RX = 0,
    MEDIA_DEVICE_NXP_IMX = 1,
    MEDIA_DEVICE_NVIDIA_JETSON = 2,
    MEDIA_DEVICE_INTEL_IPU6 = 3,
    MEDIA_DEVICE_RASPBERRY_PI = 4,
    MEDIA_DEVICE_SYNAPTICS = 5,
    MEDIA_DEVICE_NONE = 6,
};
