// Frames through the UVC streamer on real GStreamer pipelines fed by the fake camera: content,
// hand-off rules, time-outs, pipeline states, corrupted buffers and the stop/start cycle.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "CaptureFixture.h"

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Each test builds the streamer on the fixture's simulated node; frames come from the fake camera
// element that the built pipeline holds as its source.
class UvcFrames : public CaptureTest {
protected:
    // Streamer with a built pipeline; the fake camera may produce `budget` frames (-1: unlimited).
    void Configure(const KvFormat& format, int budget, unsigned seed = 17)
    {
        // SetFormat builds the pipeline, and only after that does Source() find the camera element
        // to configure.
        MakeStreamer();
        ASSERT_EQ(streamer->SetFormat(format), 0);
        ElementRef source = Source();
        ASSERT_TRUE(source);
        // frame-budget caps how many frames the camera may produce until AllowFrames raises it, so
        // 0 lets none out; seed chooses the pattern that ExpectedFrame recomputes.
        g_object_set(source.get(), "frame-budget", budget, "seed", seed, nullptr);
    }

    void Start()
    {
        // An ASSERT in this helper returns from the helper only; the calling test goes on after a
        // failed start.
        ASSERT_EQ(streamer->StartStreaming(), 0);
    }

    // Fetches through the public call into a buffer of `room` bytes (the set format's frame size);
    // on success `frame` is cut to the bytes received.
    int Fetch(std::vector<uint8_t>& frame, uint16_t timeoutMs, size_t room)
    {
        return FetchFrame(*streamer, frame, timeoutMs, room);
    }
};

