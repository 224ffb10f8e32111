// KvOpenAppendFile and KvAppendRecord: the guarded output file's append form, for a record file
// several programs add to. Each row of the table puts something at the path and says whether the
// open gives a descriptor (or which errno) and what the file holds after one record; then several
// processes append at once, and a write that cannot land whole fails instead of being finished.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "api/GuardedFileTest.h"
#include "kavelo-base/KvBaseFiles.h"
#include "harness/ForkedCall.h"
#include "harness/LogCapture.h"

namespace {
namespace append_file_api {

using ::testing::HasSubstr;

using guardedfile::kOtherUser;
using guardedfile::ReadText;

class AppendFileApi : public guardedfile::GuardedFileTest {};

struct AppendCase {
    const char* name;
    bool needsRoot;
    std::function<std::string(AppendFileApi&, const std::string& folder)> prepare;  // the path to open
    int error;             // 0: opened
    std::string shown;     // the file whose contents are checked, relative to the folder; empty: the path
    std::string contents;  // what it holds after the open and, when opened, the record "new\n"
};

TEST_F(AppendFileApi, JudgesWhatIsAtThePathAndAddsToTheEnd)
{
    const std::vector<AppendCase> cases = {
        {"nothing there: created", false, [](AppendFileApi&, const std::string& f) { return f + "/new.log"; }, 0, "",
         "new\n"},
        {"a file: kept, the record added at its end", false,
         [](AppendFileApi&, const std::string& f) {
             std::ofstream(f + "/old.log") << "old line\n";
             return f + "/old.log";
         },
         0, "", "old line\nnew\n"},
        {"a link to a file of the caller's: followed", false,
         [](AppendFileApi&, const std::string& f) {
             std::ofstream(f + "/target.log") << "old\n";
             std::filesystem::create_symlink(f + "/target.log", f + "/link.log");
             return f + "/link.log";
         },
         0, "target.log", "old\nnew\n"},
        {"a FIFO without a reader: refused at once", false,
         [](AppendFileApi&, const std::string& f) {
             ::mkfifo((f + "/fifo").c_str(), 0600);
             return f + "/fifo";
         },
         ENXIO, "", ""},
        {"a missing folder", false, [](AppendFileApi&, const std::string& f) { return f + "/no/such.log"; }, ENOENT,
         "", ""},
        {"another user's file in a root-owned sticky folder: refused, kept", true,
         [](AppendFileApi& t, const std::string&) {
             const std::string path = t.SharedFolder() + "/planted.log";
             std::ofstream(path) << "planted\n";
             EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
             EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
             return path;
         },
         EACCES, "shared/planted.log", "planted\n"},
        {"another user's link in a root-owned sticky folder: not followed, target kept", true,
         [](AppendFileApi& t, const std::string& f) {
             std::ofstream(f + "/victim.log") << "victim\n";
             const std::string path = t.SharedFolder() + "/planted-link.log";
             std::filesystem::create_symlink(f + "/victim.log", path);
             EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
             return path;
         },
         EACCES, "victim.log", "victim\n"},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const std::string path = c.prepare(*this, folder);
        kvtest::LogCapture log;
        errno = 0;
        const auto start = std::chrono::steady_clock::now();
        const int fd = KvOpenAppendFile(path, 0600);
        const int error = errno;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << std::strerror(error);
            EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
            // Even a descriptor moved back to the start adds at the end.
            ::lseek(fd, 0, SEEK_SET);
            EXPECT_EQ(KvAppendRecord(fd, "new\n"), 0);
            ::close(fd);
            EXPECT_TRUE(log.messages().empty());
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error) << std::strerror(error);
            // The base logs nothing: errno is the whole reason.
            EXPECT_TRUE(log.messages().empty());
        }
        if (!c.contents.empty()) {
            EXPECT_EQ(ReadText(c.shown.empty() ? path : folder + "/" + c.shown), c.contents);
        }
        std::filesystem::remove_all(folder + "/shared");
    }
}

TEST_F(AppendFileApi, ANewFileHasTheModeAskedLessTheUmask)
{
    const mode_t old = ::umask(027);
    const int fd = KvOpenAppendFile(folder + "/made.log", 0660);
    ::umask(old);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/made.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(AppendFileApi, BadArgumentsAreRefusedWithAReason)
{
    kvtest::LogCapture log;
    errno = 0;
    EXPECT_EQ(KvOpenAppendFile(""), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(KvOpenAppendFile(folder + "/set-id.log", 04755), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(folder + "/set-id.log"));
    EXPECT_EQ(KvAppendRecord(-1, "line\n"), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(log.messages().empty());
}

// Writers in processes of their own, each opening the file itself, append lines of lengths from
// a few bytes to several pages at once: every line lands whole, none is lost or overwritten.
TEST_F(AppendFileApi, ConcurrentWritersAppendWholeRecords)
{
    const std::string path = folder + "/shared.log";
    constexpr int kWriters = 6;
    constexpr int kRecords = 150;
    const auto line = [](int writer, int record) {
        const std::size_t length = static_cast<std::size_t>((writer * 977 + record * 131) % 9000);
        return "w" + std::to_string(writer) + " r" + std::to_string(record) + " " +
               std::string(length, static_cast<char>('a' + writer)) + "\n";
    };
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = KvOpenAppendFile(path, 0600);
            bool ok = fd >= 0;
            for (int record = 0; ok && record < kRecords; ++record)
                ok = KvAppendRecord(fd, line(writer, record)) == 0;
            _exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = -1;
        for (int look = 0; look < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++look)
            ::usleep(50000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    std::istringstream text(ReadText(path));
    for (std::string got; std::getline(text, got);)
        ++seen[got + "\n"];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRecords));
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int record = 0; record < kRecords; ++record)
            EXPECT_EQ(seen[line(writer, record)], 1) << "writer " << writer << " record " << record;
    }
}

// A record that does not fit (the file size limit stands for a full disk) fails as a full disk,
// and what did not fit is never sent after it in a second write.
TEST_F(AppendFileApi, ARecordThatDoesNotLandWholeFails)
{
    const std::string path = folder + "/full.log";
    std::ofstream(path) << "0123456789\n";
    const int result = kvtest::RunInChild(
        [&path] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16, 16};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            const int fd = KvOpenAppendFile(path, 0600);
            if (fd < 0)
                return 3;
            errno = 0;
            const int appended = KvAppendRecord(fd, "a record longer than what is left\n");
            const int error = errno;
            ::close(fd);
            return appended == -1 && error == ENOSPC ? 0 : 4;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::filesystem::file_size(path), 16u);
}

}  // namespace append_file_api
}  // namespace
