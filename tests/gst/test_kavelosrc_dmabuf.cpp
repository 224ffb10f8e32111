// kavelosrc on an i.MX 8M Plus board with the maker's MIPI CSI-2 camera (a QAPE on the ISI capture
// node /dev/video0, its MCU on I2C bus 1), whose capture node lists UYVY 64 x 48 at 30 fps. The
// library's capture source hands its frames over as dma-buf descriptors when its buffers are
// dma-buf memory (KVFAKE_DEFAULTS "dmabuf"), and as copies otherwise. A USB webcam joins it where a
// test needs a camera of the other kind.
#include <gmock/gmock.h>
#include <gst/allocators/allocators.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <linux/videodev2.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KaveloTestbed.h"
#include "SrcPipeline.h"
#include "discovery/CameraWorld.h"
#include "gstplugin/FakeFrame.h"
#include "gstplugin/PipelineSpy.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/BoardGraphs.h"
#include "harness/BoardMipiCase.h"
#include "harness/V4L2NodeModel.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace {
namespace kavelosrc_dmabuf {

using ::testing::HasSubstr;
using gsttest::SrcPipeline;

constexpr uint32_t kSeed = 11;
constexpr size_t kFrameBytes = 64 * 48 * 2;
const std::string kMipiCamera = "camera 0 QAPE-AR0144-M (/dev/video0)";

// The descriptors this process has open, by number.
std::set<std::string> OpenDescriptors()
{
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(entry.path().filename().string());
    return open;
}

// The bytes a descriptor's memory holds, mapped as a consumer of dma-buf memory maps it.
std::vector<uint8_t> MappedBytes(int fd, size_t size)
{
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    std::vector<uint8_t> contents(bytes, bytes + size);
    ::munmap(mapped, size);
    return contents;
}

// What a test reads of one buffer of the appsink "sink", the buffer itself kept while it wants it.
struct HeldFrame {
    GstSample* sample = nullptr;
    bool dmabuf = false;          // its one memory is dma-buf memory
    int fd = -1;                  // that memory's descriptor
    std::vector<uint8_t> mapped;  // the descriptor's bytes (of a dma-buf frame), else the buffer's
    bool discont = false;
    uint64_t offset = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool resync = false;
    GstClockTime cameraTime = GST_CLOCK_TIME_NONE;  // of its reference timestamp meta, if any
    int stride = 0;  // of its video meta's plane; 0 without one
    gsize metaOffset = 0;

    HeldFrame() = default;
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;
    HeldFrame(HeldFrame&& other) noexcept { *this = std::move(other); }
    HeldFrame& operator=(HeldFrame&& other) noexcept
    {
        std::swap(sample, other.sample);
        dmabuf = other.dmabuf;
        fd = other.fd;
        mapped = std::move(other.mapped);
        discont = other.discont;
        offset = other.offset;
        pts = other.pts;
        resync = other.resync;
        cameraTime = other.cameraTime;
        stride = other.stride;
        metaOffset = other.metaOffset;
        return *this;
    }
    ~HeldFrame()
    {
        if (sample == nullptr)
            return;
        kvbase::HandBack(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
};

class KaveloSrcMipi : public kavelotest::KaveloTestbed {
protected:
    KaveloSrcMipi() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        const kvtest::MipiBoardCase board = kvtest::imx8mPlusBoards().front();
        kvtest::installBoard(bed, board.board);
        kvtest::writeKernelRelease(bed, board.kernelRelease);
        kvtest::BoardBuilder builder(bed);
        const kvtest::MediaGraph media = kvtest::imx8mPlusMedia(builder);
        capture = media.videos.at("mxc_isi.0.capture");
        capture->addFormat({V4L2_PIX_FMT_UYVY, "UYVY", {{64, 48, {{1, 30}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
        builder.mcu(1, 0x48, kvtest::bootDataHeaderV3("QAPE-AR0144", 'M'));
        frameMemory(true);
    }

    // The library's capture source makes its frames in dma-buf memory, or in system memory.
    void frameMemory(bool dmabuf)
    {
        setenv("KVFAKE_DEFAULTS",
               ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", dmabuf=(boolean)" + (dmabuf ? "true" : "false"))
                   .c_str(),
               1);
    }

    // The next buffer of the appsink "sink" (none once `limit` has passed).
    HeldFrame pull(SrcPipeline& pipeline, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        HeldFrame frame;
        frame.sample = gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline.element("sink")),
                                                    GstClockTime(limit.count()) * GST_MSECOND);
        if (frame.sample == nullptr)
            return frame;
        GstBuffer* buffer = gst_sample_get_buffer(frame.sample);
        // Filled on the element's streaming thread (a copy: back into its pool once let go).
        kvbase::TakeOver(buffer);
        frame.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        frame.resync = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_RESYNC);
        frame.offset = GST_BUFFER_OFFSET(buffer);
        frame.pts = GST_BUFFER_PTS(buffer);
        GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-kavelo-camera");
        if (GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buffer, reference))
            frame.cameraTime = meta->timestamp;
        gst_caps_unref(reference);
        if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
            frame.stride = meta->stride[0];
            frame.metaOffset = meta->offset[0];
        }
        GstMemory* memory = gst_buffer_n_memory(buffer) == 1 ? gst_buffer_peek_memory(buffer, 0) : nullptr;
        frame.dmabuf = memory != nullptr && gst_is_dmabuf_memory(memory);
        if (frame.dmabuf) {
            frame.fd = gst_dmabuf_memory_get_fd(memory);
            frame.mapped = MappedBytes(frame.fd, gst_memory_get_sizes(memory, nullptr, nullptr));
        } else {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                frame.mapped.assign(map.data, map.data + map.size);
                gst_buffer_unmap(buffer, &map);
            }
        }
        return frame;
    }