// One format the streamer is set to, with the bytes a fetched frame must hold.
struct FormatCase {
    const char* name;
    KV_IMAGE_FORMAT format;
    uint16_t width;
    uint16_t height;
    size_t frameBytes;  // what one frame of this format holds
    bool jpeg;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class UvcFrameContent : public UvcFrames, public ::testing::WithParamInterface<FormatCase> {};

// With a budget of 1, the callback lets out each of the three frames just before it is fetched, so
// every frame checked is a fresh one made with seed 101.
TEST_P(UvcFrameContent, FramesAreByteEqualToTheCameraPattern)
{
    const FormatCase& c = GetParam();
    Configure(MakeFormat(c.format, c.width, c.height, 60), 1, 101);
    Start();

    ExpectPatternFrames(*streamer, [&] { AllowFrames(1); }, 3, c.frameBytes, 101, c.jpeg);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// Expected sizes are width times height times bytes per pixel: YUY2 at 64x48 is 64 x 48 x 2 = 6144
// bytes, and NV12 adds a chroma plane half the size of the luma plane, 64 x 48 x 3 / 2 = 4608
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, UvcFrameContent,
    ::testing::Values(FormatCase{"YUY2", KV_IMAGE_FORMAT_YUY2, 64, 48, 64 * 48 * 2, false},
                      FormatCase{"UYVY", KV_IMAGE_FORMAT_UYVY, 64, 48, 64 * 48 * 2, false},
                      FormatCase{"NV12", KV_IMAGE_FORMAT_NV12, 64, 48, 64 * 48 * 3 / 2, false},
                      FormatCase{"BGRA", KV_IMAGE_FORMAT_BGRA, 32, 16, 32 * 16 * 4, false},
                      FormatCase{"BGRX", KV_IMAGE_FORMAT_BGRX, 32, 16, 32 * 16 * 4, false},
                      FormatCase{"BGR", KV_IMAGE_FORMAT_BGR, 32, 16, 32 * 16 * 3, false},
                      FormatCase{"RGB16", KV_IMAGE_FORMAT_RGB16, 32, 16, 32 * 16 * 2, false},
                      FormatCase{"RGB", KV_IMAGE_FORMAT_RGB, 32, 16, 32 * 16 * 3, false},
                      // The fake camera's JPEG payload is a quarter byte per pixel.
                      FormatCase{"MJPG", KV_IMAGE_FORMAT_MJPG, 64, 48, 64 * 48 / 4, true},
                      FormatCase{"NONE_as_UYVY", KV_IMAGE_FORMAT_NONE, 64, 48, 64 * 48 * 2, false},
                      // Passed through by their fourcc: GREY, YU12, BA81 (Bayer) and H264 (the fake
                      // camera's coded frames are two bytes per pixel of pattern).
                      FormatCase{"GREY", static_cast<KV_IMAGE_FORMAT>(0x59455247), 64, 48, 64 * 48, false},
                      FormatCase{"YU12", static_cast<KV_IMAGE_FORMAT>(0x32315559), 64, 48, 64 * 48 * 3 / 2, false},
                      FormatCase{"BA81", static_cast<KV_IMAGE_FORMAT>(0x31384142), 64, 48, 64 * 48, false},
                      FormatCase{"H264", static_cast<KV_IMAGE_FORMAT>(0x34363248), 64, 48, 64 * 48 * 2, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A raw format at a size whose rows GStreamer pads (rows of the caps' layout rounded up to four
// bytes), or whose camera states wider row strides in a video meta ("stride-padding").
struct PaddedCase {
    const char* name;
    KV_IMAGE_FORMAT format;
    uint16_t width;
    uint16_t height;
    // Extra bytes per row that the camera states in its video meta; 0 for cases padded by
    // GStreamer's own layout alone.
    unsigned stridePadding;
    size_t packedBytes;  // the frame with its rows back to back
};

void PrintTo(const PaddedCase& c, std::ostream* os) { *os << c.name; }

class UvcPaddedRows : public UvcFrames, public ::testing::WithParamInterface<PaddedCase> {};

// Two frames, each let out just before its fetch, made with seed 29.
TEST_P(UvcPaddedRows, ArriveWithTheirRowsPacked)
{
    const PaddedCase& c = GetParam();
    Configure(MakeFormat(c.format, c.width, c.height, 60), 1, 29);
    g_object_set(Source().get(), "stride-padding", c.stridePadding, nullptr);
    Start();

    ExpectPatternFrames(*streamer, [&] { AllowFrames(1); }, 2, c.packedBytes, 29, false);
}

// BGR at 854 wide has rows of 854 x 3 = 2562 bytes, which the caps' layout rounds up to 2564; the
// fetched frame must drop those 2 bytes on each of the 480 rows. YUY2 at 63 wide is packed as 64
// pixels of 2 bytes, which gives rows of 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, UvcPaddedRows,
    ::testing::Values(PaddedCase{"NV12_854x480", KV_IMAGE_FORMAT_NV12, 854, 480, 0, 854 * 480 + 854 * 240},
                      // Odd sizes: the chroma plane holds whole pixel pairs and whole row pairs.
                      PaddedCase{"NV12_853x479", KV_IMAGE_FORMAT_NV12, 853, 479, 0, 853 * 479 + 854 * 240},
                      PaddedCase{"BGR_854x480", KV_IMAGE_FORMAT_BGR, 854, 480, 0, 854 * 480 * 3},
                      PaddedCase{"RGB_854x480", KV_IMAGE_FORMAT_RGB, 854, 480, 0, 854 * 480 * 3},
                      PaddedCase{"RGB16_853x480", KV_IMAGE_FORMAT_RGB16, 853, 480, 0, 853 * 480 * 2},
                      PaddedCase{"YUY2_strided", KV_IMAGE_FORMAT_YUY2, 63, 48, 40, 64 * 48 * 2},
                      PaddedCase{"UYVY_strided", KV_IMAGE_FORMAT_UYVY, 64, 48, 40, 64 * 48 * 2},
                      PaddedCase{"NV12_strided", KV_IMAGE_FORMAT_NV12, 64, 48, 40, 64 * 48 * 3 / 2},
                      PaddedCase{"BGRA_strided", KV_IMAGE_FORMAT_BGRA, 32, 16, 12, 32 * 16 * 4},
                      PaddedCase{"BGRX_strided", KV_IMAGE_FORMAT_BGRX, 32, 16, 12, 32 * 16 * 4},
                      PaddedCase{"RGB_strided", KV_IMAGE_FORMAT_RGB, 32, 16, 12, 32 * 16 * 3},
                      // Passed-through raw formats: GREY rows of 63 bytes, YU12 at an odd size with
                      // chroma planes of 32x24.
                      PaddedCase{"GREY_63x48", static_cast<KV_IMAGE_FORMAT>(0x59455247), 63, 48, 0, 63 * 48},
                      PaddedCase{"YU12_63x47", static_cast<KV_IMAGE_FORMAT>(0x32315559), 63, 47, 0,
                                 63 * 47 + 2 * 32 * 24}),
    [](const ::testing::TestParamInfo<PaddedCase>& info) { return std::string(info.param.name); });

TEST_F(UvcFrames, APaddedFrameTooLargeForTheStatedRoomIsRefusedWithoutCopying)
{
    // 854 x 480 x 3 = 1229760 bytes once the padding is dropped, which is the number the error
    // names.
    constexpr size_t kPacked = 854 * 480 * 3;
    Configure(MakeFormat(KV_IMAGE_FORMAT_RGB, 854, 480, 30), 1);
    Start();
    std::vector<uint8_t> frame(kPacked, 0xEE);
    int size = -7;
    // The room is one byte short of the packed frame; the refusal writes no byte and leaves size
    // at -7.
    EXPECT_EQ(streamer->GetImageInto(frame.data(), kPacked - 1, &size, 5000), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "ProcessGstSampleForGetImage",
                      "Frame of 1229760 bytes does not fit the buffer of 1229759 bytes"),
              1u);
    EXPECT_EQ(size, -7);
    // Every byte still holds the fill value, so not even a partial copy happened.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xEE), static_cast<long>(kPacked));
}

// A camera whose video meta states rows wider than the caps: the caller gets the caps' width of
// each row, and nothing beyond the frame of the set format is written.
TEST_F(UvcFrames, AVideoMetaWiderThanTheCapsGivesTheCapsWidthOfEachRow)
{
    // The caps give rows of 32 pixels of 3 bytes, 96 bytes; the video meta states 40 pixels, 120
    // bytes.
    constexpr size_t kRow = 32 * 3;
    constexpr size_t kWideRow = 40 * 3;
    constexpr size_t kRows = 16;
    constexpr size_t kPacked = kRow * kRows;
    Configure(MakeFormat(KV_IMAGE_FORMAT_RGB, 32, 16, 30), 1, 31);
    g_object_set(Source().get(), "meta-width", 40u, nullptr);
    Start();

    // The buffer is as large as the wide frame, 1920 bytes, but only 1536 are stated as room, so
    // any write beyond the stated room shows in the fill bytes.
    std::vector<uint8_t> frame(kWideRow * kRows, 0xEE);
    int size = -7;
    ASSERT_EQ(streamer->GetImageInto(frame.data(), kPacked, &size, 5000), KV_SUCCESS);
    ASSERT_EQ(size, static_cast<int>(kPacked));
    EXPECT_EQ(std::count(frame.begin() + kPacked, frame.end(), 0xEE), static_cast<long>(frame.size() - kPacked))
        << "bytes written beyond the stated room";
    // The camera's pattern fills 120-byte rows; the expected frame keeps the first 96 bytes of
    // each of the 16 rows.
    const std::vector<uint8_t> wide = kvfake::ExpectedFrame(kWideRow * kRows, 0, 31, false);
    std::vector<uint8_t> expected;
    for (size_t row = 0; row < kRows; ++row)
        expected.insert(expected.end(), wide.begin() + row * kWideRow, wide.begin() + row * kWideRow + kRow);
    frame.resize(kPacked);
    EXPECT_TRUE(frame == expected);
}

// A camera whose video meta states rows that run past the end of its buffer: no row is read from
// beyond the buffer, whose bytes arrive as they are.
TEST_F(UvcFrames, AVideoMetaStatingRowsBeyondTheBufferGivesTheBufferAsItIs)
{
    constexpr size_t kBytes = 32 * 16 * 3;
    Configure(MakeFormat(KV_IMAGE_FORMAT_RGB, 32, 16, 30), 1, 37);
    // Rows of 104 bytes apart need 104 x 15 + 96 bytes; the buffer holds the 1536 of the caps.
    g_object_set(Source().get(), "stride-padding", 8u, "frame-size", static_cast<guint>(kBytes), nullptr);
    Start();

    // One frame of 1536 bytes is compared with the pattern as it stands, with no row read from
    // past the buffer's end.
    ExpectPatternFrames(*streamer, [&] { AllowFrames(1); }, 1, kBytes, 37, false);
}

TEST_F(UvcFrames, FramesInDmabufMemoryAreCopiedLikeAnyOther)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 30), 1, 23);
    // The camera hands its frames over in dma-buf memory; the fetch must still return the
    // pattern's bytes.
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 5000, 64 * 48 * 3 / 2), KV_SUCCESS);
    EXPECT_TRUE(frame == kvfake::ExpectedFrame(64 * 48 * 3 / 2, 0, 23, false));
}

