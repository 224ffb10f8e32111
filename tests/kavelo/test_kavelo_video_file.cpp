// One video file (VideoFile) on its own: frames written as delivered into a file are in the file
// once their write returns, as a camera element's frames are once its push returns, whether a
// frame was fetched into the file's own buffer, copied, or laid out at GStreamer's row strides.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "capture/VideoFile.h"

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

TEST(VideoFile, AFrameWrittenAsDeliveredIsInTheFileWhenItsWriteReturns)
{
    ASSERT_TRUE(kavelotest::FakeGstReady());
    gst_init(nullptr, nullptr);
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
}

}  // namespace
