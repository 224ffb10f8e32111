// A camera that the library drives with standard means only (UVC or plain V4L2), and the base of
// the maker's cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/KvCamera.h"

struct v4l2_queryctrl;

// UVC processing-unit property -> V4L2 control id; unknown values give V4L2_CID_BRIGHTNESS.
uint32_t PropIdToV4L2Control(KV_UVC_IMAGE_PROPERTIES property);

class KvGenericCamera : public KvCamera {
public:
    // Finds the USB hardware ID and the USB speed of a USB camera; touches nothing for others.
    explicit KvGenericCamera(cameraInfo info);

    // Stream operations go to the streamer; without one (camera not open) they fail.
    int GetFormatList(std::vector<KvFormat>& formats) override;
    int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals) override;
    int GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes) override;
    int GetFormatEntries(std::vector<KvFormatEntry>& entries) override;
    // The streamer's first entries: a capture node is asked no further than they reach.
    int GetFirstFormats(size_t count, std::vector<KvFormat>& formats) override;
    int GetFormatDetails(const KvFormat& format, KvFormatDetails& details) override;
    int GetImage(uint8_t* buffer, int32_t* size, uint16_t timeoutMs) override;
    int GetImageInto(uint8_t* buffer, size_t capacity, int32_t* size, uint16_t timeoutMs) override;
    int GetImageWithStamp(uint8_t* buffer, size_t capacity, int32_t* size, FrameStamp* stamp,
                             uint16_t timeoutMs) override;
    // A dma-buf descriptor of the next frame from a streamer that exports its frames (a camera on a
    // MIPI CSI-2 or other V4L2 capture node, whose driver exports them); the UVC streamer answers
    // KV_OTHER_ERROR.
    int GetImageFd(int* fd, uint16_t timeoutMs) override;
    int GetImageFdWithStamp(int* fd, int32_t* size, FrameStamp* stamp, uint16_t timeoutMs) override;
    int ReleaseImageFd(int fd) override;
    int LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs) override;
    int SetFormat(KvFormat format) override;
    int SetFormatInterval(KvFormat format, KvFrameInterval interval) override;
    int StartStreaming() override;
    int StopStreaming() override;

    std::string GetHardwareID() const;
    int GetUSBDeviceSpeed(KV_USB_DEVICE_SPEED& speed) const;
    // The USB product ID as four lower-case hexadecimal digits.
    std::string GetProductID() const;

    // Whether the UVC properties below reach the camera: through the UVC processing unit of a USB
    // camera or, on another interface, as the standard user controls of a generic camera's own video
    // node (those v4l2-ctl shows for it). The maker's cameras off USB have none of them.
    bool ServesUVCProperties() const;

    // The UVC properties as V4L2 controls (PropIdToV4L2Control). A USB camera sends each request to
    // its control channel as it is; a camera off USB first asks its video node for the control
    // (VIDIOC_QUERYCTRL) and refuses, without touching it, one the node lacks or has disabled, as a
    // USB camera refuses a control its device lacks. -1 for a camera that is not open.
    int SetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t value, int flag);
    int GetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t& value, int& flag);
    int GetUVCImageProcessingRange(KV_UVC_IMAGE_PROPERTIES property, int64_t& minimum, int64_t& maximum,
                                   int64_t& step, int64_t& defaultValue);

protected:
    // Whether a camera off USB serves the user controls of its own video node: a generic camera
    // does; the maker's cameras, whose image controls are their ISP's, do not.
    virtual bool ServesNodeControls() const { return true; }

    KV_USB_DEVICE_SPEED m_usbSpeed = USB_DEVICE_SPEED_UNKNOWN;
    std::string m_hardwareId;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;

private:
    void GetUSBHardwareIDPrivate();
    int GetUSBDeviceSpeedPrivate();

    bool OnUsb() const { return m_info.interfaceType == INTERFACE_USB; }
    // True on USB (whose device answers for itself); off USB, whether the video node has the control
    // enabled, and in `inactive` whether the driver marks it inactive (its value set by the camera).
    bool HasControl(uint32_t id, bool* inactive = nullptr);
    int QueryControl(v4l2_queryctrl& query);
    int WriteControl(uint32_t id, int32_t value);
    int ReadControl(uint32_t id, int32_t& value);
};