    std::shared_ptr<kvtest::V4L2NodeModel> capture;
};

// The camera's frames come as dma-buf memory whose bytes are the library's frames, whole and in
// order; where the capture source's buffers turn out to be system memory, they come copied once,
// the same frames.
TEST_F(KaveloSrcMipi, FramesComeAsDmaBufMemoryOrCopiedHoldingTheLibrarysFrames)
{
    for (const bool dmabuf : {true, false}) {
        SCOPED_TRACE(dmabuf ? "dma-buf frames" : "frames in system memory");
        frameMemory(dmabuf);
        SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        uint64_t last = 0;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i));
            const HeldFrame frame = pull(pipeline);
            ASSERT_NE(frame.sample, nullptr) << pipeline.waitForError(std::chrono::milliseconds(0)).text;
            EXPECT_EQ(frame.dmabuf, dmabuf);
            ASSERT_EQ(frame.mapped.size(), kFrameBytes);
            const uint64_t number = kvfake::FrameNumberOf(frame.mapped.data(), false);
            EXPECT_TRUE(frame.mapped == kvfake::ExpectedFrame(kFrameBytes, number, kSeed, false)) << "frame " << number;
            if (i > 0) {
                EXPECT_GT(number, last);
            }
            last = number;
        }
        EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    }
}

// The buffer of each frame carries the camera's numbers and times whether the frame comes as
// dma-buf memory or copied: the camera's sequence as its offset, a gap in it (a frame lost after
// every third) as a discontinuity and only there, the camera's time in its reference timestamp
// meta, and times that rise as the camera's.
TEST_F(KaveloSrcMipi, EveryFrameCarriesTheCamerasNumbersAndTimes)
{
    for (const bool dmabuf : {true, false}) {
        SCOPED_TRACE(dmabuf ? "dma-buf frames" : "frames in system memory");
        setenv("KVFAKE_DEFAULTS",
               ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", lose-every=(uint)3, dmabuf=(boolean)" +
                (dmabuf ? "true" : "false"))
                   .c_str(),
               1);
        SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        std::vector<HeldFrame> got;
        for (int i = 0; i < 8; ++i) {
            got.push_back(pull(pipeline));
            ASSERT_NE(got.back().sample, nullptr) << pipeline.waitForError(std::chrono::milliseconds(0)).text;
            ASSERT_EQ(got.back().dmabuf, dmabuf);
        }
        EXPECT_TRUE(got.front().discont);
        size_t gaps = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i));
            EXPECT_EQ(got[i].offset, kvfake::FrameNumberOf(got[i].mapped.data(), false));
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(got[i].cameraTime));
            if (i == 0)
                continue;
            const uint64_t frames = got[i].offset - got[i - 1].offset;
            gaps += frames != 1;
            EXPECT_EQ(got[i].discont, frames != 1);
            // 30 frames a second.
            EXPECT_NEAR(double(got[i].cameraTime - got[i - 1].cameraTime), double(frames) * 1e9 / 30, 1e3);
            EXPECT_GT(got[i].pts, got[i - 1].pts);
            if (!got[i].resync) {
                EXPECT_NEAR(double(got[i].pts - got[i - 1].pts), double(frames) * 1e9 / 30, 1e3);
            }
        }
        EXPECT_GE(gaps, 2u);
    }
}

