// Frames through the MIPI streamer on real GStreamer pipelines fed by the fake camera elements: the
// content through every pipeline kind, dma-buf descriptors, the Synaptics refusal, refused buffers
// and the pipeline's life cycle.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MipiBoards.h"
#include "camera/KvGenericCamera.h"
#include "capture/WaitingThread.h"
#include "io/FrameStamp.h"

namespace kvtest {
namespace {
namespace mipi_frames {

// Kernel release strings handed to the board factories; the cases pass them through unchanged.
constexpr const char* kK6_1 = "6.1.55-lts+g0e2bd5f6c1a7";
constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";

using BoardFactory = std::function<MipiBoard(Testbed&, const std::string&)>;

// Fixture whose state is shared by its helpers: `board` and `sourceName` must be set, by Configure
// or by the test itself, before Source() can find the element through the spy. Most tests pass
// their frame index and seed to kvfake::ExpectedFrame to check content.
class MipiFrames : public MipiTest {
protected:
    // Builds the board and a streamer with its pipeline for `format`; the fake camera may produce
    // `budget` frames (-1: unlimited).
    void Configure(const BoardFactory& build, const std::string& kernel, const KvFormat& format, int budget,
                   unsigned seed = 17, const std::string& source = "mipi-source")
    {
        // The board comes first because its record is what MakeStreamer is built from.
        board = build(bed, kernel);
        sourceName = source;
        // With KAVELO_TEST_DATA unset, the path falls back to "/ipu/ipu6-camera.xml" from the
        // root.
        const char* data = std::getenv("KAVELO_TEST_DATA");
        MakeStreamer(board.record, std::string(data ? data : "") + "/ipu/ipu6-camera.xml");
        // The source element is looked up only after SetFormat, since before it there is no
        // pipeline to hold one.
        ASSERT_EQ(streamer->SetFormat(format), 0);
        ElementRef element = Source();
        ASSERT_TRUE(element) << sourceName;
        // Budget and seed go in one call; the seed must match the one later given to
        // kvfake::ExpectedFrame or the byte comparisons fail.
        g_object_set(element.get(), "frame-budget", budget, "seed", seed, nullptr);
    }

    ElementRef Source() const { return spy->element(sourceName); }

    // Raises the budget relative to its current value rather than setting it, so frames already
    // allowed are kept; a budget of 1 with count 1 becomes 2.
    void AllowFrames(int count) const
    {
        ElementRef source = Source();
        int budget = 0;
        g_object_get(source.get(), "frame-budget", &budget, nullptr);
        g_object_set(source.get(), "frame-budget", budget + count, nullptr);
    }

    // Fetches into a buffer of `room` bytes; on success `frame` is cut to the bytes received.
    int Fetch(std::vector<uint8_t>& frame, uint16_t timeoutMs, size_t room)
    {
        // `room` is the size of the buffer offered to the streamer, so a frame larger than it
        // cannot be accepted.
        return FetchFrame(*streamer, frame, timeoutMs, room);
    }

