// KvLendImage on a simulated UVC camera: the frame lent is the capture pipeline's own memory (the
// buffer the camera source filled, not a copy), it keeps its bytes while the stream goes on and
// after a stop, a close and the camera's end, until it is returned; a camera lends a bounded number
// of frames at once and refuses the next without waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "gstplugin/FakeFrame.h"
#include "gstplugin/PipelineInspect.h"
#include "gstplugin/PipelineSpy.h"
#include "harness/LogCapture.h"

namespace {

bool Logged(const kvtest::LogCapture& log, const std::string& text)
{
    for (const std::string& message : log.messages())
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

// The memory of every buffer that reached the library's appsink: the bytes the camera source
// filled, as the pipeline carries them.
class SinkMemory {
public:
    // Watches the appsink of every pipeline built from now on.
    explicit SinkMemory(kvtest::PipelineSpy& spy)
    {
        spy.onElementAdded([this](GstElement*, GstElement* element) {
            if (kvtest::FactoryOf(element) != "appsink")
                return;
            GstPad* pad = gst_element_get_static_pad(element, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &SinkMemory::Seen, this, nullptr);
            gst_object_unref(pad);
        });
    }
    bool carried(const uint8_t* data) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_.count(data) > 0;
    }

private:
    static GstPadProbeReturn Seen(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buffer && gst_buffer_n_memory(buffer) == 1 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            auto* memory = static_cast<SinkMemory*>(self);
            std::lock_guard<std::mutex> lock(memory->mutex_);
            memory->starts_.insert(map.data);
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    mutable std::mutex mutex_;
    std::set<const uint8_t*> starts_;
};

// What a lent frame must hold: the camera's pattern for the number it carries.
std::string Unchanged(const KvLentImage& image)
{
    if (!image.data || image.size != apitest::kYuyvFrameBytes)
        return "no whole frame";
    const uint64_t number = kvfake::FrameNumberOf(image.data, false);
    if (static_cast<int64_t>(number) != image.info.sequence)
        return "frame " + std::to_string(image.info.sequence) + " holds number " + std::to_string(number);
    const std::vector<uint8_t> bytes(image.data, image.data + image.size);
    if (bytes != kvfake::ExpectedFrame(image.size, number, apitest::kSeed, false))
        return "the bytes of frame " + std::to_string(number);
    return "";
}

class LentImages : public apitest::ApiWorldTest {
protected:
    std::shared_ptr<KvCamera> StartCamera()
    {
        AddCamera("1-1", 0, "HD Webcam");
        std::vector<std::string> names;
        EXPECT_EQ(KvDiscoverCameraDevices(names), 1);
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        EXPECT_NE(camera, nullptr);
        EXPECT_EQ(KvOpen(camera), 0);
        std::vector<KvFormat> formats;
        EXPECT_EQ(KvGetFormatList(camera, formats), 0);
        EXPECT_FALSE(formats.empty());
        if (!formats.empty()) {
            EXPECT_EQ(KvSetFormat(camera, formats[0]), 0);  // YUYV 64 x 48 at 30 fps
            EXPECT_EQ(KvStartStreaming(camera), 0);
        }
        return camera;
    }
};

TEST_F(LentImages, AFrameLentIsThePipelinesOwnMemoryAndKeepsItsBytesWhileMoreFramesCome)
{
    kvtest::PipelineSpy spy;
    SinkMemory sink(spy);
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvLentImage> held(3);
    for (KvLentImage& image : held) {
        ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
        EXPECT_TRUE(sink.carried(image.data)) << "a lent frame is a copy";
        EXPECT_EQ(image.info.size, static_cast<int32_t>(image.size));
        EXPECT_EQ(image.info.planes, 0u);  // YUYV 64 wide: packed as GStreamer lays it out
        EXPECT_EQ(image.format.format, KV_IMAGE_FORMAT_YUY2);
        EXPECT_EQ(image.format.width, apitest::kWidth);
        EXPECT_EQ(image.format.height, apitest::kHeight);
        EXPECT_NE(image.loan, nullptr);
    }
    EXPECT_LT(held[0].info.sequence, held[1].info.sequence);
    EXPECT_LT(held[1].info.sequence, held[2].info.sequence);
    // The stream goes on, copied and lent, while the three are held.
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    for (int i = 0; i < 8; ++i) {
        KvFrameInfo info;
        ASSERT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, 3000), KV_SUCCESS) << i;
        EXPECT_GT(info.sequence, held[2].info.sequence);
        KvLentImage passing;
        ASSERT_EQ(KvLendImage(camera, &passing, 3000), KV_SUCCESS) << i;
        EXPECT_EQ(Unchanged(passing), "");
        EXPECT_EQ(KvReturnImage(&passing), 0);
    }
    for (KvLentImage& image : held) {
        EXPECT_EQ(Unchanged(image), "");
        EXPECT_EQ(KvReturnImage(&image), 0);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(LentImages, AReturnEmptiesTheImageAndASecondReturnIsRefused)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    KvLentImage image;
    ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
    EXPECT_EQ(KvReturnImage(&image), 0);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.size, 0u);
    EXPECT_EQ(image.loan, nullptr);
    EXPECT_EQ(image.info.sequence, -1);
    kvtest::LogCapture log;
    EXPECT_EQ(KvReturnImage(&image), -1);
    EXPECT_EQ(KvReturnImage(nullptr), -1);
    EXPECT_TRUE(Logged(log, "No lent frame to return"));
    // The struct lends again once returned.
    ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
    EXPECT_EQ(Unchanged(image), "");
    EXPECT_EQ(KvReturnImage(&image), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(LentImages, FramesLentOutliveAStopACloseAndTheCamera)
{
    const struct {
        const char* name;
        bool stop;
        bool reformat;
    } cases[] = {
        {"stopped, then closed", true, false},
        {"format set again, then closed", false, true},
        {"closed while streaming", false, false},
    };
    AddCamera("1-1", 0, "HD Webcam");
    std::vector<std::string> names;
    ASSERT_EQ(KvDiscoverCameraDevices(names), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(KvOpen(camera), 0);
        std::vector<KvFormat> formats;
        ASSERT_EQ(KvGetFormatList(camera, formats), 0);
        ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
        ASSERT_EQ(KvStartStreaming(camera), 0);
        std::vector<KvLentImage> held(2);
        for (KvLentImage& image : held)
            ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
        if (c.stop)
            EXPECT_EQ(KvStopStreaming(camera), 0);
        if (c.reformat)
            EXPECT_EQ(KvSetFormat(camera, formats.back()), 0);
        EXPECT_EQ(KvClose(camera), 0);
        camera.reset();
        for (KvLentImage& image : held) {
            EXPECT_EQ(Unchanged(image), "");
            EXPECT_EQ(KvReturnImage(&image), 0);
        }
    }
}

TEST_F(LentImages, ACameraLendsAtMostItsBoundAndRefusesTheNextAtOnce)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvLentImage> held(KV_MAX_LENT_IMAGES);
    for (KvLentImage& image : held)
        ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
    KvLentImage beyond;
    {
        kvtest::LogCapture log;
        EXPECT_EQ(KvLendImage(camera, &beyond, 60000), KV_OTHER_ERROR);
        EXPECT_TRUE(Logged(log, std::to_string(KV_MAX_LENT_IMAGES) + " frames of the camera are lent already"));
    }
    EXPECT_EQ(beyond.loan, nullptr);
    // Copies are not lent: they go on.
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    int32_t size = 0;
    EXPECT_EQ(KvGetImage(camera, frame.data(), &size, 3000), KV_SUCCESS);
    // One back, one more lent: the newest, the others still whole.
    EXPECT_EQ(KvReturnImage(&held.front()), 0);
    ASSERT_EQ(KvLendImage(camera, &beyond, 3000), KV_SUCCESS);
    EXPECT_GT(beyond.info.sequence, held.back().info.sequence);
    EXPECT_EQ(Unchanged(beyond), "");
    EXPECT_EQ(KvReturnImage(&beyond), 0);
    for (size_t i = 1; i < held.size(); ++i) {
        EXPECT_EQ(Unchanged(held[i]), "") << i;
        EXPECT_EQ(KvReturnImage(&held[i]), 0);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(LentImages, ALendThatCannotLendLeavesNothingLent)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    KvLentImage image;
    kvtest::LogCapture log;
    EXPECT_EQ(KvLendImage(nullptr, &image, 100), KV_OTHER_ERROR);
    EXPECT_EQ(KvLendImage(camera, nullptr, 100), KV_OTHER_ERROR);
    EXPECT_TRUE(Logged(log, "No KvLentImage to receive the frame"));
    // An image that holds a frame keeps it: lending over it would lose the loan.
    ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
    const KvLentImage before = image;
    EXPECT_EQ(KvLendImage(camera, &image, 3000), KV_OTHER_ERROR);
    EXPECT_TRUE(Logged(log, "holds a frame still"));
    EXPECT_EQ(image.data, before.data);
    EXPECT_EQ(image.loan, before.loan);
    EXPECT_EQ(Unchanged(image), "");
    EXPECT_EQ(KvReturnImage(&image), 0);
    // No stream: nothing to lend, and the refusals left no place taken.
    EXPECT_EQ(KvStopStreaming(camera), 0);
    EXPECT_NE(KvLendImage(camera, &image, 100), KV_SUCCESS);
    EXPECT_EQ(image.loan, nullptr);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KvStartStreaming(camera), 0);
    std::vector<KvLentImage> held(KV_MAX_LENT_IMAGES);
    for (KvLentImage& lent : held)
        ASSERT_EQ(KvLendImage(camera, &lent, 3000), KV_SUCCESS);
    for (KvLentImage& lent : held)
        EXPECT_EQ(KvReturnImage(&lent), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

// Rows the camera pads (wider strides stated in a video meta) are lent as they lie: the layout
// says where each row starts.
TEST_F(LentImages, PaddedRowsAreLentInPlaceWithTheirLayout)
{
    kvtest::PipelineSpy spy;
    spy.onElementAdded([](GstElement*, GstElement* element) {
        if (kvtest::FactoryOf(element) == "v4l2src")
            g_object_set(element, "stride-padding", 16, nullptr);
    });
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    KvLentImage image;
    ASSERT_EQ(KvLendImage(camera, &image, 3000), KV_SUCCESS);
    ASSERT_EQ(image.info.planes, 1u);
    const size_t row = size_t{apitest::kWidth} * 2;
    EXPECT_EQ(image.info.planeOffset[0], 0u);
    EXPECT_EQ(image.info.planeStride[0], row + 16);
    ASSERT_GE(image.size, (row + 16) * (apitest::kHeight - 1) + row);
    // The rows, put side by side, are the frame KvGetImage gives packed.
    std::vector<uint8_t> packed;
    for (size_t r = 0; r < apitest::kHeight; ++r)
        packed.insert(packed.end(), image.data + r * (row + 16), image.data + r * (row + 16) + row);
    const uint64_t number = kvfake::FrameNumberOf(packed.data(), false);
    EXPECT_EQ(static_cast<int64_t>(number), image.info.sequence);
    EXPECT_TRUE(packed == kvfake::ExpectedFrame(packed.size(), number, apitest::kSeed, false));
    EXPECT_EQ(KvReturnImage(&image), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

}  // namespace
