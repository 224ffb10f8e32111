/*
 * Routes camera control requests to three nodes opened at construction. V4L2 controls go to the
 * sensor sub-device, node-control requests go to the video node, and combined I2C transfers go to
 * the bus node through I2C_RDWR. A failed open is not reported at construction, but the I2C bus
 * open keeps its errno for the log of a later transfer. Every transfer sets the bus retries and
 * time-out again before it is attempted.
 */
#include "io/MIPICameraControl.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

int OpenNode(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

MIPICameraControl::MIPICameraControl(cameraInfo info, VideoNodeHandle videoNode)
    : CameraControl(info), m_cameraInfo(std::move(info))
{
    m_videoFd = OpenVideoNodeHandle(std::move(videoNode), m_cameraInfo.videoNode);
    m_i2cFd.reset(OpenNode(m_cameraInfo.i2cNode));
    if (!m_i2cFd.valid()) {
        // errno is read right after the failed open, before the sub-device open can overwrite it.
        m_i2cOpenError = errno;
    }
    m_subdevFd.reset(OpenNode(m_cameraInfo.subdevNode));
}

MIPICameraControl::~MIPICameraControl()
{
    m_videoFd.reset();
    m_i2cFd.reset();
    m_subdevFd.reset();
}

int MIPICameraControl::SetV4L2Control(v4l2_control* control)
{
    // Answers the ioctl's own result: 0, or -1 with errno set.
    return ::ioctl(m_subdevFd.get(), VIDIOC_S_CTRL, control);
}

int MIPICameraControl::GetV4L2Control(v4l2_control* control)
{
    return ::ioctl(m_subdevFd.get(), VIDIOC_G_CTRL, control);
}

int MIPICameraControl::QueryNodeControl(v4l2_queryctrl* query)
{
    return ::ioctl(m_videoFd->get(), VIDIOC_QUERYCTRL, query);
}

int MIPICameraControl::GetNodeControl(v4l2_control* control)
{
    return ::ioctl(m_videoFd->get(), VIDIOC_G_CTRL, control);
}

int MIPICameraControl::SetNodeControl(v4l2_control* control)
{
    return ::ioctl(m_videoFd->get(), VIDIOC_S_CTRL, control);
}

int MIPICameraControl::I2CWrite(ControlRequest request)
{
    // std::get throws std::bad_variant_access when the request holds another alternative.
    return ReadWriteI2C(std::get<i2c_rdwr_ioctl_data*>(request));
}

int MIPICameraControl::I2CRead(ControlRequest request)
{
    return ReadWriteI2C(std::get<i2c_rdwr_ioctl_data*>(request));
}

bool MIPICameraControl::ConfigureBus()
{
    // Both values are passed by value, not through a pointer, and both are set again before every
    // transfer. The log names ReadWriteI2C, its caller.
    if (::ioctl(m_i2cFd.get(), I2C_RETRIES, kI2CRetries) < 0) {
        KvLogger::error("[{}][{}] Failed to set retry times: {}", "ReadWriteI2C", __LINE__, std::strerror(errno));
        return false;
    }
    if (::ioctl(m_i2cFd.get(), I2C_TIMEOUT, kI2CTimeout) < 0) {
        KvLogger::error("[{}][{}] Failed to set timeout: {}", "ReadWriteI2C", __LINE__, std::strerror(errno));
        return false;
    }
    return true;
}

int MIPICameraControl::ReadWriteI2C(i2c_rdwr_ioctl_data* request)
{
    if (!m_i2cFd.valid()) {
        KvLogger::error("[{}][{}] Failed to open I2C device '{}'. error: {}", "ReadWriteI2C", __LINE__,
                        m_cameraInfo.i2cNode, std::strerror(m_i2cOpenError));
        return -1;
    }
    if (!ConfigureBus()) {
        return -1;
    }

    int lastError = 0;
    // Up to 10 tries with a 1000 µs pause after each one, except after the last failed try. A full
    // failure thus sleeps 9 times, on top of the bus time-outs.
    for (int attempt = 1; attempt <= kI2CAttempts; ++attempt) {
        if (::ioctl(m_i2cFd.get(), I2C_RDWR, request) >= 0) {
            // The pause follows a success too, so the next transfer on the bus is spaced by
            // kI2CPauseUs.
            KvSleepMicroseconds(kI2CPauseUs);
            return 0;
        }
        // Saved at once, because the sleep that follows may change errno.
        lastError = errno;
        if (attempt < kI2CAttempts) {
            KvSleepMicroseconds(kI2CPauseUs);
        }
    }
    KvLogger::error("[{}][{}] Failed to write to the i2c bus: {}", "ReadWriteI2C", __LINE__, std::strerror(lastError));
    return -1;
}
