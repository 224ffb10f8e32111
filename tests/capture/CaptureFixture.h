// Shared set-up of the capture tests: GStreamer pointed at the fake plugin before anything starts
// it, a simulated video node, a UVC streamer on it, a spy on the pipelines it builds and the log.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gstplugin/FakeFrame.h"
#include "gstplugin/FakeGstEnv.h"
#include "gstplugin/PipelineSpy.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"
#include "io/UVCCameraStreamerLinux.h"

namespace kvtest {

// Set during static initialisation, before main and before any thread exists.
inline const bool kFakeGstPlugins = [] {
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;  // test listing outside CTest: nothing runs GStreamer
    UseFakeGstPlugins();
    return true;
}();

inline KvFormat MakeFormat(KV_IMAGE_FORMAT format, uint16_t width, uint16_t height, uint16_t framerate)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.framerate = framerate;
    f.format = format;
    return f;
}

inline cameraInfo UsbRecord(const std::string& videoNode)
{
    cameraInfo info;
    info.index = 0;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    info.cardName = "Test Camera";
    info.videoNode = videoNode;
    return info;
}

// True when `message` is "[function][<line>] text".
inline bool IsReport(const std::string& message, const std::string& function, const std::string& text)
{
    const std::string prefix = "[" + function + "][";
    if (message.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t pos = prefix.size();
    const size_t digits = pos;
    while (pos < message.size() && std::isdigit(static_cast<unsigned char>(message[pos])))
        ++pos;
    if (pos == digits)
        return false;
    return message.compare(pos, std::string::npos, "] " + text) == 0;
}

// Expects the appsink of a streamer's pipeline to keep at most two frames, dropping the oldest,
// and not to wait for the clock.
inline void ExpectLatestFrameSink(GstElement* sink)
{
    guint maxBuffers = 0;
    gboolean drop = FALSE;
    gboolean sync = TRUE;
    g_object_get(sink, "max-buffers", &maxBuffers, "drop", &drop, "sync", &sync, nullptr);
    EXPECT_EQ(maxBuffers, 2u);
    EXPECT_TRUE(drop);
    EXPECT_FALSE(sync);
}

// Counts the records of `logs` reported as "[function][line] text" at `level`.
inline size_t CountReports(const LogCapture& logs, KV_LOG_LEVEL level, const std::string& function,
                           const std::string& text)
{
    size_t count = 0;
    for (const auto& record : logs.records())
        count += (record.level == level && IsReport(record.message, function, text)) ? 1 : 0;
    return count;
}

// Fetches through GetImage into a buffer of `room` bytes (the set format's frame size), filled
// with 0xEE beforehand; on success `frame` is cut to the bytes received.
inline int FetchFrame(CameraStreamer& streamer, std::vector<uint8_t>& frame, uint16_t timeoutMs, size_t room)
{
    frame.assign(room, 0xEE);
    int size = -7;
    const int result = streamer.GetImage(frame.data(), &size, timeoutMs);
    if (result == KV_SUCCESS)
        frame.resize(static_cast<size_t>(size));
    return result;
}

// Fetches `count` frames of `frameBytes` one at a time, `allowNext` letting each further frame out
// of the fake camera (so that none is replaced before it is fetched), and expects every frame to
// be byte-equal to the camera's pattern for its number and `seed`.
inline void ExpectPatternFrames(CameraStreamer& streamer, const std::function<void()>& allowNext, uint64_t count,
                                size_t frameBytes, unsigned seed, bool jpeg)
{
    for (uint64_t number = 0; number < count; ++number) {
        if (number > 0)
            allowNext();
        std::vector<uint8_t> frame;
        ASSERT_EQ(FetchFrame(streamer, frame, 5000, frameBytes), KV_SUCCESS) << "frame " << number;
        ASSERT_EQ(frame.size(), frameBytes);
        EXPECT_TRUE(frame == kvfake::ExpectedFrame(frameBytes, number, seed, jpeg)) << "frame " << number;
    }
}

class CaptureTest : public TestbedTest {
protected:
    static constexpr const char* kNode = "/dev/video0";

    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kFakeGstPlugins) << "KAVELO_BUILD_DIR must name the build folder";
        node = V4L2NodeModel::install(bed, 0, "Test Camera");
        spy = std::make_unique<PipelineSpy>();
    }
    void TearDown() override
    {
        streamer.reset();
        spy.reset();
    }

    void MakeStreamer(const std::string& node = kNode) { streamer = std::make_unique<UVCCameraStreamerLinux>(UsbRecord(node)); }

    ElementRef Pipeline() const { return spy->bin("uvc-m_pipeline"); }
    ElementRef Source() const { return spy->element("uvc-source"); }

    // Lets `count` more frames out of the fake camera (-1: no limit).
    void AllowFrames(int count) const
    {
        ElementRef source = Source();
        ASSERT_TRUE(source);
        int budget = 0;
        g_object_get(source.get(), "frame-budget", &budget, nullptr);
        g_object_set(source.get(), "frame-budget", count < 0 ? -1 : budget + count, nullptr);
    }

    // Counts the records reported as "[function][line] text" at `level`.
    size_t Reports(KV_LOG_LEVEL level, const std::string& function, const std::string& text) const
    {
        return CountReports(logs, level, function, text);
    }

    std::shared_ptr<V4L2NodeModel> node;  // the camera's video node, /dev/video0
    LogCapture logs;
    std::unique_ptr<PipelineSpy> spy;
    std::unique_ptr<UVCCameraStreamerLinux> streamer;
};

}  // namespace kvtest