    MipiBoard board;
    std::string sourceName;
};

// One pipeline kind: `frameBytes` is the packed size each frame must arrive with, and `jpeg` tells
// the pattern check that the frame is compressed.
struct FrameCase {
    std::string name;
    BoardFactory build;
    std::string kernel;
    KvFormat format;
    std::string source;
    size_t frameBytes;
    bool jpeg;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class MipiFrameContent : public MipiFrames, public ::testing::WithParamInterface<FrameCase> {};

// Budget 1 with seed 101: one frame is ready at start, and the callback allows exactly one more
// before each later fetch, for three frames in all.
TEST_P(MipiFrameContent, FramesAreByteEqualToTheCameraPattern)
{
    const FrameCase& c = GetParam();
    Configure(c.build, c.kernel, c.format, 1, 101, c.source);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    ExpectPatternFrames(*streamer, [&] { AllowFrames(1); }, 3, c.frameBytes, 101, c.jpeg);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// Expected sizes: 64x48 UYVY or YUY2 is 6144 bytes; 64x48 NV12 is 4608; 854 BGR pixels make
// 2562-byte rows, which GStreamer pads to 2564, yet 854*480*3 packed bytes are expected; 128x64
// MJPG expects 2048; 100x20 BGRX expects 8000.
INSTANTIATE_TEST_SUITE_P(
    Pipelines, MipiFrameContent,
    ::testing::Values(
        FrameCase{"generic", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), "mipi-source",
                  64 * 48 * 2, false},
        // GStreamer pads these rows to four bytes; they arrive packed.
        FrameCase{"generic_padded_rows", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_BGR, 854, 480, 60),
                  "mipi-source", 854 * 480 * 3, false},
        FrameCase{"ti", TiJ721eBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 60), "mipi-source", 64 * 48 * 2,
                  false},
        FrameCase{"synaptics", SynapticsBoard, "5.15.140", MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), "mipi-source",
                  64 * 48 * 2, false},
        FrameCase{"intel", IntelIpu6Board, "6.8.0-45-generic", MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60),
                  "mipi-icamerasrc", 64 * 48 * 3 / 2, false},
        FrameCase{"jetson_nvidia_source", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_UYVY, 128, 48, 60),
                  "nvv4l2camerasrc", 128 * 48 * 2, false},
        FrameCase{"jetson_nvidia_source_mjpg", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_MJPG, 128, 64, 60),
                  "nvv4l2camerasrc", 128 * 64 / 4, true},
        FrameCase{"jetson_two_converters", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_BGRX, 100, 20, 60), "v4l2src",
                  100 * 20 * 4, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// ---- dma-buf descriptors -----------------------------------------------------------------------

std::vector<uint8_t> ContentsOf(int fd, size_t size)
{
    // A read-only shared mapping shows the frame as it is now in the buffer; a failed map gives an
    // empty vector, which never equals an expected frame, so the check fails instead of crashing.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    std::vector<uint8_t> contents(bytes, bytes + size);
    munmap(mapped, size);
    return contents;
}

// F_GETFD returns -1 (EBADF) for a number that is not open, so this tells whether a release really
// closed the descriptor.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Checks that each fetched descriptor stays valid, stays distinct from others and keeps its own
// frame until released.
TEST_F(MipiFrames, ADmabufDescriptorHoldsTheFrameUntilItIsReleased)
{
    // NV12 at 64x48: 3072 bytes of luma plus 1536 of chroma gives 4608.
    constexpr size_t kBytes = 64 * 48 * 3 / 2;
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60), 1, 23);
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    int first = -1;
    ASSERT_EQ(streamer->GetImageFd(&first, 5000), KV_SUCCESS);
    // A descriptor of 0 is not accepted here, matching the `fd > 0` release checks used elsewhere.
    ASSERT_GT(first, 0);
    EXPECT_TRUE(ContentsOf(first, kBytes) == kvfake::ExpectedFrame(kBytes, 0, 23, false));

    // The caller's descriptor is its own: the next frame comes on another one while it is held.
    AllowFrames(1);
    int second = -1;
    ASSERT_EQ(streamer->GetImageFd(&second, 5000), KV_SUCCESS);
    EXPECT_NE(second, first);
    EXPECT_TRUE(ContentsOf(second, kBytes) == kvfake::ExpectedFrame(kBytes, 1, 23, false));
    // The first descriptor still shows frame 0 after frame 1 arrived, so holding it kept its
    // buffer out of reuse.
    EXPECT_TRUE(ContentsOf(first, kBytes) == kvfake::ExpectedFrame(kBytes, 0, 23, false));

    EXPECT_EQ(streamer->ReleaseImageFd(first), 0);
    // Release closes the caller's descriptor; the number is no longer open afterwards.
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(streamer->ReleaseImageFd(second), 0);
    EXPECT_FALSE(IsOpen(second));
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// A source that fills its buffers again once the pipeline gives them back, as a driver does: the
// frame behind a descriptor the caller holds must not be overwritten by a later one.
TEST_F(MipiFrames, AHeldDescriptorsFrameIsNotFilledAgainByLaterFrames)
{
    // Same size and format as the test above; seed 29 gives this test its own pattern.
    constexpr size_t kBytes = 64 * 48 * 3 / 2;
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60), 1, 29);
    // The source is given two blocks while the test holds four frames, so any block the library
    // handed back while a descriptor still referred to it would be refilled and fail the
    // comparison below.
    g_object_set(Source().get(), "dmabuf", TRUE, "dmabuf-blocks", 2u, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    // Every descriptor is kept until all four frames are in, so none is released early.
    std::vector<int> held;
    for (int frame = 0; frame < 4; ++frame) {
        if (frame > 0)
            AllowFrames(1);
        int fd = -1;
        ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS) << "frame " << frame;
        held.push_back(fd);
    }
    // Frame i must still hold pattern i with seed 29, checked only after all four fetches.
    for (size_t frame = 0; frame < held.size(); ++frame)
        EXPECT_TRUE(ContentsOf(held[frame], kBytes) == kvfake::ExpectedFrame(kBytes, frame, 29, false))
            << "frame " << frame;

    // A stop gives nothing back to be filled again: the descriptors still show their frames.
    EXPECT_EQ(streamer->StopStreaming(), 0);
    // The same comparison after StopStreaming, then each descriptor is released, and a release
    // after the stop must still succeed.
    for (size_t frame = 0; frame < held.size(); ++frame) {
        EXPECT_TRUE(ContentsOf(held[frame], kBytes) == kvfake::ExpectedFrame(kBytes, frame, 29, false))
            << "frame " << frame;
        EXPECT_EQ(streamer->ReleaseImageFd(held[frame]), 0);
    }
}

