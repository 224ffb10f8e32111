// The road of a capture through the public functions only, on simulated UVC cameras: discovery,
// creation by position, open, formats, set, start, frames, stop, close. Also the example program
// on the same machine, and discovery and creation from two threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <linux/videodev2.h>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "camera/KvCamera.h"
#include "gstplugin/FakeFrame.h"
#include "harness/LogCapture.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Turns a format into a tuple so ElementsAre can compare every field, reserved included.
std::tuple<int, int, int, int, int> Fields(const KvFormat& f)
{
    return {f.reserved, f.width, f.height, f.framerate, f.format};
}

class CaptureRoad : public apitest::ApiWorldTest {};

// A camera whose format setting runs out of memory.
class ExhaustedCamera : public KvCamera {
public:
    using KvCamera::KvCamera;
    // Always throws bad_alloc, so KvSetFormat meets an exception from inside the camera.
    int SetFormat(KvFormat) override { throw std::bad_alloc(); }
};

TEST(SetFormat, AnExceptionInsideTheLibraryIsAFailureNotTheCallersToCatch)
{
    kvtest::LogCapture log;
    auto camera = std::make_shared<ExhaustedCamera>(cameraInfo{});
    KvFormat format{};
    int result = 0;
    // KvSetFormat catches the exception and returns -1, logging one message with the function tag
    // and the exception's text.
    EXPECT_NO_THROW(result = KvSetFormat(camera, format));
    EXPECT_EQ(result, -1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0],
                ::testing::MatchesRegex("\\[KvSetFormat\\]\\[[0-9]+\\] Failed to set the format: .*bad_alloc"));
}

TEST_F(CaptureRoad, FromDiscoveryToFramesAndBack)
{
    AddCamera("1-1", 0, "HD Webcam");

    // The stale entry must be replaced, not kept, so the count and the list both show one camera.
    std::vector<std::string> names = {"stale entry"};
    ASSERT_EQ(KvDiscoverCameraDevices(names), 1);
    EXPECT_THAT(names, ElementsAre("HD Webcam (/dev/video0)"));

    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    ASSERT_NE(camera, nullptr);
    std::string path;
    EXPECT_EQ(KvGetDevicePath(camera, path), 0);
    EXPECT_EQ(path, "/dev/video0");
    // A generic webcam is not one of the maker's cameras, so the answer is -1.
    EXPECT_EQ(KvIsKaveloCamera(camera), -1);

    ASSERT_EQ(KvOpen(camera), 0);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    std::vector<std::tuple<int, int, int, int, int>> fields;
    for (const KvFormat& f : formats)
        fields.push_back(Fields(f));
    EXPECT_THAT(fields, ElementsAre(std::make_tuple(0, 64, 48, 30, KV_IMAGE_FORMAT_YUY2),
                                    std::make_tuple(0, 64, 48, 15, KV_IMAGE_FORMAT_YUY2),
                                    std::make_tuple(0, 128, 96, 30, KV_IMAGE_FORMAT_MJPG)));

    ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KvStartStreaming(camera), 0);

    // Each frame carries its number; every fetch gets a newer one, byte-equal to what the camera sent.
    int64_t previous = -1;
    for (int i = 0; i < 3; ++i) {
        // The buffer is filled with 0xEE, so any byte the fetch leaves unwritten breaks the byte
        // comparison below.
        std::vector<uint8_t> frame(apitest::kYuyvFrameBytes, 0xEE);
        int32_t size = -1;
        ASSERT_EQ(KvGetImage(camera, frame.data(), &size, 3000), KV_SUCCESS) << "frame " << i;
        ASSERT_EQ(size, static_cast<int32_t>(apitest::kYuyvFrameBytes));
        // The frame number is read from the frame and must rise from one fetch to the next. The
        // whole frame must also equal ExpectedFrame built from that number and the seed.
        const uint64_t number = kvfake::FrameNumberOf(frame.data(), false);
        EXPECT_GT(static_cast<int64_t>(number), previous);
        previous = static_cast<int64_t>(number);
        EXPECT_TRUE(frame == kvfake::ExpectedFrame(apitest::kYuyvFrameBytes, number, apitest::kSeed, false))
            << "frame " << number;
    }
    int fd = -1;
    // On this simulated UVC camera, a descriptor fetch returns KV_OTHER_ERROR.
    EXPECT_EQ(KvGetImageFd(camera, &fd, 100), KV_OTHER_ERROR);

    EXPECT_EQ(KvStopStreaming(camera), 0);
    EXPECT_EQ(KvClose(camera), 0);

    // A closed camera has no frames to give.
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    int32_t size = 0;
    // After KvClose the fetch fails, even with a short timeout argument.
    EXPECT_NE(KvGetImage(camera, frame.data(), &size, 10), KV_SUCCESS);
}

