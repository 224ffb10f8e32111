// The rotating log file: folder preparation, the write probe, switching folders and rotation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FoundationTestSupport.h"
#include "foundation/KvLogger.h"
#include "harness/ForkedCall.h"

namespace fs = std::filesystem;
using foundationtest::ReadFile;
using foundationtest::TempFolder;
using foundationtest::WriteFile;

namespace {

constexpr uint64_t kFiveMiB = 5242880;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The message part of each line of a log file.
std::vector<std::string> FileMessages(const std::string& path)
{
    static const std::regex pattern(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[[a-z]+\] (.*)$)");
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(path))) {
        std::smatch match;
        messages.push_back(std::regex_match(line, match, pattern) ? match[1].str() : "<unformatted> " + line);
    }
    return messages;
}

std::string ThrownBySetLogFile(const std::string& folder, uint64_t size = kFiveMiB, uint64_t files = 3)
{
    try {
        KvLogger::SetLogFile(folder, size, files);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child that gave up root for the user and group "nobody" (no
// supplementary groups, so no capability is left), and returns the text it produced.
std::string RunAsNobody(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return "<no pipe>";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "<fork failed>";
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string text;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0) {
            text = "<could not drop root>";
        } else {
            text = body();
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<the child ended abnormally>";
    }
    return text;
}

} // namespace

TEST(KvLogFile, MissingNestedFolderIsCreatedAndReceivesFormattedRecords)
{
    TempFolder tmp;
    const std::string folder = tmp / "a/b/c";

    KvLogger::SetLogFile(folder, kFiveMiB, 3);
    KvLogger::info("into the file {}", 1);
    KvLogger::debug("below the level");

    EXPECT_EQ(FileMessages(folder + "/kalog.log"), std::vector<std::string>{"into the file 1"});
    EXPECT_FALSE(fs::exists(folder + "/test.tmp")) << "the write probe is removed";
}

TEST(KvLogFile, FolderWithTrailingSlashUsesTheSameFile)
{
    TempFolder tmp;
    const std::string existing = tmp.str() + "/";
    const std::string missing = tmp / "new" + "/";

    KvLogger::SetLogFile(existing, kFiveMiB, 3);
    KvLogger::info("existing folder");
    KvLogger::SetLogFile(missing, kFiveMiB, 3);
    KvLogger::info("missing folder");

    EXPECT_EQ(FileMessages(tmp / "kalog.log"), std::vector<std::string>{"existing folder"});
    EXPECT_EQ(FileMessages(tmp / "new/kalog.log"), std::vector<std::string>{"missing folder"});
}

TEST(KvLogFile, LeftoverProbeFileIsTruncatedAndRemoved)
{
    TempFolder tmp;
    WriteFile(tmp / "test.tmp", "left behind");

    KvLogger::SetLogFile(tmp.str(), kFiveMiB, 3);

    EXPECT_FALSE(fs::exists(tmp / "test.tmp"));
}

TEST(KvLogFile, SwitchingFoldersSendsNewRecordsToTheNewFileOnly)
{
    TempFolder a;
    TempFolder b;

    KvLogger::SetLogFile(a.str(), kFiveMiB, 3);
    KvLogger::info("for A");
    KvLogger::SetLogFile(b.str(), kFiveMiB, 3);
    KvLogger::warn("for B");

    EXPECT_EQ(FileMessages(a / "kalog.log"), std::vector<std::string>{"for A"});
    EXPECT_EQ(FileMessages(b / "kalog.log"), std::vector<std::string>{"for B"});
}

struct BadFolderCase {
    const char* name;
    std::string (*folder)(const TempFolder& tmp);
    const char* messageStart;
};

// Test names come from the printed parameter.
void PrintTo(const BadFolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class KvLogFileBadFolder : public ::testing::TestWithParam<BadFolderCase> {};

TEST_P(KvLogFileBadFolder, FailsWithItsMessageAndKeepsTheCurrentLogger)
{
    TempFolder good;
    TempFolder tmp;
    WriteFile(tmp / "plain", "a regular file");
    KvLogger::SetLogFile(good.str(), kFiveMiB, 3);
    const auto logger = KvLogger::GetLogger();

    const std::string folder = GetParam().folder(tmp);
    EXPECT_EQ(ThrownBySetLogFile(folder), GetParam().messageStart + folder);

    EXPECT_EQ(KvLogger::GetLogger(), logger);
    KvLogger::info("still here");
    EXPECT_EQ(FileMessages(good / "kalog.log"), std::vector<std::string>{"still here"});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KvLogFileBadFolder,
    ::testing::Values(
        BadFolderCase{"NamesARegularFile", [](const TempFolder& t) { return t / "plain"; },
                      "Log folder is not writable: "},
        BadFolderCase{"ParentIsARegularFile", [](const TempFolder& t) { return t / "plain/sub"; },
                      "Failed to create log folder: "},
        BadFolderCase{"EmptyText", [](const TempFolder&) { return std::string(); }, "Failed to create log folder: "}));

TEST(KvLogFile, FolderWithoutWritePermissionIsNotWritable)
{
    // Root writes through missing permission bits, so as root (CI) the call runs in a child that
    // has become "nobody" and owns the folder, as an ordinary user owns a folder it locked.
    TempFolder tmp;
    const std::string folder = tmp / "locked";
    fs::create_directory(folder);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(tmp.str().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    const auto attempt = [&folder] {
        if (::access(folder.c_str(), W_OK) == 0) {
            return std::string("<the folder is writable to this user>");
        }
        return ThrownBySetLogFile(folder);
    };
    EXPECT_EQ(asRoot ? RunAsNobody(attempt) : attempt(), "Log folder is not writable: " + folder);
    EXPECT_TRUE(fs::is_empty(folder)) << "no probe or log file is left in the folder";
    fs::permissions(folder, fs::perms::owner_all);
}

TEST(KvLogFile, PlantedProbeLinkDoesNotTruncateItsTarget)
{
    TempFolder tmp;
    const std::string folder = tmp / "logs";
    fs::create_directory(folder);
    WriteFile(tmp / "victim", "must survive");
    fs::create_symlink(tmp / "victim", folder + "/test.tmp");
    const auto logger = KvLogger::LoadLogger();

    EXPECT_EQ(ThrownBySetLogFile(folder), "Log folder is not writable: " + folder);
    EXPECT_EQ(ReadFile(tmp / "victim"), "must survive");
    EXPECT_TRUE(fs::is_symlink(folder + "/test.tmp"));
    EXPECT_FALSE(fs::exists(folder + "/kalog.log"));
    EXPECT_EQ(KvLogger::LoadLogger(), logger) << "a failed call leaves the logger alone";

    // A link to a missing file must not create that file either.
    const std::string second = tmp / "logs2";
    fs::create_directory(second);
    fs::create_symlink(tmp / "not-there", second + "/test.tmp");
    EXPECT_EQ(ThrownBySetLogFile(second), "Log folder is not writable: " + second);
    EXPECT_FALSE(fs::exists(tmp / "not-there"));
}

// A FIFO at the write probe's name, with or without a reader, makes the folder unwritable: the
// call neither waits for a reader nor removes the FIFO. The call runs in a child with a time limit.
TEST(KvLogFile, APlantedProbeFifoDoesNotHoldTheCall)
{
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
        TempFolder tmp;
        const std::string folder = tmp / "logs";
        fs::create_directory(folder);
        ASSERT_EQ(::mkfifo((folder + "/test.tmp").c_str(), 0600), 0);
        const int reader = withReader ? ::open((folder + "/test.tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, withReader);
        EXPECT_EQ(kvtest::RunInChild(
                      [&] { return ThrownBySetLogFile(folder) == "Log folder is not writable: " + folder ? 0 : 1; },
                      std::chrono::seconds(20)),
                  0)
            << "1: another outcome; -1: killed, or no end within the limit";
        struct stat status {};
        ASSERT_EQ(::lstat((folder + "/test.tmp").c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_FALSE(fs::exists(folder + "/kalog.log"));
        if (reader >= 0) {
            ::close(reader);
        }
    }
}

// The kernel's strict rule for regular files in sticky folders holds for the log folder whatever
// the machine's setting: another user's probe or log file planted in a sticky world-writable folder
// makes the folder unwritable and keeps its bytes; the folder owner's log file is written.
TEST(KvLogFile, FilesPlantedInSharedStickyFoldersMakeTheFolderNotWritable)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users need root";
    }
    const struct {
        const char* name;
        const char* file;
        uid_t folderOwner;
        bool writable;
    } cases[] = {
        {"another user's probe file in root's folder", "test.tmp", 0, false},
        {"another user's log file in root's folder", "kalog.log", 0, false},
        {"the folder owner's log file", "kalog.log", kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string folder = tmp / "shared";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        const std::string planted = folder + "/" + c.file;
        const std::string old = "a line of another user\n";
        WriteFile(planted, old);
        ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
        const auto logger = KvLogger::GetLogger();

        EXPECT_EQ(ThrownBySetLogFile(folder), c.writable ? "<no exception>" : "Log folder is not writable: " + folder);
        KvLogger::info("after the call");

        if (c.writable) {
            EXPECT_EQ(FileMessages(planted), (std::vector<std::string>{"<unformatted> a line of another user",
                                                                       "after the call"}));
        } else {
            EXPECT_EQ(KvLogger::GetLogger(), logger) << "a failed call leaves the logger alone";
            EXPECT_EQ(ReadFile(planted), old);
        }
        struct stat status {};
        ASSERT_EQ(::stat(planted.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kNobody);
    }
}

struct PlantedLogFileCase {
    const char* name;
    void (*plant)(const TempFolder& tmp, const std::string& logFile);
};

void PrintTo(const PlantedLogFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class KvLogFilePlanted : public ::testing::TestWithParam<PlantedLogFileCase> {};

// A "kalog.log" that is not a regular file makes the folder unwritable; no record goes through
// a link, a link to a missing file creates nothing, and a fifo does not block the call.
TEST_P(KvLogFilePlanted, NonRegularLogFileMakesTheFolderNotWritable)
{
    TempFolder tmp;
    const std::string folder = tmp / "logs";
    fs::create_directory(folder);
    WriteFile(tmp / "victim", "must survive");
    GetParam().plant(tmp, folder + "/kalog.log");
    const auto logger = KvLogger::GetLogger();

    EXPECT_EQ(ThrownBySetLogFile(folder), "Log folder is not writable: " + folder);
    KvLogger::error("after the refusal");

    EXPECT_EQ(KvLogger::GetLogger(), logger) << "a failed call leaves the logger alone";
    EXPECT_EQ(ReadFile(tmp / "victim"), "must survive");
    EXPECT_FALSE(fs::exists(tmp / "not-there"));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(folder + "/kalog.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KvLogFilePlanted,
    ::testing::Values(
        PlantedLogFileCase{"LinkToAFile",
                           [](const TempFolder& t, const std::string& log) { fs::create_symlink(t / "victim", log); }},
        PlantedLogFileCase{"LinkToAMissingFile",
                           [](const TempFolder& t, const std::string& log) { fs::create_symlink(t / "not-there", log); }},
        PlantedLogFileCase{"Fifo",
                           [](const TempFolder&, const std::string& log) {
                               ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
                               // A reader for the rest of the process, so that opening the fifo
                               // for writing cannot block the test.
                               static const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                               ASSERT_GE(reader, 0);
                           }},
        PlantedLogFileCase{"Folder", [](const TempFolder&, const std::string& log) { fs::create_directory(log); }}));

TEST(KvLogFile, InvalidLimitsAreRejectedAndKeepTheCurrentLogger)
{
    TempFolder tmp;
    const auto logger = KvLogger::GetLogger();
    const auto sinks = logger->sinks();

    EXPECT_THROW(KvLogger::SetLogFile(tmp.str(), 0, 3), std::exception);
    EXPECT_THROW(KvLogger::SetLogFile(tmp.str(), kFiveMiB, 200001), std::exception);

    EXPECT_EQ(KvLogger::GetLogger(), logger);
    EXPECT_EQ(logger->sinks(), sinks) << "no file sink was added";
    EXPECT_FALSE(fs::exists(tmp / "kalog.log"));
}

TEST(KvLogFileRotation, TinyLimitKeepsThreeRotatedFilesOfWholeRecords)
{
    TempFolder tmp;
    constexpr uint64_t kLimit = 1024;
    KvLogger::SetLogFile(tmp.str(), kLimit, 3);

    constexpr int kRecords = 200;
    for (int i = 0; i < kRecords; ++i) {
        KvLogger::info("rotation record {:03}", i);
    }

    const std::vector<std::string> files = {"kalog.3.log", "kalog.2.log", "kalog.1.log", "kalog.log"};
    std::vector<std::string> messages;
    for (const std::string& name : files) {
        const std::string path = tmp / name;
        ASSERT_TRUE(fs::exists(path)) << name;
        EXPECT_LE(fs::file_size(path), kLimit) << name;
        const auto part = FileMessages(path);
        messages.insert(messages.end(), part.begin(), part.end());
    }
    EXPECT_FALSE(fs::exists(tmp / "kalog.4.log"));
    for (const char* name : {"kalog.3.log", "kalog.2.log", "kalog.1.log"}) {
        // A file rotates only when the next record would not fit.
        EXPECT_GT(fs::file_size(tmp / name), kLimit - 60) << name;
    }

    // The four files hold the newest records without gap, oldest first.
    ASSERT_FALSE(messages.empty());
    const int first = kRecords - static_cast<int>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i], fmt::format("rotation record {:03}", first + static_cast<int>(i)));
    }
}

TEST(KvLogFileRotation, ExistingFileIsAppendedToAndCountsTowardTheLimit)
{
    TempFolder tmp;
    const std::string old(899, 'o');
    WriteFile(tmp / "kalog.log", old + "\n"); // 900 bytes

    KvLogger::SetLogFile(tmp.str(), 1024, 3);
    // Each line is 33 bytes of timestamp and level, 17 of message and a line end: 51 bytes.
    KvLogger::info("appended record 1"); // 951
    KvLogger::info("appended record 2"); // 1002
    KvLogger::info("appended record 3"); // 1053 would pass the limit: rotate first

    const auto rotated = Lines(ReadFile(tmp / "kalog.1.log"));
    ASSERT_EQ(rotated.size(), 3u);
    EXPECT_EQ(rotated[0], old);
    EXPECT_EQ(FileMessages(tmp / "kalog.log"), std::vector<std::string>{"appended record 3"});
    EXPECT_EQ(fs::file_size(tmp / "kalog.1.log"), 1002u);
}

// A rotation renames the log files only as the log file itself may be opened: a name that holds
// anything but a regular file that may be written there (a link, a FIFO, a folder, another user's
// file in a shared sticky folder) keeps what it holds, whether the rotation would rename it or
// rename another over it. The log file is emptied instead and records go on in it within the limit.
TEST(KvLogFileRotation, PlantedNamesAreNeitherRenamedNorReplaced)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        const char* file;  // the name planted at
        mode_t folderMode;
        std::function<void(const std::string& path, const TempFolder& tmp)> plant;
        std::function<bool(const std::string& path, const TempFolder& tmp)> kept;
    } cases[] = {
        {"a link at kalog.1.log", "kalog.1.log", 0700,
         [](const std::string& path, const TempFolder& tmp) { fs::create_symlink(tmp / "victim", path); },
         [](const std::string& path, const TempFolder& tmp) {
             return fs::is_symlink(path) && fs::read_symlink(path) == fs::path(tmp / "victim");
         }},
        {"a FIFO at kalog.2.log", "kalog.2.log", 0700,
         [](const std::string& path, const TempFolder&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const std::string& path, const TempFolder&) { return fs::is_fifo(fs::symlink_status(path)); }},
        {"an empty folder at kalog.1.log", "kalog.1.log", 0700,
         [](const std::string& path, const TempFolder&) { fs::create_directory(path); },
         [](const std::string& path, const TempFolder&) { return fs::is_directory(fs::symlink_status(path)); }},
        {"another user's file at kalog.3.log in a shared sticky folder", "kalog.3.log", 01777,
         [](const std::string& path, const TempFolder&) {
             WriteFile(path, "a line of another user\n");
             ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
         },
         [](const std::string& path, const TempFolder&) {
             struct stat status {};
             return ::lstat(path.c_str(), &status) == 0 && status.st_uid == kNobody &&
                    ReadFile(path) == "a line of another user\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folderMode & S_ISVTX && !root)
            continue;  // files of other users need root
        TempFolder tmp;
        WriteFile(tmp / "victim", "must survive");
        const std::string folder = tmp / "logs";
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string planted = folder + "/" + c.file;
        KvLogger::SetLogFile(folder, 1024, 3);
        c.plant(planted, tmp);

        for (int i = 0; i < 100; ++i)
            KvLogger::info("rotation record {:03}", i);

        EXPECT_TRUE(c.kept(planted, tmp));
        EXPECT_EQ(ReadFile(tmp / "victim"), "must survive");
        EXPECT_LE(fs::file_size(folder + "/kalog.log"), 1024u);
        const auto messages = FileMessages(folder + "/kalog.log");
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "rotation record 099");
        EXPECT_FALSE(fs::exists(folder + "/kalog.4.log"));
    }
}
