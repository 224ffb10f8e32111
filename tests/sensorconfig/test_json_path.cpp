// Where a decoded JSON text may go: links are followed as the kernel follows them in shared sticky
// folders, a file the caller could not open for writing is not replaced, and the new file made
// beside the target is created only where nothing is, under a name drawn from the system's random
// source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "KvSensorApi.h"
#include "SampleDumps.h"
#include "SensorConfigFiles.h"
#include "harness/DescriptorOutput.h"
#include "harness/FullFifo.h"
#include "harness/LogCapture.h"
#include "harness/SigpipeCases.h"
#include "harness/SigpipeState.h"
#include "harness/SlowReader.h"
#include "harness/TestbedTest.h"

namespace {
namespace json_path {

namespace fs = std::filesystem;
using namespace sensorconfig;
using ::testing::ElementsAre;

constexpr const char* kWriteRefusal = "Fail to write the json file. Please ensure the json file path is correct.";

// The error lines of a decode, without their "[KvDecodeSensorConfig][line] " prefix.
std::vector<std::string> Errors(const kvtest::LogCapture& log)
{
    std::vector<std::string> errors;
    for (const auto& record : log.records())
        if (record.level == KV_LOG_LEVEL_ERROR)
            errors.push_back(
                std::regex_replace(record.message, std::regex(R"(^\[KvDecodeSensorConfig\]\[[0-9]+\] )"), ""));
    return errors;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class JsonPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "files and links of other users need root";
        WriteFile(files / "dump.bin", QapoDump().bytes);
        golden = ReadFile(GoldenPath("qapo.json"));
    }

    // Root's own mode-600 file, which no link of another user may send the text onto.
    void WriteSecret()
    {
        WriteFile(files / "secret.json", kSecret);
        ASSERT_EQ(chmod((files / "secret.json").c_str(), 0600), 0);
    }

    static constexpr const char* kSecret = "root's own document";
    ConfigFolder config{kSeriesConfig};
    TempFolder files;
    std::string golden;
};

// The kernel's rule for links in sticky world-writable folders holds whatever the machine's
// fs.protected_symlinks says: there a link is followed only when it belongs to the caller or to the
// folder's owner. A refused link is refused at any hop, with the JSON path's message, and its
// target keeps what it had.
TEST_F(JsonPath, LinksInSharedStickyFoldersAreFollowedAsTheKernelWould)
{
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in root's sticky world-writable folder", 01777, 0, 1234, false},
        {"another user's link in a third user's sticky world-writable folder", 01777, 2345, 1234, false},
        {"the caller's own link there", 01777, 0, 0, true},
        {"the caller's own link in another user's sticky world-writable folder", 01777, 2345, 0, true},
        {"a link of the folder's owner", 01777, 1234, 1234, true},
        {"another user's link in a world-writable folder without the sticky bit", 0777, 0, 1234, true},
        {"another user's link in a sticky folder that only its group may write", 01775, 0, 1234, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSecret();
        const std::string shared = files / "shared";
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/out.json";
        fs::create_symlink(files / "secret.json", link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        kvtest::LogCapture log;
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", link), c.followed ? 0 : -1);

        EXPECT_EQ(ReadFile(files / "secret.json"), c.followed ? golden : kSecret);
        EXPECT_EQ(Errors(log), c.followed ? std::vector<std::string>{} : std::vector<std::string>{kWriteRefusal});
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_THAT(FilesIn(shared), ElementsAre("out.json"));
        EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "secret.json", "shared"));
        fs::remove_all(shared);
    }

    // The caller's own link in a private folder leads to another user's link in the shared one.
    WriteSecret();
    const std::string shared = files / "shared";
    ASSERT_TRUE(fs::create_directory(shared));
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(files / "secret.json", shared + "/hop.json");
    ASSERT_EQ(lchown((shared + "/hop.json").c_str(), 1234, 1234), 0);
    fs::create_symlink("shared/hop.json", files / "out.json");
    kvtest::LogCapture log;
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "out.json"), -1);
    EXPECT_EQ(ReadFile(files / "secret.json"), kSecret);
    EXPECT_THAT(Errors(log), ElementsAre(kWriteRefusal));
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json", "secret.json", "shared"));
}

