// Common base of the control channels of UVC cameras.
#pragma once

#include <utility>

#include "io/CameraControl.h"

class UVCCameraControl : public CameraControl {
public:
    explicit UVCCameraControl(cameraInfo info) : CameraControl(std::move(info)) {}
};