TEST_F(UvcFrames, AFetchTakesEachFrameOnceAndWaitsForTheNext)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    std::vector<uint8_t> frame;
    // The budget of 1 lets out frame 0 only.
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);
    EXPECT_EQ(kvfake::FrameNumberOf(frame.data(), false), 0u);

    // The first frame stays held but is no longer ready: the second fetch waits out its time-out.
    logs.clear();
    const auto before = Clock::now();
    EXPECT_EQ(Fetch(frame, 150, 64 * 48 * 2), KV_TIMEOUT);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(150));
    EXPECT_TRUE(logs.records().empty()) << "a time-out is silent";

    // Frame 1, made with the default seed 17, is the next to arrive.
    AllowFrames(1);
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);
    EXPECT_EQ(kvfake::FrameNumberOf(frame.data(), false), 1u);
    EXPECT_TRUE(frame == kvfake::ExpectedFrame(64 * 48 * 2, 1, 17, false));
}

TEST_F(UvcFrames, AFetchReturnsTheNewestFrame)
{
    // With a budget of 0 and pacing off, the camera produces each allowed frame at once.
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 0);
    g_object_set(Source().get(), "pace", FALSE, nullptr);
    // The first frame is let out before Start, because a start during which no frame arrives
    // fails.
    AllowFrames(1);
    Start();
    // Four more frames, numbered 1 to 4, all produced before any fetch.
    AllowFrames(4);
    // Wait until the camera has produced all five frames and the newest one reached the slot.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    guint64 produced = 0;
    while (produced < 5 && Clock::now() < deadline) {
        g_object_get(Source().get(), "frames-produced", &produced, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(produced, 5u);
    // The count rises as the camera hands a frame on; give the streaming thread time to store it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 1000, 64 * 48 * 2), KV_SUCCESS);
    // Of five frames only the newest, number 4, is handed out; the older ones were replaced
    // unfetched, so the next fetch times out.
    EXPECT_EQ(kvfake::FrameNumberOf(frame.data(), false), 4u);
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_TIMEOUT);
}