// The rows of a frame the capture pads (32 bytes after each of UYVY 64 x 48's 128) come to a
// downstream that reads video metas as the dma-buf memory itself, with a video meta of that
// stride; to one that reads none, copied into GStreamer's layout of the format. A frame in
// GStreamer's layout comes as dma-buf memory to both, with no meta to tell it.
TEST_F(KaveloSrcMipi, PaddedRowsComeWithTheirVideoMetaOrLaidOutAnew)
{
    struct Row {
        const char* name;
        unsigned padding;
        bool readsMeta;
        bool dmabuf;     // the buffer is the dma-buf memory
        int stride;      // of its video meta; 0 for none
    };
    const std::vector<Row> rows = {
        {"padded, read with its meta", 32, true, true, 160},
        {"padded, read without metas", 32, false, false, 0},
        {"packed, read with metas", 0, true, true, 0},
        {"packed, read without metas", 0, false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("KVFAKE_DEFAULTS",
               ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", dmabuf=(boolean)true, stride-padding=(uint)" +
                std::to_string(row.padding))
                   .c_str(),
               1);
        SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
        if (row.readsMeta)
            pipeline.readVideoMeta("sink");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i));
            const HeldFrame frame = pull(pipeline);
            ASSERT_NE(frame.sample, nullptr) << pipeline.waitForError(std::chrono::milliseconds(0)).text;
            EXPECT_EQ(frame.dmabuf, row.dmabuf);
            EXPECT_EQ(frame.stride, row.stride);
            EXPECT_EQ(frame.metaOffset, 0u);
            const int stride = row.stride > 0 ? row.stride : 128;
            ASSERT_GE(frame.mapped.size(), size_t(47 * stride + 128));
            // The image's rows, wherever the stride puts them, are the camera's frame.
            const uint64_t number = kvfake::FrameNumberOf(frame.mapped.data(), false);
            const std::vector<uint8_t> expected = kvfake::ExpectedFrame(kFrameBytes, number, kSeed, false);
            for (size_t line = 0; line < 48; ++line) {
                ASSERT_TRUE(std::equal(expected.begin() + line * 128, expected.begin() + (line + 1) * 128,
                                       frame.mapped.begin() + line * stride))
                    << "row " << line;
            }
        }
        EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    }
}

// A dma-buf frame shorter than its format's frame (100 bytes of UYVY 64 x 48's 6144) goes no
// further, as a copied one does not: each is counted in "frames-dropped" and told in a QoS message,
// and no buffer is pushed.
TEST_F(KaveloSrcMipi, AShortDmaBufFrameIsDroppedAndCounted)
{
    setenv("KVFAKE_DEFAULTS",
           ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", dmabuf=(boolean)true, frame-size=(uint)100").c_str(), 1);
    SrcPipeline pipeline("kavelosrc name=src ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
        << pipeline.waitForError(std::chrono::seconds(1)).text;
    guint64 dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dropped < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_object_get(pipeline.element("src"), "frames-dropped", &dropped, nullptr);
    }
    ASSERT_GE(dropped, 3u);
    EXPECT_EQ(pull(pipeline, std::chrono::milliseconds(0)).sample, nullptr);
    const std::vector<guint64> counts = pipeline.qosDropped();
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(std::vector<guint64>(counts.begin(), counts.begin() + 3), (std::vector<guint64>{1, 2, 3}));
    EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
}

std::set<int> FrameDescriptors();

// Each frame's descriptor is its own while its buffer lives: frames held together are distinct
// and keep their bytes as the camera goes on, and past the end of their pipeline; once their
// buffers go, their descriptors are closed, those and no other frame's (the test bed's and
// GStreamer's own descriptors come and go on their threads meanwhile).
TEST_F(KaveloSrcMipi, EachDescriptorIsHandedBackOnceItsBufferGoes)
{
    auto pipeline = std::make_unique<SrcPipeline>("kavelosrc ! appsink name=sink sync=false");
    ASSERT_NE(pipeline->set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::vector<HeldFrame> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pull(*pipeline));
        ASSERT_NE(held.back().sample, nullptr);
        ASSERT_TRUE(held.back().dmabuf);
    }
    std::set<std::string> fds;
    for (const HeldFrame& frame : held) {
        fds.insert(std::to_string(frame.fd));
        EXPECT_GE(frame.fd, 3);
        // Still the frame it was, later frames having come.
        EXPECT_TRUE(MappedBytes(frame.fd, kFrameBytes) == frame.mapped);
    }
    EXPECT_EQ(fds.size(), held.size());
    // The stream and its pipeline end first (the appsink keeps the last frame it took until then).
    pipeline.reset();
    for (const HeldFrame& frame : held)
        EXPECT_TRUE(MappedBytes(frame.fd, kFrameBytes) == frame.mapped);
    const std::set<int> before = FrameDescriptors();
    held.clear();
    const std::set<int> after = FrameDescriptors();
    std::set<std::string> closed;
    for (const int fd : before)
        if (after.count(fd) == 0)
            closed.insert(std::to_string(fd));
    EXPECT_EQ(closed, fds);
}

