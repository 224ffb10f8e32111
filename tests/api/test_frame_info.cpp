// KvGetImageWithInfo on a simulated UVC camera: every frame comes with the number the camera gave
// it and the time it was captured, so that a caller that fetched too slowly sees how many frames
// it lost and when each kept one was taken; a buffer too small
// for the frame and a missing info are refused without writing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "gstplugin/FakeFrame.h"
#include "gstplugin/PipelineInspect.h"
#include "gstplugin/PipelineSpy.h"
#include "harness/LogCapture.h"

// The info before it grew: the size, sequence and running time in 24 bytes.
struct FrameInfoBefore {
    int32_t size;
    int64_t sequence;
    int64_t timestampNs;
};

// What a program built against that info links to.
int GetImageWithInfoBefore(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, FrameInfoBefore* info,
                           uint16_t timeoutMs) __asm__("_Z18KvGetImageWithInfoSt10shared_ptrI8KvCameraEPhmP11KvFrameInfot");

namespace {

using ::testing::HasSubstr;

bool Logged(const kvtest::LogCapture& log, const std::string& text)
{
    for (const std::string& message : log.messages())
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

class FrameInfo : public apitest::ApiWorldTest {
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

TEST_F(FrameInfo, TheSequenceNumberIsTheCamerasAndItsGapsCountTheLostFrames)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes + 100);
    int64_t previous = -1;
    int64_t previousTime = -1;
    int gaps = 0;
    for (int i = 0; i < 4; ++i) {
        KvFrameInfo info;
        ASSERT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, 3000), KV_SUCCESS) << i;
        EXPECT_EQ(info.size, static_cast<int32_t>(apitest::kYuyvFrameBytes));
        // The camera writes the frame's number into the frame itself.
        EXPECT_EQ(info.sequence, static_cast<int64_t>(kvfake::FrameNumberOf(frame.data(), false)));
        EXPECT_GT(info.sequence, previous);
        if (previous >= 0 && info.sequence > previous + 1)
            ++gaps;
        // The camera captures a frame every 33,333,333.3 ns: the times step by that for each number.
        EXPECT_GE(info.timestampNs, 0);
        if (previous >= 0) {
            EXPECT_NEAR(static_cast<double>(info.timestampNs - previousTime),
                        static_cast<double>(info.sequence - previous) * 1e9 / 30, 1.0);
        }
        previous = info.sequence;
        previousTime = info.timestampNs;
        // Too slow for 30 frames per second: the camera goes on without us.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(gaps, 1);
    EXPECT_EQ(KvStopStreaming(camera), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameInfo, ABufferTooSmallOrNoInfoIsRefusedWithoutWriting)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes - 1, 0xEE);
    KvFrameInfo info;
    info.size = 77;
    info.sequence = 77;
    info.timestampNs = 77;
    {
        kvtest::LogCapture log;
        EXPECT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, 3000), KV_OTHER_ERROR);
        EXPECT_TRUE(Logged(log, "does not fit the buffer of " + std::to_string(frame.size()) + " bytes"));
    }
    EXPECT_EQ(info.size, 77);
    EXPECT_EQ(info.sequence, 77);
    EXPECT_EQ(info.timestampNs, 77);
    EXPECT_EQ(frame, std::vector<uint8_t>(apitest::kYuyvFrameBytes - 1, 0xEE));

    kvtest::LogCapture log;
    frame.resize(apitest::kYuyvFrameBytes);
    EXPECT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), nullptr, 3000), KV_OTHER_ERROR);
    EXPECT_TRUE(Logged(log, "No KvFrameInfo"));
    EXPECT_EQ(KvGetImageWithInfo(camera, nullptr, 0, &info, 3000), KV_OTHER_ERROR);
    EXPECT_EQ(KvClose(camera), 0);
}

// The phase of the grid the simulated camera makes its frames on, in ns on CLOCK_MONOTONIC.
constexpr int64_t kGridPhase = 12345;

int64_t MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The slot of a 30 fps grid of kGridPhase that `time` lies on, -1 when it lies on none.
int64_t GridSlot(int64_t time)
{
    const int64_t slot = (time - kGridPhase) * 30 / 1000000000;
    for (int64_t near = slot; near <= slot + 1; ++near)
        if (kGridPhase + near * 1000000000 / 30 == time)
            return near;
    return -1;
}