// The frames behind descriptors are the camera's buffers: only so many stay held at once. A caller
// that closes a descriptor itself, rather than releasing it, frees its place too.
TEST_F(MipiFrames, DescriptorsHeldAtOnceAreBoundedUntilOneIsReleasedOrClosed)
{
    // Checks that the streamer caps how many descriptors are held at once and frees a place on
    // release or on the caller's own close.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60), 1, 31);
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    std::vector<int> held;
    // Fills every lending slot: KV_MAX_LENT_IMAGES fetches, one frame allowed before each after
    // the first.
    for (int frame = 0; frame < KV_MAX_LENT_IMAGES; ++frame) {
        if (frame > 0)
            AllowFrames(1);
        int fd = -1;
        ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS) << "frame " << frame;
        held.push_back(fd);
    }
    // A frame is allowed, yet the fetch must refuse with KV_OTHER_ERROR and report the limit once,
    // because no slot is free.
    AllowFrames(1);
    int fd = -1;
    EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImageFd",
                      std::to_string(KV_MAX_LENT_IMAGES) +
                          " frames of the camera are held by their descriptors already: release one first"),
              1u);

    // Closed by the caller: the frame that waited comes on the next fetch.
    ASSERT_EQ(::close(held.front()), 0);
    ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS);
    // The closed number is replaced in `held` so the final loop releases only descriptors that are
    // open.
    held.front() = fd;
    AllowFrames(1);
    // All slots are full again, so one more allowed frame is refused.
    EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_OTHER_ERROR);

    // Releasing through the streamer frees a slot just as closing did.
    EXPECT_EQ(streamer->ReleaseImageFd(held.back()), 0);
    held.pop_back();
    ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS);
    held.push_back(fd);

    // Each remaining descriptor is released before the stop.
    for (int descriptor : held)
        EXPECT_EQ(streamer->ReleaseImageFd(descriptor), 0);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// What the capture node's driver does with its buffers decides where the frames come from: in the
// buffers it exports (a descriptor per frame) or in mapped memory (GetImage only, and a clear
// refusal of GetImageFd).
struct ExportCase {
    // One capture-node behaviour: `queue` is the node model's buffer handling, and `descriptors`
    // is whether GetImageFd is then expected to succeed.
    std::string name;
    BoardFactory build;
    std::string kernel;
    V4L2NodeModel::BufferQueue queue;
    bool descriptors;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

// The nick of the source's "io-mode".
std::string IoModeOf(GstElement* source)
{
    // A source without an "io-mode" property, such as a vendor element, reports "none".
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "io-mode");
    if (!spec)
        return "none";
    gint mode = 0;
    g_object_get(source, "io-mode", &mode, nullptr);
    // The enum class is referenced to map the integer to its nick; the nick is copied into `nick`
    // before the class is unreferenced, and a value outside the enum gives "?".
    GEnumClass* modes = G_ENUM_CLASS(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(spec)));
    const GEnumValue* value = g_enum_get_value(modes, mode);
    std::string nick = value ? value->value_nick : "?";
    g_type_class_unref(modes);
    return nick;
}

