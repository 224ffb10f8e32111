// A fetch waiting on a camera that sends nothing ends at once, with KV_STREAM_STOPPED, when
// another thread stops the stream, sets a format, closes the camera or opens it again; the camera
// streams again after a new start.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "CaptureFixture.h"
#include "KaveloSDK.h"
#include "WaitingThread.h"
#include "camera/KvGenericCamera.h"
#include "harness/FakeCommand.h"

namespace kvtest {
namespace {
namespace fetch_ends {

constexpr uint16_t kWidth = 64;
constexpr uint16_t kHeight = 48;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;
// Far beyond the test's own limit: a fetch the end does not reach fails the test as a time-out.
constexpr uint16_t kLongWaitMs = 30000;

using Camera = std::shared_ptr<KvCamera>;

struct EndCase {
    const char* name;
    std::function<int(const Camera&)> end;  // run on the test's thread while the fetch waits
    int endResult;
};

struct FetchCase {
    const char* name;
    std::function<int(const Camera&, std::vector<uint8_t>&)> fetch;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

KvFormat Yuyv() { return MakeFormat(KV_IMAGE_FORMAT_YUY2, kWidth, kHeight, 30); }

const std::vector<EndCase> kEnds = {
    {"stop", [](const Camera& c) { return KvStopStreaming(c); }, 0},
    {"set format", [](const Camera& c) { return KvSetFormat(c, Yuyv()); }, 0},
    {"close", [](const Camera& c) { return KvClose(c); }, 0},
    {"open again", [](const Camera& c) { return KvOpen(c); }, 0},
};

const std::vector<FetchCase> kFetches = {
    {"KvGetImage",
     [](const Camera& c, std::vector<uint8_t>& frame) {
         int32_t size = 0;
         return KvGetImage(c, frame.data(), &size, kLongWaitMs);
     }},
    {"KvGetImageWithInfo",
     [](const Camera& c, std::vector<uint8_t>& frame) {
         KvFrameInfo info;
         return KvGetImageWithInfo(c, frame.data(), frame.size(), &info, kLongWaitMs);
     }},
};

class FetchEnds : public CaptureTest, public ::testing::WithParamInterface<std::tuple<EndCase, FetchCase>> {
protected:
    // An open camera streaming YUYV whose source sends one frame and then nothing.
    void StartStalledCamera()
    {
        udevadm = std::make_unique<FakeCommand>("udevadm", "");
        camera = std::make_shared<KvGenericCamera>(UsbRecord(kNode));
        ASSERT_EQ(KvOpen(camera), 0);
        ASSERT_EQ(KvSetFormat(camera, Yuyv()), 0);
        ASSERT_TRUE(Source());
        g_object_set(Source().get(), "frame-budget", 1, nullptr);
        ASSERT_EQ(KvStartStreaming(camera), 0);
        std::vector<uint8_t> frame(kFrameBytes);
        int32_t size = 0;
        ASSERT_EQ(KvGetImage(camera, frame.data(), &size, 5000), KV_SUCCESS);
    }

    void TearDown() override
    {
        camera.reset();
        CaptureTest::TearDown();
    }

    std::unique_ptr<FakeCommand> udevadm;
    Camera camera;
};

TEST_P(FetchEnds, AWaitingFetchEndsAtOnceWithTheStreamStopped)
{
    const EndCase& end = std::get<0>(GetParam());
    const FetchCase& fetch = std::get<1>(GetParam());
    StartStalledCamera();

    int endResult = -7;
    const EndedCall ended = EndWhileWaiting(
        [&] {
            std::vector<uint8_t> frame(kFrameBytes);
            return fetch.fetch(camera, frame);
        },
        [&] { endResult = end.end(camera); });
    ASSERT_TRUE(ended.waited) << "the fetch never waited";
    EXPECT_EQ(endResult, end.endResult);
    EXPECT_TRUE(ended.returnedInTime) << "the fetch waited on to its time-out";
    EXPECT_EQ(ended.result, KV_STREAM_STOPPED);

    // Whatever ended it, a new format and start stream again, and the next fetch gets a frame.
    ASSERT_EQ(KvOpen(camera), 0);
    ASSERT_EQ(KvSetFormat(camera, Yuyv()), 0);
    g_object_set(Source().get(), "frame-budget", -1, nullptr);
    ASSERT_EQ(KvStartStreaming(camera), 0);
    std::vector<uint8_t> frame(kFrameBytes);
    EXPECT_EQ(fetch.fetch(camera, frame), KV_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(EveryEndAndFetch, FetchEnds,
                         ::testing::Combine(::testing::ValuesIn(kEnds), ::testing::ValuesIn(kFetches)),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// A fetch that comes after a stop, before the next start, does not wait for a frame either.
TEST_F(FetchEnds, AFetchAfterTheStopDoesNotWait)
{
    StartStalledCamera();
    ASSERT_EQ(KvStopStreaming(camera), 0);
    std::vector<uint8_t> frame(kFrameBytes);
    int32_t size = 0;
    EXPECT_EQ(KvGetImage(camera, frame.data(), &size, kLongWaitMs), KV_OTHER_ERROR);
}

}  // namespace fetch_ends
}  // namespace
}  // namespace kvtest
