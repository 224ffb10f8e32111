// Control channel of a MIPI CSI-2 camera: V4L2 controls on the sensor sub-device (the video node's
// own through the node-control requests) and combined I2C transfers on the board's I2C bus.
#pragma once

#include "base/UniqueFd.h"
#include "io/VideoNodeHandle.h"
#include "io/CameraControl.h"

class MIPICameraControl : public CameraControl {
public:
    // Opens the video node, the I2C bus node and the sensor sub-device node. Nodes that cannot be
    // opened are not reported here; the requests on them fail later. `videoNode`, when it holds an
    // open node, is the video node already open.
    explicit MIPICameraControl(cameraInfo info, VideoNodeHandle videoNode = nullptr);
    ~MIPICameraControl() override;

    int SetV4L2Control(v4l2_control* control) override;
    int GetV4L2Control(v4l2_control* control) override;
    // On the video node.
    int QueryNodeControl(v4l2_queryctrl* query) override;
    int GetNodeControl(v4l2_control* control) override;
    int SetNodeControl(v4l2_control* control) override;
    // Both run ReadWriteI2C: the messages themselves say which way each one goes.
    int I2CWrite(ControlRequest request) override;
    int I2CRead(ControlRequest request) override;

    // One combined transfer with bus retries and time-out set first, retried up to
    // kI2CAttempts times, paced by kI2CPauseUs after every attempt. 0 or -1.
    int ReadWriteI2C(i2c_rdwr_ioctl_data* request);

    static constexpr unsigned long kI2CRetries = 5;
    static constexpr unsigned long kI2CTimeout = 150;  // in units of 10 ms
    static constexpr int kI2CAttempts = 10;
    static constexpr uint32_t kI2CPauseUs = 1000;

private:
    bool ConfigureBus();

    cameraInfo m_cameraInfo;
    UniqueFd m_i2cFd;
    UniqueFd m_subdevFd;
    VideoNodeHandle m_videoFd;
    int m_i2cOpenError = 0;  // errno of the failed I2C bus open, reported on use
};
