// Shared set-up of the capture tests: GStreamer pointed at the fake plugin before anything starts
// it, a simulated video node, a UVC streamer on it, a spy on the pipelines it builds and the log.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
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
#include "io/KvUSBCameraStreamerLinux.h"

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
        size_t count = 0;
        for (const auto& record : logs.records())
            count += (record.level == level && IsReport(record.message, function, text)) ? 1 : 0;
        return count;
    }

    std::shared_ptr<V4L2NodeModel> node;  // the camera's video node, /dev/video0
    LogCapture logs;
    std::unique_ptr<PipelineSpy> spy;
    std::unique_ptr<UVCCameraStreamerLinux> streamer;
};

}  // namespace kvtest