// A file's identity: a number reused by another file names another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static FileIdentity Of(int fd)
    {
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0)
            return {};
        return FileIdentity{status.st_dev, status.st_ino, true};
    }
    bool operator==(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// Takes the number of a frame's descriptor for a file of its own (a pipe, made beforehand) the
// moment the element has handed the frame's descriptor back. The notifications of a memory run in
// the order they were set, the element's first, and all before the memory itself is freed: a
// second close of that number (by the memory, or anyone else) closes the squatter in its place.
// Files are told apart by identity, never by number: the hand-back frees other numbers too, and
// the test bed's device emulation opens sockets of its own around any open of a device node, so
// the squatter takes the number with one duplication and opens nothing at that moment.
class Squatter {
public:
    Squatter()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            source_ = ends[0];
            ::close(ends[1]);
        }
        own_ = FileIdentity::Of(source_);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
    ~Squatter()
    {
        if (source_ >= 0)
            ::close(source_);
    }

    // Watches the number of the frame's descriptor `frameFd` from now on.
    void aim(int frameFd)
    {
        fd_ = frameFd;
        frame_ = FileIdentity::Of(frameFd);
        handedBack_ = squatted_ = false;
    }
    // Set as a notification of the frame's memory: runs when the memory goes.
    static void Take(gpointer data)
    {
        auto* squatter = static_cast<Squatter*>(data);
        squatter->handedBack_ = !(FileIdentity::Of(squatter->fd_) == squatter->frame_);
        if (!squatter->handedBack_ || squatter->source_ < 0)
            return;
        // The lowest free number from fd on: fd itself unless another thread took it meanwhile
        // (that frame is passed over: nothing can be squatted).
        const int moved = ::fcntl(squatter->source_, F_DUPFD_CLOEXEC, squatter->fd_);
        squatter->squatted_ = moved == squatter->fd_;
        if (moved >= 0 && !squatter->squatted_)
            ::close(moved);
    }
    int fd() const { return fd_; }
    // Whether the number no longer named the frame's file when the frame's memory went.
    bool handedBack() const { return handedBack_; }
    // Whether the squatter got the number.
    bool squatted() const { return squatted_; }
    // Whether the squatter still holds the number (and closes it: the test is done with it).
    bool stillThere() const
    {
        const bool there = squatted_ && FileIdentity::Of(fd_) == own_;
        if (there)
            ::close(fd_);
        return there;
    }

private:
    int source_ = -1;  // the squatter's own file
    FileIdentity own_;
    int fd_ = -1;
    FileIdentity frame_;  // the file the number named when it was watched
    bool handedBack_ = false;
    bool squatted_ = false;
};

// Each frame's descriptor is closed once, when its buffer goes, whether the camera still streams
// (the library takes it back) or the pipeline has ended (the element closes it): a second close
// would close whatever descriptor the program had been given the same number for since.
TEST_F(KaveloSrcMipi, EachDescriptorIsClosedOnceWhenItsBufferGoes)
{
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "the camera streaming" : "after the pipeline ended");
        auto pipeline = std::make_unique<SrcPipeline>("kavelosrc ! appsink name=sink sync=false");
        ASSERT_NE(pipeline->set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // While the camera streams, its threads open descriptors too: a frame whose number one of
        // them took before the squatter did is passed over for the next.
        Squatter squatter;
        for (int attempt = 0; attempt < 20 && !squatter.squatted(); ++attempt) {
            HeldFrame frame = pull(*pipeline);
            ASSERT_NE(frame.sample, nullptr);
            ASSERT_TRUE(frame.dmabuf);
            // The sink's last frame is a later one: this one's memory goes with it.
            ASSERT_NE(pull(*pipeline).sample, nullptr);
            if (!streaming)
                pipeline.reset();
            squatter.aim(frame.fd);
            GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(frame.sample), 0);
            gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), g_quark_from_static_string("kavelo-test-squatter"),
                                      &squatter, &Squatter::Take);
            frame = HeldFrame();
            ASSERT_TRUE(squatter.handedBack()) << "descriptor " << squatter.fd() << " was open as its memory went";
            if (!streaming)
                break;
        }
        ASSERT_TRUE(squatter.squatted()) << "descriptor " << squatter.fd();
        // Nothing closes the number later either, the stream's end included.
        pipeline.reset();
        EXPECT_TRUE(squatter.stillThere()) << "descriptor " << squatter.fd() << " was closed again";
    }
}