// How a case names its target: by its path, through the caller's own link in a private folder, or
// as a descriptor the caller opened on it (/dev/fd/N, /proc/self/fd/N).
enum Naming { kPath, kLink, kDevFd, kProcFd };

// The kernel's rules for FIFOs and regular files in sticky folders hold whatever the machine's
// fs.protected_fifos and fs.protected_regular say, as the strict settings have them (1 and 2): an
// existing FIFO or file there that belongs to neither the caller nor the folder's owner is refused
// when the folder is world-writable, and for a regular file also when it is group-writable. The
// rule takes the final target, after the links, and the folder a descriptor's file is in when the
// caller names its own descriptor. A refused target keeps its content, owner and mode; nothing is
// left beside it. Each FIFO has a reader, so only the rule can refuse it.
TEST_F(JsonPath, FilesPlantedInSharedStickyFoldersAreRefusedAsTheKernelWould)
{
    constexpr uid_t kOther = 65534;
    constexpr uid_t kThird = 2345;
    const std::string old = "a document of another user";
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        bool fifo;
        uid_t fileOwner;
        Naming naming;
        bool written;
    } cases[] = {
        {"another user's mode-666 file in root's sticky world-writable folder", 01777, 0, false, kOther, kPath, false},
        {"the same, named through the caller's own link", 01777, 0, false, kOther, kLink, false},
        {"the same, open as the caller's /dev/fd/N", 01777, 0, false, kOther, kDevFd, false},
        {"another user's file in a sticky folder only its group may write", 01770, 0, false, kOther, kPath, false},
        {"another user's file in a third user's sticky world-writable folder", 01777, kThird, false, kOther, kPath,
         false},
        {"another user's FIFO in root's sticky world-writable folder", 01777, 0, true, kOther, kPath, false},
        {"the same, open as the caller's /proc/self/fd/N", 01777, 0, true, kOther, kProcFd, false},
        {"another user's FIFO in a sticky folder only its group may write", 01770, 0, true, kOther, kPath, true},
        {"a file of the folder's owner", 01777, kOther, false, kOther, kPath, true},
        {"the same, open as the caller's /dev/fd/N", 01777, kOther, false, kOther, kDevFd, true},
        {"a FIFO of the folder's owner", 01777, kOther, true, kOther, kPath, true},
        {"the caller's own file in another user's sticky folder", 01777, kOther, false, 0, kPath, true},
        {"the caller's own FIFO in another user's sticky folder", 01777, kOther, true, 0, kPath, true},
        {"another user's file in a world-writable folder without the sticky bit", 0777, 0, false, kOther, kPath, true},
        {"the same, open as the caller's /proc/self/fd/N", 0777, 0, false, kOther, kProcFd, true},
        {"another user's file in a sticky folder no one else may write", 01755, 0, false, kOther, kPath, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = files / "shared";
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string target = shared + "/out.json";
        const int reader = PlantFile(target, c.fifo, old, c.fileOwner);
        std::string named = target;
        int held = -1;
        if (c.naming == kLink) {
            named = files / "out.json";
            fs::create_symlink(target, named);
        } else if (c.naming != kPath) {
            held = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(held, 0);
            named = (c.naming == kDevFd ? "/dev/fd/" : "/proc/self/fd/") + std::to_string(held);
        }

        kvtest::LogCapture log;
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", named), c.written ? 0 : -1);

        EXPECT_EQ(Errors(log), c.written ? std::vector<std::string>{} : std::vector<std::string>{kWriteRefusal});
        std::string content;
        if (c.fifo) {
            char chunk[4096];
            ssize_t n = 0;
            while ((n = read(reader, chunk, sizeof(chunk))) > 0)
                content.append(chunk, static_cast<std::size_t>(n));
            close(reader);
            EXPECT_EQ(content, c.written ? golden : "");
        } else {
            EXPECT_EQ(ReadFile(target), c.written ? golden : old);
        }
        struct stat status {};
        ASSERT_EQ(lstat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.fileOwner);
        EXPECT_EQ(status.st_mode & 07777, 0666u);
        EXPECT_EQ(S_ISFIFO(status.st_mode), c.fifo);
        EXPECT_THAT(FilesIn(shared), ElementsAre("out.json"));
        if (held >= 0)
            close(held);
        fs::remove_all(shared);
        fs::remove(files / "out.json");
    }
}