// The camera's frames are stamped on CLOCK_MONOTONIC as its driver stamps them: the fake camera
// makes frame after frame at the grid's instants and stamps each with its instant.
TEST_F(FrameInfo, TheMonotonicTimeIsTheDriversStampOnTheSystemsClock)
{
    kvtest::PipelineSpy spy;
    spy.onElementAdded([](GstElement*, GstElement* element) {
        if (kvtest::FactoryOf(element) == "v4l2src")
            g_object_set(element, "monotonic-grid", gint64{kGridPhase}, nullptr);
    });
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    KvFrameInfo previous;
    for (int i = 0; i < 3; ++i) {
        KvFrameInfo info;
        ASSERT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, 3000), KV_SUCCESS) << i;
        const int64_t fetched = MonotonicNow();
        EXPECT_GE(GridSlot(info.monotonicNs), 0) << info.monotonicNs;
        EXPECT_LE(info.monotonicNs, fetched);
        EXPECT_GT(info.monotonicNs, fetched - 10 * int64_t{1000000000});
        if (i > 0) {
            // At least one grid slot a frame number (more where the simulated camera, starved of
            // the processor on a busy machine, made its next frame at a later instant), and the
            // running time moves with it.
            EXPECT_GT(info.sequence, previous.sequence);
            EXPECT_GE(GridSlot(info.monotonicNs) - GridSlot(previous.monotonicNs), info.sequence - previous.sequence);
            EXPECT_EQ(info.monotonicNs - previous.monotonicNs, info.timestampNs - previous.timestampNs);
        }
        previous = info;
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameInfo, ASourceThatStampsNothingGivesNoMonotonicTime)
{
    kvtest::PipelineSpy spy;
    spy.onElementAdded([](GstElement*, GstElement* element) {
        if (kvtest::FactoryOf(element) == "v4l2src")
            g_object_set(element, "timestamps", "none", nullptr);
    });
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    // (GStreamer stamps the first frame of such a source with 0: the frames after it.)
    KvFrameInfo info;
    do
        ASSERT_EQ(KvGetImageWithInfo(camera, frame.data(), frame.size(), &info, 3000), KV_SUCCESS);
    while (info.sequence == 0);
    EXPECT_EQ(info.timestampNs, -1);
    EXPECT_EQ(info.monotonicNs, -1);
    EXPECT_EQ(info.timestampSource, KV_TIMESTAMP_SOURCE_UNKNOWN);
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameInfo, AProgramBuiltAgainstTheSmallerInfoGetsItsFieldsAndNoByteMore)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    // The caller's struct, and what lies after it in its memory.
    std::vector<uint8_t> memory(sizeof(FrameInfoBefore) + 64, 0xA5);
    auto* info = reinterpret_cast<FrameInfoBefore*>(memory.data());
    ASSERT_EQ(GetImageWithInfoBefore(camera, frame.data(), frame.size(), info, 3000), KV_SUCCESS);
    EXPECT_EQ(info->size, static_cast<int32_t>(apitest::kYuyvFrameBytes));
    EXPECT_EQ(info->sequence, static_cast<int64_t>(kvfake::FrameNumberOf(frame.data(), false)));
    EXPECT_GE(info->timestampNs, 0);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + sizeof(FrameInfoBefore), memory.end()),
              std::vector<uint8_t>(64, 0xA5));
    EXPECT_EQ(GetImageWithInfoBefore(camera, frame.data(), frame.size(), nullptr, 3000), KV_OTHER_ERROR);
    EXPECT_EQ(KvClose(camera), 0);
}

namespace frame_fd_info {

// KvGetImageFdWithInfo without room for the descriptor or for the info refuses at once, says why
// and writes neither.
TEST_F(FrameInfo, ADescriptorFetchWithoutRoomForTheDescriptorOrTheInfoIsRefused)
{
    std::shared_ptr<KvCamera> camera = StartCamera();
    ASSERT_NE(camera, nullptr);
    struct Row {
        const char* name;
        bool fd;
        bool info;
    };
    for (const Row& row : {Row{"no descriptor", false, true}, Row{"no info", true, false}}) {
        SCOPED_TRACE(row.name);
        kvtest::LogCapture log;
        int fd = 77;
        KvFrameInfo info;
        info.sequence = 77;
        EXPECT_EQ(KvGetImageFdWithInfo(camera, row.fd ? &fd : nullptr, row.info ? &info : nullptr, 3000),
                  KV_OTHER_ERROR);
        EXPECT_TRUE(Logged(log, "No storage for the descriptor or its KvFrameInfo"));
        EXPECT_EQ(fd, 77);
        EXPECT_EQ(info.sequence, 77);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

}  // namespace frame_fd_info

}  // namespace