TEST_F(UvcFrames, ZeroTimeOutTakesOnlyAReadyFrame)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);

    const auto before = Clock::now();
    // A zero time-out returns at once when no frame is ready; the 500 ms bound only rules out a
    // wait.
    EXPECT_EQ(Fetch(frame, 0, 64 * 48 * 2), KV_TIMEOUT);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));

    AllowFrames(1);
    int result = KV_TIMEOUT;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Polls with zero time-outs every 5 ms, for up to 5 s, until frame 1 has arrived.
    while (result == KV_TIMEOUT && Clock::now() < deadline) {
        result = Fetch(frame, 0, 64 * 48 * 2);
        if (result == KV_TIMEOUT)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(result, KV_SUCCESS);
    EXPECT_EQ(kvfake::FrameNumberOf(frame.data(), false), 1u);
}

TEST_F(UvcFrames, ACorruptedFrameIsReportedAndTheNextFetchWaitsForANewOne)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 30), 1);
    // The camera marks its next frame, frame 0, as corrupted.
    g_object_set(Source().get(), "corrupt-next", 1, nullptr);
    Start();

    std::vector<uint8_t> frame(64 * 48 * 2, 0xEE);
    int size = -7;
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 5000), KV_BUFFER_CORRUPTED);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "ProcessGstSampleForGetImage", "Buffer has corruption flag"), 1u);
    EXPECT_EQ(size, -7) << "nothing is reported for a corrupted frame";
    EXPECT_EQ(frame[0], 0xEE);

    // The corrupted frame was consumed all the same, so this fetch waits out its 150 ms until
    // frame 1 is let out.
    EXPECT_EQ(Fetch(frame, 150, 64 * 48 * 2), KV_TIMEOUT);
    AllowFrames(1);
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);
    EXPECT_EQ(kvfake::FrameNumberOf(frame.data(), false), 1u);
}

