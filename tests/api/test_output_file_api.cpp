// KvOpenOutputFile: the guarded output file for an application's own files. Each row puts
// something at the path (nothing, a file, a FIFO without a reader, a link or a file planted in a
// shared sticky folder) and says whether the open gives a descriptor or which errno, and what the
// file holds afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KaveloSDK.h"
#include "api/GuardedFileTest.h"
#include "harness/LogCapture.h"

namespace {
namespace output_file_api {

using ::testing::HasSubstr;

using guardedfile::kOtherUser;
using guardedfile::ReadText;

// The fixture inherits `folder`, the directory every row prepares in and checks, and SharedFolder,
// which the root-only rows use for the sticky-folder cases.
class OutputFileApi : public guardedfile::GuardedFileTest {};

// One row of the table: how the path is prepared, the expected outcome and the expected contents.
struct OutputCase {
    const char* name;
    // Rows that chown files to kOtherUser need an effective uid of 0; other runs skip them instead
    // of failing.
    bool needsRoot;
    // Prepares the fixture in `folder`; returns the path to open.
    std::function<std::string(OutputFileApi&, const std::string& folder)> prepare;
    // The errno the open must leave when it returns -1.
    int error;             // 0: opened
    // Left empty when the row has nothing to check on disk.
    std::string contents;  // what the file at the path holds after the open (and a write of "new" when opened)
};

TEST_F(OutputFileApi, JudgesWhatIsAtThePath)
{
    const std::vector<OutputCase> cases = {
        {"nothing there: created", false, [](OutputFileApi&, const std::string& f) { return f + "/new.raw"; }, 0,
         "new"},
        {"a file: emptied", false,
         [](OutputFileApi&, const std::string& f) {
             // These contents are longer than "new" so the row proves truncation: without it,
             // writing "new" at offset 0 would leave "new contents, longer".
             std::ofstream(f + "/old.raw") << "old contents, longer";
             return f + "/old.raw";
         },
         0, "new"},
        {"a link to a file of the caller's: followed", false,
         [](OutputFileApi&, const std::string& f) {
             std::ofstream(f + "/target.raw") << "old";
             // The link and its target both belong to the caller and sit outside any sticky
             // folder, so the open follows it and the write lands in target.raw.
             std::filesystem::create_symlink(f + "/target.raw", f + "/link.raw");
             return f + "/link.raw";
         },
         0, "new"},
        {"a FIFO without a reader: refused at once", false,
         [](OutputFileApi&, const std::string& f) {
             ::mkfifo((f + "/fifo").c_str(), 0600);
             // A FIFO with no reader: opening it non-blocking for writing fails with ENXIO, and
             // the five-second bound below shows the open does not wait for a reader.
             return f + "/fifo";
         },
         ENXIO, ""},
        {"a missing folder", false, [](OutputFileApi&, const std::string& f) { return f + "/no/such.raw"; }, ENOENT,
         ""},
        {"a folder", false, [](OutputFileApi&, const std::string& f) { return f; }, EISDIR, ""},
        {"another user's file in a root-owned sticky folder: refused, kept", true,
         [](OutputFileApi& t, const std::string&) {
             // Mode 0666 lets anyone write, so the EACCES can only come from the rule about
             // another user's file in a root-owned sticky folder.
             const std::string path = t.SharedFolder(0) + "/planted.raw";
             std::ofstream(path) << "planted";
             EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
             EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
             return path;
         },
         EACCES, "planted"},
        {"the folder owner's file in their sticky folder: written", true,
         [](OutputFileApi& t, const std::string&) {
             // The folder's owner and the file's owner are the same user, so the sticky-folder
             // rule allows this write.
             const std::string path = t.SharedFolder(kOtherUser) + "/owners.raw";
             std::ofstream(path) << "owner's";
             EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
             EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
             return path;
         },
         0, "new"},
        {"another user's link in a root-owned sticky folder: not followed, target kept", true,
         [](OutputFileApi& t, const std::string& f) {
             // The victim is the caller's own file; lchown gives the link itself, not its target,
             // to the other user.
             std::ofstream(f + "/victim.raw") << "victim";
             const std::string path = t.SharedFolder(0) + "/planted-link.raw";
             std::filesystem::create_symlink(f + "/victim.raw", path);
             EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
             return path;
         },
         EACCES, "victim"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const std::string path = c.prepare(*this, folder);
        // Logs are captured only after prepare, so only the open's own messages are counted.
        kvtest::LogCapture log;
        // errno is cleared and then read straight after the call, so the value checked belongs to
        // this open.
        errno = 0;
        const auto start = std::chrono::steady_clock::now();
        const int fd = KvOpenOutputFile(path);
        const int error = errno;
        // Five seconds bounds an open that would otherwise hang, such as one waiting on a FIFO.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << std::strerror(error);
            // A descriptor handed out must be close-on-exec and in blocking mode.
            EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_EQ(::write(fd, "new", 3), 3);
            ::close(fd);
            // A successful open logs nothing at all.
            EXPECT_TRUE(log.messages().empty());
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error) << std::strerror(error);
            // A refusal logs exactly one line, naming the path and the strerror text of the
            // expected errno.
            ASSERT_EQ(log.messages().size(), 1u);
            EXPECT_THAT(log.messages()[0], HasSubstr("Cannot open \"" + path + "\" for writing: " +
                                                     std::strerror(c.error)));
        }
        if (!c.contents.empty()) {
            // The planted link's target, or the file itself.
            const std::string shown = std::string(c.name).find("link in") != std::string::npos
                                          ? folder + "/victim.raw"
                                          : path;
            EXPECT_EQ(ReadText(shown), c.contents);
        }
        // Clears what a root row planted under the shared folder before the next row runs.
        std::filesystem::remove_all(folder + "/shared");
    }
}

TEST_F(OutputFileApi, ANewFileHasTheUsualMode)
{
    // With umask 027 a new file must come out 0640, which is 0666 with the 027 bits cleared.
    const mode_t old = ::umask(027);
    const int fd = KvOpenOutputFile(folder + "/made.raw");
    ::umask(old);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/made.raw").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(OutputFileApi, AFifoWithAReaderIsWrittenAndAnEmptyPathRefused)
{
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens non-blocking so it does not wait for a writer, and its presence lets the
    // write-side open succeed.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fd = KvOpenOutputFile(fifo);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    // The zeroed fourth byte terminates the three bytes read, so EXPECT_STREQ can compare them.
    char got[4] = {};
    EXPECT_EQ(::read(reader, got, sizeof(got)), 3);
    EXPECT_STREQ(got, "abc");
    ::close(fd);
    ::close(reader);

    kvtest::LogCapture log;
    // An empty path gives -1 and one log line.
    EXPECT_EQ(KvOpenOutputFile(""), -1);
    EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace output_file_api
}  // namespace