// A file the caller could not open for writing is not replaced, though a new file could take its
// place: a truncating open of it would fail. Root may write any file, so its own read-only file is
// replaced and stays read-only.
TEST_F(JsonPath, AFileTheCallerCannotOpenForWritingIsNotReplaced)
{
    // The ordinary caller reads the dump and the configuration, and may write the folder.
    ASSERT_EQ(chmod(files.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod((files / "dump.bin").c_str(), 0644), 0);
    ASSERT_EQ(chmod(config.folder.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((config.folder / "KvConfig.conf").c_str(), 0644), 0);
    const std::string old = "an older document that the caller may only read";
    const std::string json = files / "out.json";
    WriteFile(json, old);
    ASSERT_EQ(chown(json.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(json.c_str(), 0444), 0);

    EXPECT_EQ(RunAsNobody([&] {
                  kvtest::LogCapture log;
                  const int result = KvDecodeSensorConfig(files / "dump.bin", json);
                  return result == -1 && Errors(log) == std::vector<std::string>{kWriteRefusal} ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ReadFile(json), old);
    struct stat status {};
    ASSERT_EQ(stat(json.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json"));

    ASSERT_EQ(chown(json.c_str(), 0, 0), 0);
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", json), 0);
    EXPECT_EQ(ReadFile(json), golden);
    ASSERT_EQ(stat(json.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json"));
}

// The new file beside the target takes a name drawn from the system's random source. With that
// source simulated by the test bed, the same bytes give the same name, which the test learns by
// watching the folder; a link planted there is then not followed (neither onto an existing file
// nor to create one), and the decode goes on under the next name.
class JsonPathRandomNames : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        std::string random;
        for (int i = 0; i < 4096; ++i)
            random += static_cast<char>(i * 37 + 11);
        bed.writeFile("/dev/urandom", random);
        WriteFile(files / "dump.bin", QapoDump().bytes);
        ASSERT_TRUE(fs::create_directory(files / "elsewhere"));
        WriteFile(files / "secret.json", kSecret);
    }

    // Decodes into a new out.json, then removes it; the names created in the folder meanwhile.
    std::vector<std::string> DecodeToANewFile()
    {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        EXPECT_GE(inotify_add_watch(watch, files.path.c_str(), IN_CREATE), 0);
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "out.json"), 0);
        EXPECT_EQ(ReadFile(files / "out.json"), ReadFile(GoldenPath("qapo.json")));
        std::vector<std::string> created;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = read(watch, buffer, sizeof(buffer))) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    created.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        close(watch);
        fs::remove(files / "out.json");
        return created;
    }

    static constexpr const char* kSecret = "a document no link may reach";
    ConfigFolder config{kSeriesConfig};
    TempFolder files;
};

TEST_F(JsonPathRandomNames, ALinkPlantedAtTheNewFilesNameIsNotFollowed)
{
    const std::vector<std::string> first = DecodeToANewFile();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(DecodeToANewFile(), first) << "the same random bytes give the same name";

    fs::create_symlink(files / "secret.json", files / first[0]);
    const std::vector<std::string> second = DecodeToANewFile();
    EXPECT_EQ(ReadFile(files / "secret.json"), kSecret);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    fs::create_symlink(files / "elsewhere/new.json", files / second[0]);
    const std::vector<std::string> third = DecodeToANewFile();
    EXPECT_TRUE(FilesIn(files / "elsewhere").empty());
    ASSERT_EQ(third.size(), 1u);
    EXPECT_NE(third[0], first[0]);
    EXPECT_NE(third[0], second[0]);

    EXPECT_EQ(fs::read_symlink(files / first[0]), files / "secret.json");
    EXPECT_EQ(fs::read_symlink(files / second[0]), files / "elsewhere/new.json");
    std::vector<std::string> expected = {"dump.bin", "elsewhere", "secret.json", first[0], second[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files.Files(), expected);
}

// A FIFO at the JSON path whose reader goes while the text waits to be written: the decode ends
// with -1 and the path's message instead of its process being killed by SIGPIPE, and leaves the
// caller's signals as it found them, whatever they were. A FIFO without a reader fails at once.
// Each decode runs in a child with a time limit; the reader is the test's.
class JsonFifo : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(files / "dump.bin", QapoDump().bytes); }

    // The decode into `json`, in the child: 0 when it gave -1 and the path's message alone.
    int RefusedDecode(const std::string& json)
    {
        kvtest::LogCapture log;
        const int result = KvDecodeSensorConfig(files / "dump.bin", json);
        return result == -1 && Errors(log) == std::vector<std::string>{kWriteRefusal} ? 0 : 1;
    }

    ConfigFolder config{kSeriesConfig};
    TempFolder files;
};


TEST_F(JsonFifo, AReaderThatGoesFailsTheDecodeAndLeavesTheCallersSignalsAlone)
{
    for (const kvtest::SigpipeCase& c : kvtest::SigpipeCases()) {
        SCOPED_TRACE(c.name);
        const std::string json = files / "out.json";
        kvtest::FullFifo fifo(json);
        ASSERT_TRUE(fifo.ready());
        fifo.start(kvtest::FullFifo::Reader::kGoes, std::chrono::seconds(20));
        const int child = RunInChild(
            [&] {
                fifo.closeInChild();
                c.prepare();
                const kvtest::SigpipeState before = kvtest::SigpipeState::now();
                const int refused = RefusedDecode(json);
                const kvtest::SigpipeState after = kvtest::SigpipeState::now();
                if (!(after == before))
                    std::cerr << "signals before " << before << ", after " << after << std::endl;
                const int pending = kvtest::TakePendingSigpipes();
                if (pending != c.pending)
                    std::cerr << pending << " SIGPIPEs pending afterwards" << std::endl;
                return refused == 0 && after == before && !kvtest::SigpipeHandlerRan() && pending == c.pending ? 0 : 1;
            },
            std::chrono::seconds(30));
        bool opened = false;
        bool closed = false;
        fifo.finish(opened, closed);
        EXPECT_EQ(child, 0) << "1: another result, message or signal state; -1: killed, or no end within the limit";
        EXPECT_TRUE(opened) << "the decode never opened the FIFO";
        struct stat status {};
        ASSERT_EQ(lstat(json.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json"));
        fs::remove(json);
    }
}

// A reader that takes its time gets the whole text: only the open may not wait, the writes do.
TEST_F(JsonFifo, ASlowReaderGetsTheWholeText)
{
    const std::string json = files / "out.json";
    kvtest::FullFifo fifo(json);
    ASSERT_TRUE(fifo.ready());
    fifo.start(kvtest::FullFifo::Reader::kDrains, std::chrono::seconds(20));
    const int child = RunInChild(
        [&] {
            fifo.closeInChild();
            return KvDecodeSensorConfig(files / "dump.bin", json) == 0 ? 0 : 1;
        },
        std::chrono::seconds(30));
    bool opened = false;
    bool closed = false;
    const std::string received = fifo.finish(opened, closed);
    EXPECT_EQ(child, 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, ReadFile(GoldenPath("qapo.json")));
}

TEST_F(JsonFifo, AFifoWithoutAReaderFailsAtOnce)
{
    const std::string json = files / "out.json";
    ASSERT_EQ(mkfifo(json.c_str(), 0600), 0);
    EXPECT_EQ(RunInChild([&] { return RefusedDecode(json); }, std::chrono::seconds(20)), 0)
        << "1: another result or message; -1: killed, or no end within the limit";
    struct stat status {};
    ASSERT_EQ(lstat(json.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "out.json"));
}

// The caller's own descriptors as the JSON path, as `kavelo ... /dev/stdout | consumer`, bash's
// >(…) and `3>out.json` give them: a pipe gets the text, and a file gets it in place of what it
// held.
TEST_F(JsonFifo, TheCallersDescriptorsTakeTheText)
{
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    for (const auto& form : kvtest::DescriptorForms()) {
        for (const auto kind : {kvtest::DescriptorKind::kPipe, kvtest::DescriptorKind::kFile}) {
            SCOPED_TRACE(std::string(form.path) + (kind == kvtest::DescriptorKind::kPipe ? " pipe" : " file"));
            std::string received;
            EXPECT_EQ(kvtest::WriteThroughDescriptor(
                          form, kind, files / "held.json",
                          [&](const std::string& path) { return KvDecodeSensorConfig(files / "dump.bin", path) == 0; },
                          received),
                      0);
            EXPECT_EQ(received, golden);
        }
    }
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin", "held.json"));
}

// A terminal takes the text too, and so does a file no folder holds any more; a socket cannot be
// opened through /proc, as for any program, and fails the decode with the path's message, as does
// a descriptor the caller does not hold.
TEST_F(JsonFifo, ATerminalAndADeletedFileTakeTheTextASocketIsRefused)
{
    const int deleted = open((files / "gone.json").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(deleted, 0);
    ASSERT_EQ(unlink((files / "gone.json").c_str()), 0);
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", "/dev/fd/" + std::to_string(deleted)), 0);
    std::string kept(8192, '\0');
    const ssize_t got = pread(deleted, &kept[0], kept.size(), 0);
    kept.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(kept, ReadFile(GoldenPath("qapo.json")));
    close(deleted);
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin"));

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios raw {};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    std::string shown;
    std::thread screen([&] {
        char chunk[1024];
        pollfd wait{master, POLLIN, 0};
        while (shown.size() < golden.size() && poll(&wait, 1, 20000) == 1) {
            const ssize_t got = read(master, chunk, sizeof(chunk));
            if (got <= 0)
                break;
            shown.append(chunk, static_cast<std::size_t>(got));
        }
    });
    EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", "/dev/fd/" + std::to_string(terminal)), 0);
    screen.join();
    EXPECT_EQ(shown, golden);
    close(terminal);
    close(master);

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_EQ(RunInChild([&] { return RefusedDecode("/proc/self/fd/" + std::to_string(ends[0])); },
                         std::chrono::seconds(20)),
              0);
    close(ends[0]);
    close(ends[1]);
    // A descriptor the caller does not hold names nothing, and nothing is made for it.
    EXPECT_EQ(RunInChild([&] { return RefusedDecode("/dev/fd/" + std::to_string(ends[0])); },
                         std::chrono::seconds(20)),
              0);
    EXPECT_THAT(files.Files(), ElementsAre("dump.bin"));
}

// More than the pipe holds, to a reader that takes its time: the decode waits for it, on a FIFO at
// the path and on a pipe handed over as /dev/fd/N, and every byte arrives.
TEST_F(JsonFifo, ASlowReaderOfAFullPipeGetsEveryByte)
{
    const std::string golden = ReadFile(GoldenPath("qapo.json"));
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "pipe");
        kvtest::SlowReader reader = fifo ? kvtest::SlowReader::Fifo(files / "out.json") : kvtest::SlowReader::Pipe();
        ASSERT_TRUE(reader.ready());
        const std::string path = fifo ? files / "out.json" : "/dev/fd/" + std::to_string(reader.writeEnd());
        reader.start(getpid(), golden.size(), std::chrono::seconds(5), std::chrono::seconds(30));
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", path), 0);
        reader.closeWriteEnd();
        bool blocked = false;
        EXPECT_EQ(reader.finish(blocked), golden);
        EXPECT_TRUE(blocked) << "the decode never waited for the reader";
        fs::remove(files / "out.json");
    }
}

}  // namespace json_path
}  // namespace