// A start the capture device refuses: busy (another program streams it: the node answers
// VIDIOC_STREAMON with EBUSY) is KV_CAM_OCCUPIED, any other refusal -1; the next start, the
// device free again, streams.
TEST_F(CaptureRoad, AStartOnADeviceAnotherProgramStreamsIsOccupied)
{
    struct Row {
        const char* name;
        std::string defaults;  // of the capture element
        int busyAnswers;       // STREAMON answers EBUSY this many times
        int result;
    };
    const std::vector<Row> rows = {
        {"busy", "stream-on=(boolean)true", 1, KV_CAM_OCCUPIED},
        {"refused otherwise", "stream-on=(boolean)true, fail-start=(boolean)true", 0, -1},
    };
    auto node = AddCamera("1-1", 0, "HD Webcam");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the fake capture element's defaults: the shared seed plus the row's own fields.
        setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(apitest::kSeed) + ", " + row.defaults).c_str(), 1);
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(KvOpen(camera), 0);
        std::vector<KvFormat> formats;
        ASSERT_EQ(KvGetFormatList(camera, formats), 0);
        ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
        // The node answers VIDIOC_STREAMON with EBUSY for the given number of times.
        if (row.busyAnswers > 0)
            node->failNext(row.busyAnswers, EBUSY, VIDIOC_STREAMON);
        EXPECT_EQ(KvStartStreaming(camera), row.result);
        // Closing still succeeds after a refused start.
        EXPECT_EQ(KvClose(camera), 0);
    }
    // Defaults without fail-start, and no EBUSY queued, so this start streams.
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(apitest::kSeed) + ", stream-on=(boolean)true").c_str(), 1);
    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    ASSERT_EQ(KvOpen(camera), 0);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KvStartStreaming(camera), 0);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    int32_t size = 0;
    EXPECT_EQ(KvGetImage(camera, frame.data(), &size, 3000), KV_SUCCESS);
    EXPECT_EQ(KvStopStreaming(camera), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(CaptureRoad, DiscoveryWithLocationsAndCreationOutOfRange)
{
    // Cameras are added in reverse port order on nodes 2 and 0. The order of the results shows the
    // sort by bus info.
    AddCamera("1-2", 2, "Second Cam");
    AddCamera("1-1", 0, "First Cam");

    std::vector<std::pair<std::string, std::string>> found;
    ASSERT_EQ(KvDiscoverCameraDevicesWithLocation(found), 2);
    // Ordered by bus info: port 1-1 first.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, "First Cam (/dev/video0)");
    EXPECT_EQ(found[0].second, kvtest::CameraWorld::usbDevicePath("1-1"));
    EXPECT_EQ(found[1].first, "Second Cam (/dev/video2)");

    kvtest::LogCapture log;
    // Index 2 is one past two cameras and -1 is below zero; each is logged once.
    EXPECT_EQ(KvInitialCameraDevice(2), nullptr);
    EXPECT_EQ(KvInitialCameraDevice(-1), nullptr);
    EXPECT_EQ(log.records().size(), 2u);
}

TEST_F(CaptureRoad, TheMakersCamerasAreNamedWithTheirSerialFromTheConfiguration)
{
    // The configuration folder makes "Cam" a DRO product.
    const std::string folder = bed.rootDir() + "/kvconfig";
    std::filesystem::create_directories(folder);
    // The configuration file lists "DRO Cam" under DRO and is found through KAVELOSDK_CONFIG_PATH.
    std::ofstream(folder + "/KvConfig.conf") << "[DRO]\nproducts = DRO Cam\n";
    setenv("KAVELOSDK_CONFIG_PATH", folder.c_str(), 1);
    kvtest::UvcCamera maker;
    maker.card = "DRO Cam";
    // The serial ends in a newline, yet the name shows "-45678", so the newline is dropped before
    // the plain-serial check.
    maker.serial = std::string("AB12345678\n");
    world->addUvc(maker);

    std::vector<std::string> names;
    ASSERT_EQ(KvDiscoverCameraDevices(names), 1);
    EXPECT_THAT(names, ElementsAre("DRO Cam-45678 (/dev/video0)"));

    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    ASSERT_NE(camera, nullptr);
    KV_CAMERA_PRODUCT_TYPE product = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    EXPECT_EQ(KvGetDeviceProductType(camera, product), 0);
    // A DRO product in the configuration becomes product type QAPU, which a USB camera maps to the
    // DRO class.
    EXPECT_EQ(product, KVCAM_PRODUCT_TYPE_QAPU);
    EXPECT_EQ(KvIsKaveloCamera(camera), 0);
}

TEST_F(CaptureRoad, NoCameraGivesAnEmptyListAndReplacesTheCallersEntries)
{
    std::vector<std::string> names = {"left over"};
    // With no camera, the count is 0 and the caller's leftover entries are cleared.
    EXPECT_EQ(KvDiscoverCameraDevices(names), 0);
    EXPECT_TRUE(names.empty());
    std::vector<std::pair<std::string, std::string>> found = {{"a", "b"}};
    EXPECT_EQ(KvDiscoverCameraDevicesWithLocation(found), 0);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(KvInitialCameraDevice(0), nullptr);
}

TEST_F(CaptureRoad, CypressBootDevicesAreNotListedYet)
{
    std::vector<std::pair<std::string, std::string>> found = {{"a", "b"}};
    EXPECT_EQ(KvDiscoverFX3Devices(found), 0);
    EXPECT_TRUE(found.empty());
}

// Discovery and creation from two threads while the manager does not exist yet: one manager is
// made, every list is whole and every camera is the one at its position.
TEST_F(CaptureRoad, TwoThreadsDiscoveringAndCreatingAtOnceStayConsistent)
{
    AddCamera("1-1", 0, "First Cam");
    AddCamera("1-2", 2, "Second Cam");
    // Capturing at INFO level also catches the configuration lookup message counted at the end.
    kvtest::LogCapture log(KV_LOG_LEVEL_INFO);

    constexpr int kRounds = 15;
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> lists(kRounds);
    std::vector<std::string> created(kRounds);
    // Each thread spins until both have arrived, so their loops start together and race.
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread discoverer([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i)
            KvDiscoverCameraDevices(lists[i]);
    });
    std::thread creator([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            // Alternates indices 0 and 1, so round i expects /dev/video0 when i is even and
            // /dev/video2 when it is odd.
            std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(i % 2);
            if (camera)
                KvGetDevicePath(camera, created[i]);
        }
    });
    discoverer.join();
    creator.join();

    for (int i = 0; i < kRounds; ++i) {
        EXPECT_THAT(lists[i], ElementsAre("First Cam (/dev/video0)", "Second Cam (/dev/video2)")) << i;
        EXPECT_EQ(created[i], i % 2 == 0 ? "/dev/video0" : "/dev/video2") << i;
    }
    // The configuration is looked for once: by the one manager.
    size_t lookups = 0;
    // Only messages that begin with the lookup text are counted, and exactly one shows that
    // exactly one manager was made.
    for (const std::string& message : log.messages())
        lookups += message.rfind("Config file not found at: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lookups, 1u);
}