class MipiNodeExport : public MipiFrames, public ::testing::WithParamInterface<ExportCase> {
protected:
    // Finds the model whose devnode is the record's video node; it throws because a reference
    // cannot be null.
    V4L2NodeModel& CaptureNode() const
    {
        for (const auto& entry : board.graph.videos) {
            if (entry.second->devnode() == board.record.videoNode)
                return *entry.second;
        }
        throw std::runtime_error("no model on " + board.record.videoNode);
    }
};

// Checks that the node's buffer handling decides between dma-buf and mapped memory, and that the
// copying fetch works with either.
TEST_P(MipiNodeExport, FramesComeInTheDriversExportedBuffersWhereItExportsThem)
{
    const ExportCase& c = GetParam();
    constexpr size_t kBytes = 64 * 48 * 2;
    board = c.build(bed, c.kernel);
    // The buffer queue is set before MakeStreamer so the streamer's probe of the node sees it.
    CaptureNode().setBufferQueue(c.queue);
    sourceName = "mipi-source";
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60)), 0);
    g_object_set(Source().get(), "frame-budget", 1, "seed", 31u, nullptr);
    // Whatever was asked, the node holds no buffer of the library's: v4l2src allocates its own.
    EXPECT_EQ(CaptureNode().allocatedBuffers(), 0u);
    // The io-mode the streamer chose: "dmabuf" for an exporting node, "auto" otherwise.
    EXPECT_EQ(IoModeOf(Source().get()), c.descriptors ? "dmabuf" : "auto");
    ASSERT_EQ(streamer->StartStreaming(), 0);

    int fd = -1;
    if (c.descriptors) {
        ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS);
        EXPECT_TRUE(ContentsOf(fd, kBytes) == kvfake::ExpectedFrame(kBytes, 0, 31, false));
        EXPECT_EQ(streamer->ReleaseImageFd(fd), 0);
    } else {
        // A node without export refuses GetImageFd and gives two reports: one info message naming
        // the node and one warning from sample processing.
        EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_OTHER_ERROR);
        EXPECT_EQ(Reports(KV_LOG_LEVEL_INFO, "CaptureNodeExports",
                          "/dev/video0 does not export its buffers as dma-buf: frames come in mapped memory and "
                          "GetImageFd answers KV_OTHER_ERROR"),
                  1u);
        EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "ProcessGstSampleForGetImageFd",
                          "Buffer is not dmabuf - consider using GetImage() instead"),
                  1u);
    }
    // The copying fetch serves both kinds of memory.
    AllowFrames(1);
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 5000, kBytes), KV_SUCCESS);
    EXPECT_TRUE(frame == kvfake::ExpectedFrame(kBytes, 1, 31, false));
    EXPECT_EQ(streamer->StopStreaming(), 0);

    // A new format asks the node no more: it was asked once.
    const size_t asked = CaptureNode().log().count(VIDIOC_EXPBUF);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60)), 0);
    EXPECT_EQ(CaptureNode().log().count(VIDIOC_EXPBUF), asked);
}