// The descriptors of frame memory the process has open: the capture source's frames are memfds
// (anonymous files that take seals), the test bed's and GStreamer's own descriptors are not.
std::set<int> FrameDescriptors()
{
    std::set<int> frames;
    for (const std::string& fd : OpenDescriptors())
        if (::fcntl(std::stoi(fd), F_GET_SEALS) >= 0)
            frames.insert(std::stoi(fd));
    return frames;
}

// Many frames fetched and let go, frames held together and let go while the stream goes on, and
// twenty starts and stops of one pipeline (a frame held across each stop), leave no descriptor of
// a frame open.
TEST_F(KaveloSrcMipi, StreamsAndStartsAndStopsLeaveNoDescriptorOpen)
{
    {
        // GStreamer's and the library's descriptors of the first pipeline of a process stay.
        SrcPipeline warmUp("kavelosrc ! appsink name=sink sync=false");
        ASSERT_NE(warmUp.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_NE(pull(warmUp).sample, nullptr);
    }
    EXPECT_THAT(FrameDescriptors(), ::testing::IsEmpty()) << "after a first pipeline";
    {
        SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(pull(pipeline).dmabuf) << "frame " << i;
        std::vector<HeldFrame> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(pull(pipeline));
        held.clear();
        ASSERT_NE(pull(pipeline).sample, nullptr);
    }
    EXPECT_THAT(FrameDescriptors(), ::testing::IsEmpty()) << "after a stream";
    {
        SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
        for (int cycle = 0; cycle < 20; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            ASSERT_NE(pull(pipeline).sample, nullptr);
            HeldFrame kept = pull(pipeline);
            ASSERT_TRUE(kept.dmabuf);
            ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        }
    }
    EXPECT_THAT(FrameDescriptors(), ::testing::IsEmpty()) << "after 20 starts and stops";
}

// A frame the capture source marks corrupted has no descriptor: the stream waits for the next one
// and ends in no error; the buffer after a corrupted frame mid-stream is a discontinuity (and only
// a buffer after a gap in the camera's numbers is one). Each frame dropped so is counted, and told
// in a QoS message.
TEST_F(KaveloSrcMipi, ACorruptedFrameIsPassedOverAsAGap)
{
    setenv("KVFAKE_DEFAULTS",
           ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", dmabuf=(boolean)true, corrupt-next=(int)2").c_str(), 1);
    kvtest::PipelineSpy spy;
    SrcPipeline pipeline("kavelosrc name=src ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
        << pipeline.waitForError(std::chrono::seconds(1)).text;
    std::vector<std::pair<uint64_t, bool>> got;  // number and discontinuity of each buffer
    // Eight buffers, and on until one after the frame marked mid-stream (the buffers queued in the
    // appsink when it was marked come first).
    const auto markedSeen = [&] {
        return std::any_of(got.begin() + std::min<size_t>(got.size(), 4), got.end(),
                           [](const std::pair<uint64_t, bool>& buffer) { return buffer.second; });
    };
    for (int i = 0; i < 8 || (i < 40 && !markedSeen()); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i));
        if (i == 3)
            g_object_set(spy.element("mipi-source").get(), "corrupt-next", 1, nullptr);
        const HeldFrame frame = pull(pipeline);
        ASSERT_NE(frame.sample, nullptr) << pipeline.waitForError(std::chrono::milliseconds(0)).text;
        EXPECT_TRUE(frame.dmabuf);
        const uint64_t number = kvfake::FrameNumberOf(frame.mapped.data(), false);
        EXPECT_TRUE(frame.mapped == kvfake::ExpectedFrame(kFrameBytes, number, kSeed, false));
        got.emplace_back(number, frame.discont);
    }
    EXPECT_GE(got.front().first, 2u);
    size_t marked = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i));
        if (got[i].second) {
            ++marked;
            EXPECT_GT(got[i].first, got[i - 1].first + 1);
        }
    }
    EXPECT_GE(marked, 1u);
    guint64 dropped = 0;
    g_object_get(pipeline.element("src"), "frames-dropped", &dropped, nullptr);
    EXPECT_GE(dropped, 1u);
    std::vector<guint64> counts;
    for (guint64 count = 1; count <= dropped; ++count)
        counts.push_back(count);
    EXPECT_EQ(pipeline.qosDropped(), counts);
    EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
}