TEST_F(UvcFrames, AStalledOrFailedCameraEndsFetchesAtTheirDeadline)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);

    // The camera reports an error instead of its next frame; the pipeline stays PLAYING.
    g_object_set(Source().get(), "error-next", TRUE, nullptr);
    AllowFrames(1);
    const auto before = Clock::now();
    // No frame comes, and the camera's error does not end the wait early: the fetch returns
    // KV_TIMEOUT after its full 300 ms.
    EXPECT_EQ(Fetch(frame, 300, 64 * 48 * 2), KV_TIMEOUT);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(300));
    // Stop still succeeds after the camera's error.
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

TEST_F(UvcFrames, EndOfStreamIsLoggedAndLaterFetchesTimeOut)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);

    // The camera ends its stream instead of sending frame 1.
    g_object_set(Source().get(), "eos-next", TRUE, nullptr);
    AllowFrames(1);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The EOS log comes in asynchronously, not within any streamer call, so it is polled every 5
    // ms for up to 5 s.
    while (Reports(KV_LOG_LEVEL_INFO, "OnEOS", "GStreamer EOS received (USB)") == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Reports(KV_LOG_LEVEL_INFO, "OnEOS", "GStreamer EOS received (USB)"), 1u);
    // After the end of stream, a fetch times out rather than failing.
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_TIMEOUT);
}

// The state the pipeline is put in behind the streamer's back, and what a fetch says about it.
struct StateCase {
    const char* name;
    // The state set on the pipeline directly, bypassing the streamer.
    GstState state;
    // What a fetch returns in that state.
    int result;
    // The error the fetch logs, which names the state.
    const char* message;
    bool liveNotice;  // a live pipeline outside PLAYING answers the state query with no-preroll
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class UvcFetchStates : public UvcFrames, public ::testing::WithParamInterface<StateCase> {};

// In each case the fetch fails without waiting: it returns within 2 s although its time-out is
// 5000 ms, and logs one error naming the state.
TEST_P(UvcFetchStates, AFetchOutsidePlayingFailsAtOnce)
{
    const StateCase& c = GetParam();
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    ElementRef pipeline = Pipeline();
    ASSERT_TRUE(pipeline);
    gst_element_set_state(pipeline.get(), c.state);
    // Waits up to 3 s for the change to complete, so the fetch meets a settled state.
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 3 * GST_SECOND);
    // Clears the logs so that only the fetch's own records are counted.
    logs.clear();

    std::vector<uint8_t> frame;
    const auto before = Clock::now();
    EXPECT_EQ(Fetch(frame, 5000, 64 * 48 * 2), c.result);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", c.message), 1u);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_INFO, "GetImage", "Pipeline in live mode (no preroll)"), c.liveNotice ? 1u : 0u);
}

// PAUSED answers KV_CAM_OCCUPIED; READY and NULL answer KV_OTHER_ERROR.
INSTANTIATE_TEST_SUITE_P(
    States, UvcFetchStates,
    ::testing::Values(StateCase{"Paused", GST_STATE_PAUSED, KV_CAM_OCCUPIED, "Pipeline is GST_STATE_PAUSED", true},
                      StateCase{"Ready", GST_STATE_READY, KV_OTHER_ERROR, "Pipeline is GST_STATE_READY", false},
                      StateCase{"Null", GST_STATE_NULL, KV_OTHER_ERROR, "Pipeline is GST_STATE_NULL", false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(UvcFrames, AFetchBeforeStartFindsTheNullState)
{
    // SetFormat built the pipeline but nothing started it, so it sits in NULL.
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    std::vector<uint8_t> frame;
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline is GST_STATE_NULL"), 1u);
}

TEST_F(UvcFrames, ACameraThatNeverDeliversFailsTheStartAndLeavesAnAsynchronousState)
{
    // A budget of 0 and no AllowFrames means no frame ever arrives, and StartStreaming reports
    // failure.
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 0);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Failed to start streaming"), 1u);

    std::vector<uint8_t> frame;
    // The failed start left a state change pending: the fetch warns of it and returns KV_TIMEOUT
    // instead of failing.
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_TIMEOUT);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "GetImage", "Pipeline state change is asynchronous"), 1u);
    // Stop still returns 0 on a pipeline whose start failed.
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

