// A camera's channel for device requests that are not frames: V4L2 controls, UVC extension-unit
// queries and raw I2C transfers.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <utility>
#include <variant>

#include "KvTypes.h"

// Alternative 0: an I2C combined transfer; alternative 1: a UVC extension-unit query.
using ControlRequest = std::variant<i2c_rdwr_ioctl_data*, uvc_xu_control_query*>;

class CameraControl {
public:
    explicit CameraControl(cameraInfo info) : m_info(std::move(info)) {}
    virtual ~CameraControl() = default;
    CameraControl(const CameraControl&) = delete;
    CameraControl& operator=(const CameraControl&) = delete;

    virtual int SetV4L2Control(v4l2_control* control) { return -1; }
    virtual int GetV4L2Control(v4l2_control* control) { return -1; }
    virtual int QueryV4L2Control(v4l2_queryctrl* query) { return -1; }
    // The V4L2 controls of the camera's video node itself (those v4l2-ctl lists for the node), on
    // whichever node the three above go to.
    virtual int QueryNodeControl(v4l2_queryctrl* query) { return -1; }
    virtual int GetNodeControl(v4l2_control* control) { return -1; }
    virtual int SetNodeControl(v4l2_control* control) { return -1; }
    virtual int I2CWrite(ControlRequest request) { return -1; }
    virtual int I2CRead(ControlRequest request) { return -1; }
    virtual int SetExtensionUnit(ControlRequest request) { return -1; }
    virtual int GetExtensionUnit(ControlRequest request) { return -1; }

    const cameraInfo& GetCameraInfo() const { return m_info; }

protected:
    cameraInfo m_info;
};