// A camera whose frames come as dma-buf descriptors, pulled out while it stalls, ends the stream
// with NOT_FOUND naming it, however long it had stalled.
TEST_F(KaveloSrcMipi, AStalledCameraPulledOutEndsWithAnErrorNamingIt)
{
    setenv("KVFAKE_DEFAULTS",
           ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", dmabuf=(boolean)true, frame-budget=(int)1").c_str(), 1);
    SrcPipeline pipeline("kavelosrc ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // One frame (the library keeps only the newest for its next fetch: of two made before a slow
    // start, the first would be gone), then none.
    ASSERT_TRUE(pull(pipeline).dmabuf);
    // Long enough for the element to have found the camera there while it stalled.
    EXPECT_EQ(pull(pipeline, std::chrono::milliseconds(700)).sample, nullptr);
    EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    std::filesystem::remove(bed.rootDir() + "/dev/video0");
    const gsttest::BusMessage error = pipeline.waitForError(std::chrono::seconds(5));
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_THAT(error.text, HasSubstr(kMipiCamera + " is gone (its device node /dev/video0 was removed)"));
    EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// A capture node another program streams answers the start of a stream with EBUSY, as a V4L2
// driver does: the start is refused with a RESOURCE BUSY error naming the camera and its node, the
// pipeline goes back to NULL at once, and once that program lets the node go the camera streams.
// The MIPI camera (its frames dma-buf or copied) and a USB webcam on the board's USB port.
TEST_F(KaveloSrcMipi, ACameraAnotherProgramStreamsIsRefusedAsBusyNamingIt)
{
    kvtest::CameraWorld usb(bed);
    kvtest::UvcCamera webcam;
    webcam.node = 2;
    webcam.card = "USB Webcam";
    auto webcamNode = usb.addUvc(webcam);
    webcamNode->addFormat({V4L2_PIX_FMT_YUYV, "YUYV", {{64, 48, {{1, 30}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
    struct Row {
        const char* name;
        std::string selector;
        std::shared_ptr<kvtest::V4L2NodeModel> node;
        bool dmabuf;
        std::string camera;
    };
    const std::vector<Row> rows = {
        {"MIPI, dma-buf frames", "/dev/video0", capture, true, kMipiCamera},
        {"MIPI, frames in system memory", "/dev/video0", capture, false, kMipiCamera},
        {"USB", "/dev/video2", webcamNode, false, "USB Webcam (/dev/video2)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("KVFAKE_DEFAULTS",
               ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", stream-on=(boolean)true, dmabuf=(boolean)" +
                (row.dmabuf ? "true" : "false"))
                   .c_str(),
               1);
        row.node->log().clear();
        const std::string description = "kavelosrc camera=" + row.selector + " ! appsink name=sink sync=false";
        {
            row.node->failNext(1, EBUSY, VIDIOC_STREAMON);
            SrcPipeline pipeline(description);
            // A live source starts its camera on its streaming thread: the state change fails at
            // once or the error comes right after it, as the threads meet.
            pipeline.set(GST_STATE_PLAYING);
            const gsttest::BusMessage error = pipeline.waitForError(std::chrono::seconds(5));
            EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
            EXPECT_EQ(error.code, GST_RESOURCE_ERROR_BUSY);
            EXPECT_THAT(error.text, HasSubstr(row.camera + " is in use by another program (its device " +
                                              row.selector + " is busy)"));
            const auto stopping = std::chrono::steady_clock::now();
            EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
        }
        EXPECT_EQ(row.node->log().count(VIDIOC_STREAMON), 1u);
        SrcPipeline pipeline(description);
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        const HeldFrame frame = pull(pipeline);
        ASSERT_NE(frame.sample, nullptr);
        EXPECT_EQ(frame.dmabuf, row.dmabuf);
        EXPECT_EQ(row.node->log().count(VIDIOC_STREAMON), 2u);
    }
}

}  // namespace kavelosrc_dmabuf
}  // namespace