TEST_F(UvcFrames, ACameraThatRefusesToStartFailsTheStateChange)
{
    MakeStreamer();
    // The hook runs as each element is added, so it must be installed before SetFormat builds the
    // pipeline; it makes the source named "uvc-source" refuse to start.
    spy->onElementAdded([](GstElement*, GstElement* element) {
        if (g_str_equal(GST_OBJECT_NAME(element), "uvc-source"))
            g_object_set(element, "fail-start", TRUE, nullptr);
    });
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_TRUE(logs.contains("Failed to set pipeline to PLAYING state after format switch."));

    std::vector<uint8_t> frame;
    // After the refused change the pipeline's state cannot be read, which the fetch reports as
    // KV_OTHER_ERROR.
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Failed to get pipeline state"), 1u);
}

TEST_F(UvcFrames, AMissingVideoNodeFailsAtStart)
{
    // On /dev/video7 the build in SetFormat succeeds; the failure only shows once the source is
    // started.
    MakeStreamer("/dev/video7");
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_TRUE(logs.contains("Failed to set pipeline to PLAYING state after format switch."));
}

TEST_F(UvcFrames, StopReleasesThePipelineAndASecondStopOnlyWarns)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    Start();
    EXPECT_EQ(streamer->StopStreaming(), 0);
    // No pipeline bin remains after the stop.
    EXPECT_EQ(spy->livingBinsSettled("uvc-m_pipeline", 0), 0u);

    // Stop discards the pipeline, so a second stop finds none and returns -1 with a warning.
    EXPECT_EQ(streamer->StopStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "StopStreaming", "Pipeline not initialized (already stopped)"), 1u);

    std::vector<uint8_t> frame;
    // With the pipeline gone, both fetch and start ask for SetFormat to run again.
    EXPECT_EQ(Fetch(frame, 100, 64 * 48 * 2), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline not initialized, please call KvSetFormat first"), 1u);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
}

TEST_F(UvcFrames, SetFormatWhileStreamingReplacesThePipelineWithoutStartingIt)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);

    // Setting a format mid-stream destroys the running pipeline and builds a new one, which is
    // left in NULL.
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_BGRA, 32, 16, 30)), 0);
    EXPECT_EQ(spy->livingBinsSettled("uvc-m_pipeline", 1), 1u) << "the old pipeline is gone";
    GstState state = GST_STATE_VOID_PENDING;
    // A zero time-out reads the current state without waiting for a change.
    gst_element_get_state(Pipeline().get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    logs.clear();
    EXPECT_EQ(Fetch(frame, 100, 32 * 16 * 4), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline is GST_STATE_NULL"), 1u);

    // The new pipeline has a new camera element, configured with seed 5 before its start.
    g_object_set(Source().get(), "seed", 5u, nullptr);
    Start();
    ASSERT_EQ(Fetch(frame, 2000, 32 * 16 * 4), KV_SUCCESS);
    ASSERT_EQ(frame.size(), 32u * 16 * 4);
    // The frame number is read from the frame itself, since the test does not pin the new camera's
    // count; the bytes must match seed 5's pattern of 32 x 16 x 4 = 2048 bytes.
    EXPECT_TRUE(frame == kvfake::ExpectedFrame(frame.size(), kvfake::FrameNumberOf(frame.data(), false), 5, false));
}

TEST_F(UvcFrames, AFrameLargerThanTheSetFormatIsRefusedWithoutCopying)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    // The camera pads its frames beyond what the format needs.
    g_object_set(Source().get(), "frame-size", 64u * 48 * 2 + 64, nullptr);
    Start();

    std::vector<uint8_t> frame(64 * 48 * 2 + 64, 0xEE);
    int size = -7;
    // GetImage takes the set format's frame size, 64 x 48 x 2 = 6144 bytes, as its room; the
    // camera's 6208-byte frame exceeds it by the 64 bytes of padding.
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 5000), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "ProcessGstSampleForGetImage",
                      "Frame of 6208 bytes does not fit the buffer of 6144 bytes"),
              1u);
    EXPECT_EQ(size, -7);
    // Nothing was copied.
    EXPECT_EQ(frame[0], 0xEE);

    // With the room stated, the same camera's next frame is delivered whole.
    AllowFrames(1);
    // Frame 0 went with the refused fetch; frame 1 fits the stated 6208 bytes.
    ASSERT_EQ(streamer->GetImageInto(frame.data(), frame.size(), &size, 5000), KV_SUCCESS);
    EXPECT_EQ(size, 64 * 48 * 2 + 64);
    EXPECT_TRUE(frame == kvfake::ExpectedFrame(frame.size(), 1, 17, false));
}

