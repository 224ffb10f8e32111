// Control channel of a UVC camera: V4L2 controls and UVC extension-unit queries on its video node.
#pragma once

#include "base/UniqueFd.h"
#include "io/VideoNodeHandle.h"
#include "io/UVCCameraControl.h"

class UVCCameraControlLinux : public UVCCameraControl {
public:
    // Opens the record's video node, unless `videoNode` holds it open already; a node that cannot
    // be opened makes every request fail later.
    explicit UVCCameraControlLinux(cameraInfo info, VideoNodeHandle videoNode = nullptr);
    ~UVCCameraControlLinux() override;

    int SetV4L2Control(v4l2_control* control) override;
    int GetV4L2Control(v4l2_control* control) override;
    int QueryV4L2Control(v4l2_queryctrl* query) override;
    // The same requests: this channel's V4L2 controls are those of the video node.
    int QueryNodeControl(v4l2_queryctrl* query) override;
    int GetNodeControl(v4l2_control* control) override;
    int SetNodeControl(v4l2_control* control) override;
    // Only UVC_SET_CUR queries.
    int SetExtensionUnit(ControlRequest request) override;
    // Only UVC_GET_CUR queries.
    int GetExtensionUnit(ControlRequest request) override;

private:
    int ExtensionUnitQuery(ControlRequest request, uint8_t expectedQuery);

    cameraInfo m_cameraInfo;
    VideoNodeHandle m_videoFd;
};