// A node whose buffer queue is not modelled is treated like one that maps only.
INSTANTIATE_TEST_SUITE_P(
    Nodes, MipiNodeExport,
    ::testing::Values(ExportCase{"exporting", Imx8mPlusBoard, kK6_1, V4L2NodeModel::BufferQueue::Exporting, true},
                      ExportCase{"ti_exporting", TiJ721eBoard, kK6_1, V4L2NodeModel::BufferQueue::Exporting, true},
                      ExportCase{"mmap_only", Imx8mPlusBoard, kK6_1, V4L2NodeModel::BufferQueue::MmapOnly, false},
                      ExportCase{"no_buffer_queue", Imx8mPlusBoard, kK6_1, V4L2NodeModel::BufferQueue::NotModelled,
                                 false}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

// A camera that is none of the maker's, on a platform capture node (as the kernel's vivid is), hands
// out the driver's exported buffers too.
TEST_F(MipiFrames, AGenericCameraOnAnExportingCaptureNodeHandsOutDescriptors)
{
    // A KvGenericCamera on the same board's capture node, with the node set to export, must also
    // hand out descriptors.
    constexpr size_t kBytes = 64 * 48 * 2;
    board = Imx8mPlusBoard(bed, kK6_1);
    // The node is made to export before the camera opens, so the camera finds it exporting.
    for (const auto& entry : board.graph.videos) {
        if (entry.second->devnode() == board.record.videoNode)
            entry.second->setBufferQueue(V4L2NodeModel::BufferQueue::Exporting);
    }
    // A copy of the board's record, with only the product type and name changed.
    cameraInfo record = board.record;
    record.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    record.productName = "kvtest video";
    KvGenericCamera camera(record);
    ASSERT_EQ(camera.Open(), 0);
    ASSERT_EQ(camera.SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60)), 0);
    sourceName = "mipi-source";
    // Budget 2 lets both fetches below succeed without AllowFrames.
    g_object_set(Source().get(), "frame-budget", 2, "seed", 37u, nullptr);
    ASSERT_EQ(camera.StartStreaming(), 0);

    int fd = -1;
    ASSERT_EQ(camera.GetImageFd(&fd, 5000), KV_SUCCESS);
    EXPECT_TRUE(ContentsOf(fd, kBytes) == kvfake::ExpectedFrame(kBytes, 0, 37, false));
    EXPECT_EQ(camera.ReleaseImageFd(fd), 0);
    EXPECT_FALSE(IsOpen(fd));
    int32_t size = 0;
    FrameStamp stamp;
    // The stamped fetch also reports the frame's byte count, 6144.
    ASSERT_EQ(camera.GetImageFdWithStamp(&fd, &size, &stamp, 5000), KV_SUCCESS);
    EXPECT_EQ(size, static_cast<int32_t>(kBytes));
    EXPECT_TRUE(ContentsOf(fd, kBytes) == kvfake::ExpectedFrame(kBytes, 1, 37, false));
    EXPECT_EQ(camera.ReleaseImageFd(fd), 0);
    EXPECT_EQ(camera.StopStreaming(), 0);
    EXPECT_EQ(camera.Close(), 0);
}

// Checks that GetImageFd never returns 0, 1 or 2, so a caller's release cannot close a standard
// stream.
TEST_F(MipiFrames, ADescriptorIsNeverAStandardOneSoItCanBeReleased)
{
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60), 1, 23);
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    // A caller that has closed its standard input leaves descriptor 0 free.
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    // With 0 closed, it is the lowest free number, which the kernel hands to the next descriptor
    // created.
    close(0);
    int fd = -1;
    // The fetch, the release and the open check all run before stdin is restored, because dup2
    // would replace whatever sits at 0.
    const int result = streamer->GetImageFd(&fd, 5000);
    const int released = streamer->ReleaseImageFd(fd);
    const bool leaked = fd >= 0 && IsOpen(fd);  // before descriptor 0 is given back to stdin
    dup2(savedInput, 0);
    close(savedInput);
    // A leaked descriptor is closed only above 2, so a standard stream is never closed by the
    // cleanup.
    if (leaked && fd > 2)
        close(fd);

    // Assertions come after stdin is restored, so a failing one cannot return early and leave
    // descriptor 0 closed.
    ASSERT_EQ(result, KV_SUCCESS);
    EXPECT_GE(fd, 3);
    EXPECT_EQ(released, 0);
    EXPECT_FALSE(leaked);
}

TEST_F(MipiFrames, FramesInSystemMemoryHaveNoDescriptor)
{
    // Without "dmabuf", frames come in system memory and the descriptor fetch must refuse.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), 1);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    int fd = 1234;
    EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_OTHER_ERROR);
    // On this refusal `fd` keeps the caller's value, 1234.
    EXPECT_EQ(fd, 1234);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "ProcessGstSampleForGetImageFd",
                      "Buffer is not dmabuf - consider using GetImage() instead"),
              1u);
}

TEST_F(MipiFrames, ACorruptedDmabufFrameIsReportedAndTheNextOneIsAwaited)
{
    // "corrupt-next" marks the first frame corrupted; with budget 1 it is the only frame until
    // more are allowed.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), 1);
    g_object_set(Source().get(), "dmabuf", TRUE, "corrupt-next", 1, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    int fd = -1;
    EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_BUFFER_CORRUPTED);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "ProcessGstSampleForGetImageFd", "Buffer has corruption flag"), 1u);
    // A 100 ms time-out shows the corrupted frame was consumed, not delivered again.
    EXPECT_EQ(streamer->GetImageFd(&fd, 100), KV_TIMEOUT);
    AllowFrames(1);
    ASSERT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS);
    EXPECT_EQ(streamer->ReleaseImageFd(fd), 0);
}

