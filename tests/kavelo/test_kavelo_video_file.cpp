// One video file (VideoFile) on its own: frames written as delivered into a file are in the file
// once their write returns, as a camera element's frames are once its push returns, whether a
// frame was fetched into the file's own buffer, copied, or laid out at GStreamer's row strides;
// the stream GStreamer is fed begins as a stream must (no critical warning of GStreamer); a file
// whose end cannot be written (a full disk at the muxer's last flush) is a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "capture/VideoFile.h"
#include "common/CommandError.h"

namespace {

// A folder of its own, removed with everything in it.
class Folder {
public:
    Folder()
    {
        char name[] = "/tmp/kavelo-video-file-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    ~Folder()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The critical warnings GStreamer and GLib's object system log in this process while it lives (a
// pad fed wrong: no parent, a stream without its start).
class GstCriticals {
public:
    GstCriticals()
    {
        for (const char* domain : kDomains)
            handlers_.push_back(g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, Record, this));
    }
    ~GstCriticals()
    {
        for (size_t i = 0; i < handlers_.size(); ++i)
            g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    GstCriticals(const GstCriticals&) = delete;
    GstCriticals& operator=(const GstCriticals&) = delete;

    std::vector<std::string> messages() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    static constexpr const char* kDomains[] = {"GStreamer", "GStreamer-Base", "GStreamer-Video", "GStreamer-App",
                                               "GLib-GObject", "GLib"};

    static void Record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self)
    {
        auto* criticals = static_cast<GstCriticals*>(self);
        const std::lock_guard<std::mutex> lock(criticals->mutex_);
        criticals->messages_.push_back(std::string(domain) + ": " + message);
    }

    std::vector<guint> handlers_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// No file of this process grows beyond `bytes` while it lives (a full disk: a write past it fails
// with EFBIG, SIGXFSZ ignored); then the limit and the signal's handling are as before.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        ::sigaction(SIGXFSZ, nullptr, &handling_);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::sigaction(SIGXFSZ, &handling_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct sigaction handling_ {};
};

TEST(VideoFile, AFrameWrittenAsDeliveredIsInTheFileWhenItsWriteReturns)
{
    ASSERT_TRUE(kavelotest::FakeGstReady());
    gst_init(nullptr, nullptr);
    const GstCriticals criticals;
    const Folder folder;
    ASSERT_FALSE(folder.path().empty());
    struct Row {
        const char* name;
        KV_IMAGE_FORMAT format;
        int width;
        int height;
        size_t size;
        bool intoRoom;  // fetched into the file's own buffer
    };
    const std::vector<Row> rows = {
        {"MJPG into the file's buffer", KV_IMAGE_FORMAT_MJPG, 64, 48, 1500, true},
        {"MJPG copied", KV_IMAGE_FORMAT_MJPG, 64, 48, 1500, false},
        {"YUY2 copied", KV_IMAGE_FORMAT_YUY2, 64, 48, 64 * 48 * 2, false},
        // Rows of 66 bytes, which GStreamer pads to 68: laid out anew, never fetched into room.
        {"RGB laid out at padded rows", KV_IMAGE_FORMAT_RGB, 22, 8, 22 * 8 * 3, false},
    };
    constexpr int kFrames = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.path() + "/v.mkv";
        kavelo::VideoFile file(path, kavelo::VideoContainer::kMkv, kavelo::VideoCodec::kCopy);
        file.adapt(row.format, row.width, row.height, 30);
        std::vector<uint8_t> own(row.size);
        uint64_t size = 0;
        for (int frame = 1; frame <= kFrames; ++frame) {
            uint8_t* room = row.intoRoom ? file.room(row.size) : nullptr;
            ASSERT_EQ(room != nullptr, row.intoRoom) << "frame " << frame;
            uint8_t* bytes = room ? room : own.data();
            for (size_t i = 0; i < row.size; ++i)
                bytes[i] = static_cast<uint8_t>(i * 7 + frame);
            file.write(bytes, row.size, frame * 33333333LL);
            // A Matroska frame counts once the next one's block begins: every frame before this one.
            EXPECT_EQ(file.framesInFile(), static_cast<uint64_t>(frame - 1)) << "frame " << frame;
            EXPECT_GT(file.size(), size) << "frame " << frame;
            size = file.size();
        }
        EXPECT_EQ(file.finish(), path);
        EXPECT_EQ(file.framesInFile(), static_cast<uint64_t>(kFrames));
        EXPECT_GE(file.bytes(), size);
        std::filesystem::remove(path);
    }
    EXPECT_THAT(criticals.messages(), ::testing::IsEmpty());
}

// The muxer's last flush (Matroska's index and sizes) meets a full disk: finish() fails naming the
// file, which keeps the frames it holds whole.
TEST(VideoFile, AnEndOfStreamThatCannotBeWrittenFailsTheFile)
{
    ASSERT_TRUE(kavelotest::FakeGstReady());
    gst_init(nullptr, nullptr);
    const Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/v.mkv";
    kavelo::VideoFile file(path, kavelo::VideoContainer::kMkv, kavelo::VideoCodec::kCopy);
    file.adapt(KV_IMAGE_FORMAT_MJPG, 64, 48, 30);
    std::vector<uint8_t> frame(1500);
    for (int number = 1; number <= 8; ++number) {
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 3 + number);
        file.write(frame.data(), frame.size(), number * 33333333LL);
    }
    std::string failure;
    {
        const FileSizeLimit full(file.size());
        try {
            const std::string finished = file.finish();
            ADD_FAILURE() << "finished " << finished << " whole";
        } catch (const kavelo::CommandError& error) {
            failure = error.what();
        }
    }
    EXPECT_THAT(failure, ::testing::StartsWith("cannot write " + path + ": "));
    EXPECT_EQ(file.framesInFile(), 8u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
