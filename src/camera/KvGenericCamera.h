// A camera that the library drives with standard means only (UVC over V4L2), and the base of the
// maker's cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/KvCamera.h"

// UVC processing-unit property -> V4L2 control id; unknown values give V4L2_CID_BRIGHTNESS.
uint32_t PropIdToV4L2Control(KV_UVC_IMAGE_PROPERTIES property);

class KvGenericCamera : public KvCamera {
public:
    // Finds the USB hardware ID and the USB speed of a USB camera; touches nothing for others.
    explicit KvGenericCamera(cameraInfo info);

    // Stream operations go to the streamer; without one (camera not open) they fail.
    int GetFormatList(std::vector<KvFormat>& formats) override;
    int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals) override;
    int GetImage(uint8_t* buffer, int32_t* size, uint16_t timeoutMs) override;
    int GetImageInto(uint8_t* buffer, size_t capacity, int32_t* size, uint16_t timeoutMs) override;
    int GetImageWithStamp(uint8_t* buffer, size_t capacity, int32_t* size, FrameStamp* stamp,
                             uint16_t timeoutMs) override;
    int SetFormat(KvFormat format) override;
    int StartStreaming() override;
    int StopStreaming() override;

    std::string GetHardwareID() const;
    int GetUSBDeviceSpeed(KV_USB_DEVICE_SPEED& speed) const;
    // The USB product ID as four lower-case hexadecimal digits.
    std::string GetProductID() const;

    int SetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t value, int flag);
    int GetUVCImageProcessing(KV_UVC_IMAGE_PROPERTIES property, int64_t& value, int& flag);
    int GetUVCImageProcessingRange(KV_UVC_IMAGE_PROPERTIES property, int64_t& minimum, int64_t& maximum,
                                   int64_t& step, int64_t& defaultValue);

protected:
    KV_USB_DEVICE_SPEED m_usbSpeed = USB_DEVICE_SPEED_UNKNOWN;
    std::string m_hardwareId;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;

private:
    void GetUSBHardwareIDPrivate();
    int GetUSBDeviceSpeedPrivate();

    int WriteControl(uint32_t id, int32_t value);
    int ReadControl(uint32_t id, int32_t& value);
};