// A platform to be refused: the board to install and the media type given to MipiRecord.
struct SynapticsCase {
    const char* name;
    Board board;
    int32_t mediaType;
};

void PrintTo(const SynapticsCase& c, std::ostream* out) { *out << c.name; }

class SynapticsDescriptor : public MipiFrames, public ::testing::WithParamInterface<SynapticsCase> {};

TEST_P(SynapticsDescriptor, IsRefusedWithMinusOne)
{
    const SynapticsCase& c = GetParam();
    // No SetFormat: the refusal comes before any pipeline exists.
    installBoard(bed, c.board);
    MakeStreamer(MipiRecord(c.mediaType));
    int fd = 42;
    EXPECT_EQ(streamer->GetImageFd(&fd, 100), KV_OTHER_ERROR);
    // Unlike the system-memory refusal, this one writes -1 into the caller's descriptor.
    EXPECT_EQ(fd, -1);
    // A null pointer is refused too, with the same warning, which is why two reports are expected.
    EXPECT_EQ(streamer->GetImageFd(nullptr, 100), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "GetImageFd", "GetImageFd is not supported on Synaptics platform"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Boards, SynapticsDescriptor,
                         ::testing::Values(SynapticsCase{"sl2619_board", Board::SynapticsSl2619, kNxp},
                                           SynapticsCase{"synaptics_media_device", Board::PlainPc, kSynaptics}),
                         [](const ::testing::TestParamInfo<SynapticsCase>& info) { return std::string(info.param.name); });

TEST_F(MipiFrames, ARunningSynapticsPipelineStillGivesNoDescriptor)
{
    // A budget of -1 lets the source send without limit, so the copying fetch below has frames.
    Configure(SynapticsBoard, "5.15.140", MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    int fd = 42;
    // Asking the source for dma-buf does not change the refusal.
    EXPECT_EQ(streamer->GetImageFd(&fd, 1000), KV_OTHER_ERROR);
    EXPECT_EQ(fd, -1);
    // The frames themselves still come by copy.
    std::vector<uint8_t> frame;
    EXPECT_EQ(Fetch(frame, 5000, 64 * 48 * 2), KV_SUCCESS);
}

TEST_F(MipiFrames, ReleasingADescriptorNotHandedOutFails)
{
    // With no descriptors handed out, release must fail without closing anything.
    MakeStreamer(MipiRecord(kNxp));
    // Descriptor 0 is refused and stays open; the -4 case is refused the same way, giving two
    // reports.
    EXPECT_EQ(streamer->ReleaseImageFd(0), -1);
    EXPECT_TRUE(IsOpen(0)) << "descriptor 0 is never closed";
    EXPECT_EQ(streamer->ReleaseImageFd(-4), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "ReleaseImageFd", "Invalid dmaBufferFd "), 2u);

    // A duplicate of stdout, closed at once, is a positive number known not to be open; releasing
    // it fails at the close step, with its own message.
    const int closed = dup(1);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_EQ(streamer->ReleaseImageFd(closed), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "ReleaseImageFd", "Can't close dmaBufferFd "), 1u);
}

// ---- Refused buffers ---------------------------------------------------------------------------

TEST_F(MipiFrames, MissingStorageIsRefused)
{
    // With an unlimited budget, a frame is always waiting.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    std::vector<uint8_t> frame(64 * 48 * 2);
    int size = 0;
    // Each null argument is refused before a frame is taken, so the fetch below succeeds at once.
    EXPECT_EQ(streamer->GetImage(nullptr, &size, 1000), KV_OTHER_ERROR);
    EXPECT_EQ(streamer->GetImage(frame.data(), nullptr, 1000), KV_OTHER_ERROR);
    EXPECT_EQ(streamer->GetImageFd(nullptr, 1000), KV_OTHER_ERROR);
    // Nothing was consumed: the next fetch gets a frame at once.
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 5000), KV_SUCCESS);
}

