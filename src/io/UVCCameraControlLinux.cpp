/*
 * Sends V4L2 control requests (get, set, query) and UVC extension-unit queries straight to the
 * camera's video node. That node is opened, or taken over, at construction. The node-control
 * methods forward to the V4L2 ones. The extension-unit methods check the query's kind before they
 * issue UVCIOC_CTRL_QUERY.
 */
#include "io/UVCCameraControlLinux.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <utility>

// The base gets a copy of info before it is moved into m_cameraInfo, whose videoNode names the
// node to open when no handle is passed.
UVCCameraControlLinux::UVCCameraControlLinux(cameraInfo info, VideoNodeHandle videoNode)
    : UVCCameraControl(info), m_cameraInfo(std::move(info))
{
    m_videoFd = OpenVideoNodeHandle(std::move(videoNode), m_cameraInfo.videoNode);
}

UVCCameraControlLinux::~UVCCameraControlLinux() = default;

int UVCCameraControlLinux::SetV4L2Control(v4l2_control* control)
{
    // Plain ioctl, not retried on EINTR; -1 with errno on failure.
    return ::ioctl(m_videoFd->get(), VIDIOC_S_CTRL, control);
}

int UVCCameraControlLinux::GetV4L2Control(v4l2_control* control)
{
    return ::ioctl(m_videoFd->get(), VIDIOC_G_CTRL, control);
}

int UVCCameraControlLinux::QueryV4L2Control(v4l2_queryctrl* query)
{
    return ::ioctl(m_videoFd->get(), VIDIOC_QUERYCTRL, query);
}

int UVCCameraControlLinux::QueryNodeControl(v4l2_queryctrl* query)
{
    return QueryV4L2Control(query);
}

int UVCCameraControlLinux::GetNodeControl(v4l2_control* control)
{
    return GetV4L2Control(control);
}

int UVCCameraControlLinux::SetNodeControl(v4l2_control* control)
{
    return SetV4L2Control(control);
}

int UVCCameraControlLinux::SetExtensionUnit(ControlRequest request)
{
    return ExtensionUnitQuery(request, UVC_SET_CUR);
}

int UVCCameraControlLinux::GetExtensionUnit(ControlRequest request)
{
    return ExtensionUnitQuery(request, UVC_GET_CUR);
}

int UVCCameraControlLinux::ExtensionUnitQuery(ControlRequest request, uint8_t expectedQuery)
{
    uvc_xu_control_query* query = std::get<uvc_xu_control_query*>(request);
    // A null query, or one of another kind, returns -1 without reaching the driver; e.g. a
    // UVC_GET_CUR query passed to SetExtensionUnit.
    if (query == nullptr || query->query != expectedQuery) {
        return -1;
    }
    return ::ioctl(m_videoFd->get(), UVCIOC_CTRL_QUERY, query);
}
