// The capture time a fetch gives with each frame: the buffer's presentation time where the source
// stamps it (as v4l2src does; a live source's decoding time becomes its presentation time on the
// way), and none from a source that stamps nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "io/FrameStamp.h"

namespace kvtest {
namespace {

struct TimesCase {
    const char* name;
    const char* stamped;  // the fake camera's "timestamps" property
    bool timed;           // whether the frames come with their capture time
};

void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

class UvcFrameTimes : public CaptureTest, public ::testing::WithParamInterface<TimesCase> {};

// At 30 frames per second a frame is captured every 33,333,333.3 ns.
constexpr double kFrameIntervalNs = 1e9 / 30;

TEST_P(UvcFrameTimes, FramesCarryTheirCaptureTimeOrNone)
{
    const TimesCase& c = GetParam();
    MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
    ASSERT_TRUE(Source());
    g_object_set(Source().get(), "timestamps", c.stamped, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    std::vector<uint8_t> frame(64 * 48 * 2);
    std::vector<FrameStamp> stamps;
    for (int i = 0; i < 4; ++i) {
        int size = 0;
        FrameStamp stamp;
        stamp.sequence = -7;
        stamp.timestampNs = -7;
        ASSERT_EQ(streamer->GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 3000), KV_SUCCESS) << i;
        EXPECT_EQ(stamp.sequence, static_cast<int64_t>(kvfake::FrameNumberOf(frame.data(), false))) << i;
        stamps.push_back(stamp);
        // Slower than the camera: some frames pass unfetched, so the times step by several intervals.
        // Frame k+2 is due 67 ms after frame k: waiting 120 ms leaves the camera's thread 53 ms of
        // lateness before the next fetch could find only frame k+1.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    EXPECT_EQ(streamer->StopStreaming(), 0);

    for (size_t i = 0; i < stamps.size(); ++i) {
        if (!c.timed) {
            // GStreamer's base source gives the first frame of a stream a time of 0 when its source
            // stamps none; every later frame has none.
            EXPECT_EQ(stamps[i].timestampNs, stamps[i].sequence == 0 ? 0 : -1) << i;
            continue;
        }
        EXPECT_GE(stamps[i].timestampNs, 0) << i;
        if (i == 0)
            continue;
        const int64_t frames = stamps[i].sequence - stamps[i - 1].sequence;
        EXPECT_GE(frames, 2) << i;
        const double expected = static_cast<double>(frames) * kFrameIntervalNs;
        EXPECT_NEAR(static_cast<double>(stamps[i].timestampNs - stamps[i - 1].timestampNs), expected, 1.0)
            << i << ": " << frames << " frames apart";
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps, UvcFrameTimes,
                         ::testing::Values(TimesCase{"PresentationTime", "pts", true},
                                           TimesCase{"DecodingTimeOnly", "dts", true},
                                           TimesCase{"Unstamped", "none", false}),
                         [](const ::testing::TestParamInfo<TimesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvtest
