// Two cameras clocked by one signal, their streams started apart: frames taken at the same instant
// carry the same capture time on CLOCK_MONOTONIC, although each stream's running time started at
// its own start.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CaptureFixture.h"
#include "io/FrameStamp.h"

namespace kvtest {
namespace {
namespace two_cameras_one_clock {

constexpr int64_t kPhase = 3000017;  // the grid's offset on CLOCK_MONOTONIC, ns
constexpr int64_t kStep = 40000000;  // 25 fps

class TwoCamerasOneClock : public CaptureTest {};

FrameStamp FetchStamp(CameraStreamer& streamer)
{
    std::vector<uint8_t> frame(64 * 48 * 2);
    int size = 0;
    FrameStamp stamp;
    EXPECT_EQ(streamer.GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 3000), KV_SUCCESS);
    return stamp;
}

TEST_F(TwoCamerasOneClock, FramesTakenTogetherHaveOneCaptureTime)
{
    V4L2NodeModel::install(bed, 1, "Second Camera");
    MakeStreamer();
    UVCCameraStreamerLinux second(UsbRecord("/dev/video1"));
    const KvFormat format = MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 25);
    ASSERT_EQ(streamer->SetFormat(format), 0);
    g_object_set(Source().get(), "monotonic-grid", gint64{kPhase}, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    // The second stream starts some frames of the first later.
    const FrameStamp early = FetchStamp(*streamer);
    for (int i = 0; i < 3; ++i)
        FetchStamp(*streamer);
    ASSERT_EQ(second.SetFormat(format), 0);
    g_object_set(Source().get(), "monotonic-grid", gint64{kPhase}, nullptr);  // the second's, added last
    ASSERT_EQ(second.StartStreaming(), 0);

    // Each second-camera frame, then the first camera's frames up to its instant: the first camera
    // made a frame at that instant too. A fetch that came late finds a later one; a few rounds
    // meet one made together.
    int together = 0;
    for (int round = 0; round < 5 && together == 0; ++round) {
        const FrameStamp b = FetchStamp(second);
        EXPECT_EQ((b.monotonicNs - kPhase) % kStep, 0) << b.monotonicNs;
        FrameStamp a = FetchStamp(*streamer);
        for (int i = 0; i < 4 && a.monotonicNs < b.monotonicNs; ++i)
            a = FetchStamp(*streamer);
        EXPECT_EQ((a.monotonicNs - kPhase) % kStep, 0) << a.monotonicNs;
        if (a.monotonicNs != b.monotonicNs)
            continue;
        ++together;
        // The streams' running times are apart by their starts, at least the three frames fetched
        // from the first alone.
        EXPECT_GE(a.timestampNs - b.timestampNs, 3 * kStep);
        EXPECT_GT(b.monotonicNs, early.monotonicNs);
    }
    EXPECT_EQ(together, 1) << "no frame of both cameras had one capture time";
    EXPECT_EQ(second.StopStreaming(), 0);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

}  // namespace two_cameras_one_clock
}  // namespace
}  // namespace kvtest