TEST_F(UvcFrames, TheStatedCapacityBoundsTheCopy)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), 1);
    Start();
    const size_t frameBytes = 64 * 48 * 2;
    std::vector<uint8_t> frame(frameBytes + 16, 0xEE);
    int size = -7;
    // One byte short of the 6144-byte frame: the fetch is refused, but the frame is still
    // consumed, so AllowFrames lets out the next one.
    EXPECT_EQ(streamer->GetImageInto(frame.data(), frameBytes - 1, &size, 5000), KV_OTHER_ERROR);
    EXPECT_EQ(frame[0], 0xEE);
    AllowFrames(1);
    // An exact fit succeeds.
    ASSERT_EQ(streamer->GetImageInto(frame.data(), frameBytes, &size, 5000), KV_SUCCESS);
    EXPECT_EQ(size, static_cast<int>(frameBytes));
    EXPECT_EQ(frame[frameBytes], 0xEE) << "nothing is written past the frame";
}

TEST_F(UvcFrames, MissingBufferOrSizeIsAnErrorNotACrash)
{
    MakeStreamer();
    std::vector<uint8_t> frame(64 * 48 * 2);
    int size = 0;
    // The null checks come before the pipeline is looked at: with no pipeline built yet, the error
    // names the missing buffer or size, not the pipeline.
    EXPECT_EQ(streamer->GetImage(nullptr, &size, 10), KV_OTHER_ERROR);
    EXPECT_EQ(streamer->GetImage(frame.data(), nullptr, 10), KV_OTHER_ERROR);

    // Configure makes a fresh streamer with a built pipeline, and the same checks then run while
    // streaming.
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    Start();
    EXPECT_EQ(streamer->GetImage(nullptr, &size, 500), KV_OTHER_ERROR);
    EXPECT_EQ(streamer->GetImageInto(frame.data(), frame.size(), nullptr, 500), KV_OTHER_ERROR);
    // Four reports: both calls before the build and both while streaming.
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "No buffer or size to receive the frame"), 4u);
}

TEST_F(UvcFrames, UsbCamerasHaveNoDescriptorFetch)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    Start();
    int fd = 12345;
    // A USB streamer has no descriptor-based fetch: GetImageFd fails, and ReleaseImageFd returns
    // -1.
    EXPECT_EQ(streamer->GetImageFd(&fd, 100), KV_OTHER_ERROR);
    EXPECT_EQ(streamer->ReleaseImageFd(3), -1);
}

TEST_F(UvcFrames, DestroyingAStreamingStreamerStopsAndReleasesEverything)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    // With pacing off, frames keep flowing as fast as they can while the streamer is destroyed.
    g_object_set(Source().get(), "pace", FALSE, nullptr);
    Start();
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 2000, 64 * 48 * 2), KV_SUCCESS);
    // Destroying the streamer without a stop must still take the pipeline down.
    streamer.reset();
    EXPECT_EQ(spy->livingBinsSettled("uvc-m_pipeline", 0), 0u);
    // The appsink named "sink" must not outlive the streamer either.
    EXPECT_FALSE(spy->elementOutlives("sink"));
}

TEST_F(UvcFrames, ABuildThatFailsAfterAStopLeavesNothingToStart)
{
    Configure(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30), -1);
    Start();
    // The stop has discarded the working pipeline before the failed rebuild.
    ASSERT_EQ(streamer->StopStreaming(), 0);

    // Without a camera source element the next build fails before it has an appsink.
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "v4l2src");
    ASSERT_NE(feature, nullptr);
    // With v4l2src removed from the registry, element creation fails in the next build.
    gst_registry_remove_feature(gst_registry_get(), feature);
    // Drops the reference the lookup returned.
    gst_object_unref(feature);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), -1);
    // One error from SetFormat's build.
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetFormat", "Failed to create elements"), 1u);
    // An empty pipeline would reach PLAYING and report a start with no frame ever coming.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
    std::vector<uint8_t> frame;
    // A fetch fails too, since there is no pipeline to wait on.
    EXPECT_EQ(Fetch(frame, 50, 64 * 48 * 2), KV_OTHER_ERROR);
}

}  // namespace
}  // namespace kvtest