std::string ExampleProgram()
{
    // The macro gives the example program's path in the build tree.
    return KVTEST_EXAMPLE_PROGRAM;
}

TEST_F(CaptureRoad, TheExampleProgramCapturesFromTheFirstCamera)
{
    AddCamera("1-1", 0, "HD Webcam");
    // The example runs as its own process with no arguments and a 60-second limit.
    const kvtest::ProcessResult result = bed.runProcess({ExampleProgram()}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Hello KaveloSDK!"));
    EXPECT_THAT(result.out, HasSubstr("Version: 26.9.1"));
    EXPECT_THAT(result.out, HasSubstr("1 camera(s) found:\n  [0] HD Webcam (/dev/video0)\n"));
    EXPECT_THAT(result.out, HasSubstr("Opened HD Webcam\nIt is a generic camera (KvIsKaveloCamera returned -1)\n"));
    EXPECT_THAT(result.out, HasSubstr("3 formats:\n  YUY2 64x48 @ 30 fps\n  YUY2 64x48 @ 15 fps\n  MJPG 128x96 @ 30 fps\n"));
    EXPECT_THAT(result.out, HasSubstr("Format set: YUY2 64x48 @ 30 fps\n"));
    // 6144 bytes is one YUY2 frame of 64 by 48 pixels at 2 bytes each: 64 × 48 × 2.
    EXPECT_THAT(result.out, HasSubstr("Frame 1: 6144 bytes\nFrame 2: 6144 bytes\nFrame 3: 6144 bytes\n"));
    EXPECT_THAT(result.out, HasSubstr("Stream stopped after 3 of 3 frames\nClosed HD Webcam\n"));
}

TEST_F(CaptureRoad, TheExampleProgramSaysWhenThereIsNoCamera)
{
    const kvtest::ProcessResult result = bed.runProcess({ExampleProgram()}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(result.timedOut);
    // With no camera, the example exits with code 3 and never opens anything.
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Hello KaveloSDK!"));
    EXPECT_THAT(result.out, HasSubstr("No camera found\n"));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Opened")));
}

}  // namespace
