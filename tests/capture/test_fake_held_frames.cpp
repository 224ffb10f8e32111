// The fake camera source writes a frame only before it pushes it: a frame a reader still holds
// keeps its bytes, number and time while the source goes on, whether the source fills new buffers
// or takes back the ones readers let go of. (The ThreadSanitizer build relies on it: the source and
// its readers mark each hand-off of a buffer, kavelo-base/KvBaseThreadHandOff.h, and a fill after the push would
// be a write no mark orders.)
#include <gst/app/gstappsink.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "io/FrameFetch.h"
#include "io/GstPtr.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace kvtest {
namespace {

// A pulled frame and what it held when it was pulled, read as the library reads a fetched frame
// (its copy, its number and its time).
struct HeldFrame {
    kvgst::SamplePtr sample;
    std::vector<uint8_t> bytes;
    int64_t number = -1;
    int64_t time = -1;
};

std::vector<uint8_t> BytesOf(GstSample* sample)
{
    std::vector<uint8_t> bytes(64 * 1024);
    int size = 0;
    if (CopySampleIntoBuffer(sample, bytes.data(), bytes.size(), 0, &size) != KV_SUCCESS)
        return {};
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

HeldFrame Pull(GstElement* sink)
{
    HeldFrame held;
    held.sample.reset(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND));
    if (!held.sample)
        return held;
    // Pulled from the appsink's queue, as the library's frame slot takes a frame over.
    kvbase::TakeOver(gst_sample_get_buffer(held.sample.get()));
    held.bytes = BytesOf(held.sample.get());
    held.number = SampleSequence(held.sample.get());
    held.time = SampleTimestamp(held.sample.get());
    return held;
}

// Empty when the frame still holds what it held when pulled; otherwise what changed.
std::string Changed(const HeldFrame& held)
{
    if (BytesOf(held.sample.get()) != held.bytes)
        return "bytes of frame " + std::to_string(held.number);
    if (SampleSequence(held.sample.get()) != held.number)
        return "number " + std::to_string(held.number) + " -> " + std::to_string(SampleSequence(held.sample.get()));
    if (SampleTimestamp(held.sample.get()) != held.time)
        return "time of frame " + std::to_string(held.number);
    return "";
}

// A pipeline set to NULL when the case ends, however it ends.
struct StoppedAtEnd {
    ElementRef pipeline;
    ~StoppedAtEnd()
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
};

TEST(FakeHeldFrames, AFrameAReaderHoldsKeepsWhatItHadWhileTheSourceGoesOn)
{
    ASSERT_TRUE(kFakeGstPlugins) << "KAVELO_BUILD_DIR must name the build folder";
    gst_init(nullptr, nullptr);
    const char* const sinkPart = " ! appsink name=sink sync=false max-buffers=2";
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"pattern frames from the pool", "v4l2src seed=5 ! video/x-raw,format=YUY2,width=64,height=32,framerate=30/1"},
        {"the picture, stamped", "v4l2src picture=true timestamps=pts ! video/x-raw,format=UYVY,width=64,height=32,framerate=30/1"},
        {"padded rows with a video meta", "v4l2src stride-padding=16 ! video/x-raw,format=NV12,width=64,height=32,framerate=30/1"},
        {"compressed frames", "v4l2src seed=2 ! image/jpeg,width=64,height=32,framerate=30/1"},
        {"dma-buf frames", "v4l2src dmabuf=true ! video/x-raw,format=YUY2,width=64,height=32,framerate=30/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GError* error = nullptr;
        StoppedAtEnd run{ElementRef(gst_parse_launch((c.source + sinkPart).c_str(), &error))};
        ASSERT_EQ(error, nullptr) << error->message;
        ASSERT_NE(gst_element_set_state(run.pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ElementRef sink(gst_bin_get_by_name(GST_BIN(run.pipeline.get()), "sink"));

        // Six frames held at once, more than the source's pool starts with; then the three oldest
        // let go and six more pulled, which the source may fill in the buffers let go of.
        std::deque<HeldFrame> held;
        for (int i = 0; i < 6; ++i) {
            held.push_back(Pull(sink.get()));
            ASSERT_TRUE(held.back().sample) << i;
            ASSERT_FALSE(held.back().bytes.empty()) << i;
        }
        held.erase(held.begin(), held.begin() + 3);
        for (int i = 0; i < 6; ++i) {
            HeldFrame next = Pull(sink.get());
            ASSERT_TRUE(next.sample) << i;
            EXPECT_GT(next.number, held.back().number);
            held.push_back(std::move(next));
        }
        for (const HeldFrame& frame : held)
            EXPECT_EQ(Changed(frame), "");
        held.clear();
    }
}

}  // namespace
}  // namespace kvtest
