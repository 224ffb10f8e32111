// Shared set-up of the MIPI capture tests: GStreamer pointed at the fake plugin (through the capture
// tests' fixture header), camera records, a spy on the pipelines the streamer builds, the log, and
// the exact bytes a sub-device model received for the format and frame-interval requests.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureFixture.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/SubdevModel.h"
#include "io/MIPICameraStreamer.h"
#include "io/v4l2_subdev_compat.h"

namespace kvtest {

// Media device types of the records (as discovery fills them).
enum : int32_t {
    kTi = 0,
    kNxp = 1,
    kJetson = 2,
    kIntel = 3,
    kRaspberryPi = 4,
    kSynaptics = 5,
    kNoMedia = 6,
};

inline cameraInfo MipiRecord(int32_t mediaType, const std::string& videoNode = "/dev/video0",
                             const std::string& subdevNode = "/dev/v4l-subdev0",
                             const std::string& mediaDevicePath = "/dev/media0")
{
    cameraInfo info;
    info.index = 0;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.cardName = "kvtest video";
    info.videoNode = videoNode;
    info.productName = "QAPU-AR0234-C";
    info.mediaDevicePath = mediaDevicePath;
    info.mediaDeviceType = mediaType;
    info.i2cBus = 2;
    info.i2cNode = "/dev/i2c-2";
    info.i2cAddress = 0x48;
    info.subdevNode = subdevNode;
    return info;
}

// The frame format a sub-device must receive for a format of that size and media-bus code.
inline v4l2_mbus_framefmt FrameFormat(uint32_t width, uint32_t height, uint32_t code)
{
    v4l2_mbus_framefmt f;
    std::memset(&f, 0, sizeof(f));
    f.width = width;
    f.height = height;
    f.code = code;
    f.field = 1;         // V4L2_FIELD_NONE
    f.colorspace = 8;    // V4L2_COLORSPACE_SRGB
    f.ycbcr_enc = 1;     // V4L2_YCBCR_ENC_601
    f.quantization = 1;  // V4L2_QUANTIZATION_FULL_RANGE
    f.xfer_func = 2;     // V4L2_XFER_FUNC_SRGB
    return f;
}

template <typename T>
Bytes BytesOf(const T& value)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(begin, begin + sizeof(T));
}

// One request as the model must have received it: its code and its argument's bytes.
struct SentRequest {
    unsigned long code = 0;
    Bytes bytes;

    bool operator==(const SentRequest& other) const { return code == other.code && bytes == other.bytes; }
};

inline void PrintTo(const SentRequest& request, std::ostream* out)
{
    const char* name = request.code == VIDIOC_SUBDEV_S_FMT                ? "S_FMT"
                       : request.code == VIDIOC_SUBDEV_S_FRAME_INTERVAL   ? "S_FRAME_INTERVAL"
                       : request.code == VIDIOC_SUBDEV_G_FRAME_INTERVAL   ? "G_FRAME_INTERVAL"
                       : request.code == VIDIOC_SUBDEV_S_CLIENT_CAP       ? "S_CLIENT_CAP"
                                                                           : "?";
    *out << name << " [" << toHex(request.bytes) << "]";
}

inline SentRequest SetFormatRequest(uint32_t pad, uint32_t stream, const v4l2_mbus_framefmt& format)
{
    v4l2_compat::subdev_format request;
    std::memset(&request, 0, sizeof(request));
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    request.pad = pad;
    request.format = format;
    request.stream = stream;
    return {VIDIOC_SUBDEV_S_FMT, BytesOf(request)};
}

inline v4l2_compat::subdev_frame_interval IntervalRequest(uint32_t pad, uint32_t stream, uint32_t numerator,
                                                          uint32_t denominator)
{
    v4l2_compat::subdev_frame_interval request;
    std::memset(&request, 0, sizeof(request));
    request.pad = pad;
    request.interval.numerator = numerator;
    request.interval.denominator = denominator;
    request.stream = stream;
    request.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    return request;
}

// The set-interval request for `fps` (1/fps) followed by the read-back on the same pad and stream.
inline std::vector<SentRequest> IntervalRequests(uint32_t pad, uint32_t stream, uint32_t fps)
{
    return {{VIDIOC_SUBDEV_S_FRAME_INTERVAL, BytesOf(IntervalRequest(pad, stream, 1, fps))},
            {VIDIOC_SUBDEV_G_FRAME_INTERVAL, BytesOf(IntervalRequest(pad, stream, 0, 0))}};
}

inline SentRequest StreamsCapabilityRequest()
{
    v4l2_subdev_client_capability capability{};
    capability.capabilities = V4L2_SUBDEV_CLIENT_CAP_STREAMS;
    return {VIDIOC_SUBDEV_S_CLIENT_CAP, BytesOf(capability)};
}

// The sensor's whole sequence: its format on pad 0, then its frame interval.
inline std::vector<SentRequest> SensorRequests(const v4l2_mbus_framefmt& format, uint32_t fps)
{
    std::vector<SentRequest> sent{SetFormatRequest(0, 0, format)};
    for (SentRequest& request : IntervalRequests(0, 0, fps))
        sent.push_back(std::move(request));
    return sent;
}

// The format, frame-interval and client-capability requests a sub-device received, in order.
inline std::vector<SentRequest> SettingRequests(const SubdevModel& model)
{
    std::vector<SentRequest> sent;
    for (const LoggedRequest& request : model.log().requests()) {
        if (request.code == VIDIOC_SUBDEV_S_FMT || request.code == VIDIOC_SUBDEV_S_FRAME_INTERVAL ||
            request.code == VIDIOC_SUBDEV_G_FRAME_INTERVAL || request.code == VIDIOC_SUBDEV_S_CLIENT_CAP)
            sent.push_back({request.code, request.received()});
    }
    return sent;
}

// A sensor sub-device listing `codes` on pad 0, each with one size and one interval.
inline void ListModes(SubdevModel& sensor, const std::vector<uint32_t>& codes, uint32_t width = 1920,
                      uint32_t height = 1080, uint32_t fps = 30)
{
    sensor.setMbusCodes(0, codes);
    for (uint32_t code : codes) {
        sensor.setFrameSizes(code, {{width, width, height, height}});
        sensor.setFrameIntervals(code, width, height, {{1, fps}});
    }
}

class MipiTest : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kFakeGstPlugins) << "KAVELO_BUILD_DIR must name the build folder";
        spy = std::make_unique<PipelineSpy>();
    }
    void TearDown() override
    {
        streamer.reset();
        spy.reset();
        TestbedTest::TearDown();
    }

    void MakeStreamer(const cameraInfo& record, const std::string& ipuDescription = IPUCameraMap::kSensorDescription)
    {
        streamer = std::make_unique<MIPICameraStreamer>(record, ipuDescription);
    }

    ElementRef Pipeline() const { return spy->bin("mipi-m_pipeline"); }

    size_t Reports(KV_LOG_LEVEL level, const std::string& function, const std::string& text) const
    {
        return CountReports(logs, level, function, text);
    }

    LogCapture logs;
    std::unique_ptr<PipelineSpy> spy;
    std::unique_ptr<MIPICameraStreamer> streamer;
};

}  // namespace kvtest
