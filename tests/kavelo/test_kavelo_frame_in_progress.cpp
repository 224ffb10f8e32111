// The record kavelo's signal handler reads when a second signal ends a capture at once: the frame
// being written is taken back (its own file removed, the file of frames one after the other cut
// back to its last whole frame), and nothing is touched once the frame is whole. Each thread that
// writes (the capture's and every encoding worker's) has a record of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameInProgress.h"

namespace {

class FrameInProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kavelo-test-frame-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        kavelo::FrameInProgress::End();
        std::filesystem::remove_all(folder_);
    }

    // A file of `size` bytes, open for writing.
    int make(const std::string& path, size_t size)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string bytes(size, 'x');
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
        return fd;
    }

    std::string folder_;
};

TEST_F(FrameInProgressTest, UndoTakesBackOnlyTheFrameBeingWritten)
{
    struct Row {
        const char* name;
        off_t keep;       // where the frame began
        bool ended;       // the frame was whole before the signal
        bool named;       // the record holds the file's name (not standard output's)
        long long after;  // the file's size after Undo, -1 when removed
    };
    const std::vector<Row> rows = {
        {"a frame's own file", 0, false, true, -1},
        {"the third frame of one file", 2000, false, true, 2000},
        {"standard output into a file", 2000, false, false, 2000},
        {"a pipe", -1, false, false, 3000},
        {"a frame already whole", 0, true, true, 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder_ + "/frame";
        const int fd = make(path, 3000);
        kavelo::FrameInProgress::Begin(row.named ? path : std::string(), fd, row.keep);
        if (row.ended)
            kavelo::FrameInProgress::End();
        kavelo::FrameInProgress::Undo();
        kavelo::FrameInProgress::Undo();  // a second call finds nothing to take back
        ::close(fd);
        if (row.after < 0)
            EXPECT_FALSE(std::filesystem::exists(path));
        else
            EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(path)), row.after);
        std::filesystem::remove(path);
    }
}

// Pictures written by several workers at once: each one's file is taken back, and a worker whose
// picture is whole leaves its file alone.
TEST_F(FrameInProgressTest, UndoTakesBackTheFrameOfEveryThread)
{
    struct Row {
        const char* name;
        bool ended;       // the worker's picture was whole before the signal
        long long after;  // the file's size after Undo, -1 when removed
    };
    const std::vector<Row> rows = {
        {"first worker, writing", false, -1},
        {"second worker, done", true, 3000},
        {"third worker, writing", false, -1},
        {"fourth worker, writing", false, -1},
    };
    std::vector<std::string> paths;
    std::vector<int> fds;
    for (const Row& row : rows) {
        paths.push_back(folder_ + "/" + row.name);
        fds.push_back(make(paths.back(), 3000));
        // One worker after the other, each in a thread of its own that stays in its state.
        std::thread([&, row] {
            kavelo::FrameInProgress::Begin(paths.back(), fds.back(), 0);
            if (row.ended)
                kavelo::FrameInProgress::End();
        }).join();
    }
    kavelo::FrameInProgress::Undo();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ::close(fds[i]);
        if (rows[i].after < 0)
            EXPECT_FALSE(std::filesystem::exists(paths[i]));
        else
            EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(paths[i])), rows[i].after);
    }
}

}  // namespace