TEST_F(MipiFrames, AFrameLargerThanTheSetFormatIsNotCopied)
{
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), 1);
    // The source sends 6244-byte frames while the UYVY 64x48 format is 6144 bytes.
    g_object_set(Source().get(), "frame-size", 64 * 48 * 2 + 100, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    // The buffer is large enough for the frame, but the refusal reports 6144 bytes, so the check
    // is against the set format and not the buffer's size.
    std::vector<uint8_t> frame(64 * 48 * 2 + 100, 0xEE);
    int size = -7;
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 5000), KV_OTHER_ERROR);
    // On refusal nothing is written: `size` keeps -7 and every byte keeps 0xEE.
    EXPECT_EQ(size, -7);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xEE), static_cast<long>(frame.size()));
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "ProcessGstSampleForGetImage",
                      "Frame of 6244 bytes does not fit the buffer of 6144 bytes"),
              1u);
}

// ---- Life cycle --------------------------------------------------------------------------------

TEST_F(MipiFrames, NothingWorksBeforeAFormatIsSet)
{
    // Before SetFormat every call is refused, each with its own log message.
    MakeStreamer(MipiRecord(kNxp));
    std::vector<uint8_t> frame(16);
    int size = 0;
    int fd = 0;
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 10), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline not initialized, please call KvSetFormat first"), 1u);
    EXPECT_EQ(streamer->GetImageFd(&fd, 10), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImageFd", "Pipeline not initialized"), 1u);
    // Start and stop return -1, while the fetches return KV_OTHER_ERROR.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
    EXPECT_EQ(streamer->StopStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "StopStreaming", "Pipeline not initialized (already stopped)"), 1u);
}

TEST_F(MipiFrames, ABuiltPipelineGivesNoFrameBeforeItStarts)
{
    // The pipeline is built but not started, so it is still in GST_STATE_NULL and fetches are
    // refused.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    std::vector<uint8_t> frame;
    int fd = 0;
    EXPECT_EQ(Fetch(frame, 10, 64 * 48 * 2), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline is GST_STATE_NULL"), 1u);
    EXPECT_EQ(streamer->GetImageFd(&fd, 10), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImageFd", "Pipeline is GST_STATE_NULL"), 1u);
}

TEST_F(MipiFrames, StopReleasesThePipelineAndASecondStopIsRefused)
{
    // One frame is taken first to show the pipeline was really running before the stop.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 5000, 64 * 48 * 2), KV_SUCCESS);

    EXPECT_EQ(streamer->StopStreaming(), 0);
    // After the stop no pipeline bin remains, and the appsink does not outlive it.
    EXPECT_EQ(spy->livingBinsSettled("mipi-m_pipeline", 0), 0u);
    EXPECT_FALSE(spy->elementOutlives("sink")) << "the appsink goes with its pipeline";
    EXPECT_EQ(streamer->StopStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_WARN, "StopStreaming", "Pipeline not initialized (already stopped)"), 1u);
    // After a stop the pipeline is gone, so starting again needs a new SetFormat.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Fetch(frame, 10, 64 * 48 * 2), KV_OTHER_ERROR);
}

TEST_F(MipiFrames, ANewFormatWhileStreamingReplacesThePipelineWithoutStartingIt)
{
    // Setting a new format while streaming builds the new pipeline but leaves it in GST_STATE_NULL
    // until StartStreaming.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    std::vector<uint8_t> frame;
    ASSERT_EQ(Fetch(frame, 5000, 64 * 48 * 2), KV_SUCCESS);

    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 32, 16, 60)), 0);
    // Exactly one pipeline bin is left alive: the old one is gone.
    EXPECT_EQ(spy->livingBinsSettled("mipi-m_pipeline", 1), 1u);
    EXPECT_EQ(Fetch(frame, 10, 32 * 16 * 2), KV_OTHER_ERROR);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetImage", "Pipeline is GST_STATE_NULL"), 1u);

    // After the start, 32x16 YUY2 frames arrive at 1024 bytes.
    ASSERT_EQ(streamer->StartStreaming(), 0);
    ASSERT_EQ(Fetch(frame, 5000, 32 * 16 * 2), KV_SUCCESS);
    EXPECT_EQ(frame.size(), 32u * 16 * 2);
}

TEST_F(MipiFrames, TheEndOfTheStreamIsLogged)
{
    // "eos-next" makes the source end its stream, and the streamer logs when it receives the end.
    Configure(Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60), -1);
    g_object_set(Source().get(), "eos-next", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    // The end is reported asynchronously, so the log is polled every 10 ms for up to 5 s; then it
    // must have appeared exactly once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Reports(KV_LOG_LEVEL_INFO, "OnEOS", "GStreamer EOS received") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Reports(KV_LOG_LEVEL_INFO, "OnEOS", "GStreamer EOS received"), 1u);
}

// A fetch of any kind waiting on a camera that sends nothing ends at once when the stream is
// stopped or given a new format on another thread, with KV_STREAM_STOPPED; the next start streams.
struct WaitingFetch {
    // One way to wait for a frame: `fetch` runs it with a 30 s time-out and returns its result.
    const char* name;
    std::function<int(CameraStreamer&)> fetch;
};

// The descriptor fetches release any descriptor they receive, so a fetch that succeeds leaks
// nothing.
const WaitingFetch kWaitingFetches[] = {
    {"copy",
     [](CameraStreamer& s) {
         std::vector<uint8_t> frame(64 * 48 * 3 / 2);
         int size = 0;
         return s.GetImage(frame.data(), &size, 30000);
     }},
    {"dma-buf",
     [](CameraStreamer& s) {
         int fd = -1;
         const int result = s.GetImageFd(&fd, 30000);
         if (fd > 0)
             s.ReleaseImageFd(fd);
         return result;
     }},
    {"dma-buf with its stamp",
     [](CameraStreamer& s) {
         int fd = -1;
         int size = 0;
         FrameStamp stamp;
         const int result = s.GetImageFdWithStamp(&fd, &size, &stamp, 30000);
         if (fd > 0)
             s.ReleaseImageFd(fd);
         return result;
     }},
};

// Each of the three fetches is ended both ways, six rounds in all, each started from a fresh
// start.
TEST_F(MipiFrames, AStopOrANewFormatEndsAWaitingFetchOfEitherKindAtOnce)
{
    const KvFormat format = MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60);
    // The two ways to end a waiting fetch; the second sets the same format again.
    const std::function<int(CameraStreamer&)> ends[] = {
        [](CameraStreamer& s) { return s.StopStreaming(); },
        [&](CameraStreamer& s) { return s.SetFormat(format); },
    };
    Configure(Imx8mPlusBoard, kK6_1, format, 1, 23);
    for (const WaitingFetch& fetch : kWaitingFetches) {
        for (size_t end = 0; end < std::size(ends); ++end) {
            SCOPED_TRACE(std::string(fetch.name) + (end == 0 ? ", stop" : ", new format"));
            // A stop leaves no stream format, so the format is set again; after the "new format"
            // round it is still set and is not set a second time.
            if (!streamer->StreamFormat()) {
                ASSERT_EQ(streamer->SetFormat(format), 0);
            }
            // One frame to start on, taken, then nothing.
            g_object_set(Source().get(), "dmabuf", TRUE, "frame-budget", 1, nullptr);
            ASSERT_EQ(streamer->StartStreaming(), 0);
            // The single allowed frame is taken and released, so the fetch that follows finds
            // nothing and must wait.
            int first = -1;
            ASSERT_EQ(streamer->GetImageFd(&first, 5000), KV_SUCCESS);
            EXPECT_EQ(streamer->ReleaseImageFd(first), 0);
            int endResult = -7;
            // The fetch runs while the end call is made; the result fields tell whether the fetch
            // was still waiting, whether it returned before its time-out, and what it returned.
            const EndedCall ended = EndWhileWaiting([&] { return fetch.fetch(*streamer); },
                                                    [&] { endResult = ends[end](*streamer); });
            ASSERT_TRUE(ended.waited);
            EXPECT_EQ(endResult, 0);
            EXPECT_TRUE(ended.returnedInTime) << "the fetch waited on to its time-out";
            EXPECT_EQ(ended.result, KV_STREAM_STOPPED);
        }
    }
    // A last start and fetch show the streamer still streams after the six ended waits.
    if (!streamer->StreamFormat()) {
        ASSERT_EQ(streamer->SetFormat(format), 0);
    }
    g_object_set(Source().get(), "dmabuf", TRUE, "frame-budget", 1, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    int fd = -1;
    EXPECT_EQ(streamer->GetImageFd(&fd, 5000), KV_SUCCESS);
    EXPECT_EQ(streamer->ReleaseImageFd(fd), 0);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

}  // namespace mipi_frames
}  // namespace
}  // namespace kvtest
