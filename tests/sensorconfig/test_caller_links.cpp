// Every writer of a caller's path (the decode, the export, the FX20 outputs, KvOpenOutputFile and
// the log file) judges every link along the path, not only the last one: another user's link in a
// shared sticky folder sends no write into root's private folder wherever it stands. The caller's
// own links, the folder owner's and links in folders without the sticky bit are followed as before.
// A file reached through /dev/fd/N whose folder is gone is written only when it is the caller's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "KvFileApi.h"
#include "KvLogApi.h"
#include "KvSensorApi.h"
#include "SampleDumps.h"
#include "SensorConfigFiles.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "harness/LogCapture.h"
#include "models/KvDROCamera.h"
#include "models/ModelBoards.h"

namespace {
namespace caller_links {

using namespace modeltest;
using namespace sensorconfig;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;
constexpr const char* kSecret = "root's own document";

// The error lines of a call, without the source line numbers in their prefixes.
std::vector<std::string> Errors(const kvtest::LogCapture& log)
{
    std::vector<std::string> errors;
    for (const auto& record : log.records())
        if (record.level == KV_LOG_LEVEL_ERROR)
            errors.push_back(std::regex_replace(record.message, std::regex(R"(\]\[[0-9]+\] )"), "] "));
    return errors;
}

// `path` made a link to `target` by the other user, as that user would plant it.
void PlantLink(const std::string& target, const std::string& path)
{
    ASSERT_EQ(RunAsNobody([&] { return symlink(target.c_str(), path.c_str()); }), 0) << path;
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_uid, kOther);
}

// The series configuration is set before the test bed exists (umockdev's thread reads the
// environment).
struct SeriesConfigFirst {
    ConfigFolder seriesConfig{kSeriesConfig};
};

// A caller's folder with root's private folder (mode 700, holding root's document) and a shared
// sticky world-writable folder in it, which the other user can reach.
class CallerLinks : private SeriesConfigFirst, public BoardsTest {
public:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "links of other users need root";
        BoardsTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(chmod(files.path.c_str(), 0755), 0);
        WriteFile(files / "dump.bin", QapoDump().bytes);
        ASSERT_TRUE(fs::create_directory(priv));
        ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    }

    std::shared_ptr<KvCamera> Dro()
    {
        auto camera = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, "DRO-AR0234"));
        OpenQuietly(*camera);
        return camera;
    }

    std::vector<std::string> PrivateFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(priv))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempFolder files;
    const std::string priv = files / "private";
    const std::string shared = files / "shared";
};

// One writer of a caller's path: the file name it writes, the call, and its refusal's error line.
struct Writer {
    const char* name;
    const char* fileName;
    std::function<int(CallerLinks&, const std::string&)> write;
    std::function<std::string(const std::string&)> refusal;
};

// Where the other user's link stands: it makes the links and gives the path the caller names, whose
// last name is `name`; `held` is a descriptor the caller holds read-only on root's document.
struct Placement {
    const char* name;
    std::function<std::string(const std::string& files, const std::string& name, int held)> plant;
};

TEST_F(CallerLinks, AnotherUsersLinkAnywhereOnThePathIsRefusedByEveryWriter)
{
    std::vector<std::string> fx20Errors;
    const Writer writers[] = {
        {"decode", "app.json",
         [](CallerLinks& t, const std::string& path) { return KvDecodeSensorConfig(t.files / "dump.bin", path); },
         [](const std::string&) {
             return "[KvDecodeSensorConfig] Fail to write the json file. Please ensure the json file path is correct.";
         }},
        {"export", "dump.bin", [](CallerLinks& t, const std::string& path) { return KvExportSensorConfig(t.Dro(), path); },
         [](const std::string&) {
             return "[ExportSensorConfig] Fail to write the sensor binary config file. Please ensure the config path "
                    "is correct.";
         }},
        {"FX20 firmware", "fx20.img",
         [&fx20Errors](CallerLinks&, const std::string& path) {
             KvFX20ImageBuilder builder;
             builder.setValidationCallback([&](const std::string& message, bool isError) {
                 if (isError)
                     fx20Errors.push_back(message);
             });
             const std::vector<uint8_t> firmware(4064, 0x5A);
             if (builder.loadFx20FirmwareData(firmware, false) != Success)
                 return 2;
             return builder.extractFx20Firmware(path) == OutputWriteError ? -1 : 0;
         },
         [](const std::string& path) { return "Failed to create output file: " + path; }},
        {"KvOpenOutputFile", "out.bin",
         [](CallerLinks&, const std::string& path) {
             const int fd = KvOpenOutputFile(path);
             if (fd < 0)
                 return errno == EACCES ? -1 : 3;
             close(fd);
             return 0;
         },
         [](const std::string& path) {
             return "[KvOpenOutputFile] Cannot open \"" + path + "\" for writing: Permission denied";
         }},
        {"log file", "kalog.log",
         [](CallerLinks&, const std::string& path) { return KvSetLogFile(fs::path(path).parent_path().string()); },
         [](const std::string& path) {
             return "Failed to set log file: Log folder is not writable: " + fs::path(path).parent_path().string();
         }},
    };
    const Placement placements[] = {
        {"the last name",
         [](const std::string& files, const std::string& name, int) {
             PlantLink(files + "/private/" + name, files + "/shared/" + name);
             return files + "/shared/" + name;
         }},
        {"a folder on the way",
         [](const std::string& files, const std::string& name, int) {
             PlantLink(files + "/private", files + "/shared/reports");
             return files + "/shared/reports/" + name;
         }},
        {"two folders deep",
         [](const std::string& files, const std::string& name, int) {
             const std::string inner = files + "/shared/inner";
             fs::create_directory(inner);
             chmod(inner.c_str(), 01777);
             PlantLink(files + "/private", inner + "/reports");
             return inner + "/reports/" + name;
         }},
        {"a relative target",
         [](const std::string& files, const std::string& name, int) {
             PlantLink("../private", files + "/shared/reports");
             return files + "/shared/reports/" + name;
         }},
        {"behind the caller's own link",
         [](const std::string& files, const std::string& name, int) {
             PlantLink(files + "/private", files + "/shared/reports");
             fs::create_symlink("shared/reports", files + "/mine");
             return files + "/mine/" + name;
         }},
        {"a link to the caller's descriptors",
         [](const std::string& files, const std::string&, int held) {
             PlantLink("/proc/self/fd", files + "/shared/out");
             return files + "/shared/out/" + std::to_string(held);
         }},
    };
    for (const Writer& writer : writers) {
        for (const Placement& placement : placements) {
            SCOPED_TRACE(std::string(writer.name) + ", " + placement.name);
            const std::string secret = priv + "/" + writer.fileName;
            WriteFile(secret, kSecret);
            ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
            const int held = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            const std::string path = placement.plant(files.path, writer.fileName, held);
            fx20Errors.clear();

            int result = 0;
            std::vector<std::string> errors;
            {
                kvtest::LogCapture log;
                result = writer.write(*this, path);
                errors = Errors(log);
            }
            errors.insert(errors.end(), fx20Errors.begin(), fx20Errors.end());

            EXPECT_EQ(result, -1);
            EXPECT_THAT(errors, ElementsAre(writer.refusal(path)));
            EXPECT_EQ(ReadFile(secret), kSecret);
            EXPECT_THAT(PrivateFiles(), ElementsAre(writer.fileName));
            close(held);
            fs::remove_all(shared);
            fs::remove(files / "mine");
            fs::remove(secret);
            ASSERT_TRUE(fs::create_directory(shared));
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        }
    }
}

// What the walk keeps: the links the rule allows are followed at any place, "." and ".." are taken
// after the links before them, a path that ends in a slash names a folder, and a chain of 40 links
// is followed where 41 are a loop. Each case names its path through KvOpenOutputFile.
TEST_F(CallerLinks, LinksTheRuleAllowsAreFollowedAndTheWalkKeepsThePathsMeaning)
{
    const struct {
        const char* name;
        std::function<std::string(const std::string& files)> plant;
        int error;  // 0: opened, and root's document is emptied
    } cases[] = {
        {"the caller's own link on the way in the shared folder",
         [](const std::string& files) {
             fs::create_symlink(files + "/private", files + "/shared/reports");
             return files + "/shared/reports/out.bin";
         },
         0},
        {"the folder owner's link on the way",
         [](const std::string& files) {
             chown((files + "/shared").c_str(), kOther, kOther);
             PlantLink(files + "/private", files + "/shared/reports");
             return files + "/shared/reports/out.bin";
         },
         0},
        {"another user's link in a world-writable folder without the sticky bit",
         [](const std::string& files) {
             chmod((files + "/shared").c_str(), 0777);
             PlantLink(files + "/private", files + "/shared/reports");
             return files + "/shared/reports/out.bin";
         },
         0},
        {"another user's link before a '..'",
         [](const std::string& files) {
             PlantLink(files + "/private/inner", files + "/shared/reports");
             fs::create_directory(files + "/private/inner");
             return files + "/shared/reports/../out.bin";
         },
         EACCES},
        {"'..' and '.' between folders of the caller",
         [](const std::string& files) { return files + "/shared/../private/./out.bin"; }, 0},
        {"a trailing slash after a file", [](const std::string& files) { return files + "/private/out.bin/"; },
         ENOTDIR},
        {"a trailing slash after a folder", [](const std::string& files) { return files + "/private/"; }, EISDIR},
        {"40 links, each to the next", [](const std::string& files) {
             for (int i = 0; i < 40; ++i)
                 fs::create_symlink(i == 39 ? files + "/private/out.bin" : "link" + std::to_string(i + 1),
                                    files + "/shared/link" + std::to_string(i));
             return files + "/shared/link0";
         },
         0},
        {"41 links, each to the next", [](const std::string& files) {
             for (int i = 0; i < 41; ++i)
                 fs::create_symlink(i == 40 ? files + "/private/out.bin" : "link" + std::to_string(i + 1),
                                    files + "/shared/link" + std::to_string(i));
             return files + "/shared/link0";
         },
         ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string secret = priv + "/out.bin";
        WriteFile(secret, kSecret);
        const std::string path = c.plant(files.path);

        kvtest::LogCapture log;
        errno = 0;
        const int fd = KvOpenOutputFile(path);
        const int error = fd < 0 ? errno : 0;
        if (fd >= 0)
            close(fd);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(secret), c.error == 0 ? "" : kSecret);
        fs::remove_all(shared);
        fs::remove_all(priv + "/inner");
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    }
}

// A regular file or FIFO the caller names by its descriptor (/dev/fd/N) is judged in the folder
// that holds it; when none does any more (it was unlinked, though a descriptor or another name
// keeps it) only the caller's own is written. Pipes are no folder's business.
TEST_F(CallerLinks, AFileReachedThroughItsDescriptorWhoseFolderIsGoneIsWrittenOnlyWhenItIsTheCallers)
{
    const struct {
        const char* name;
        bool fifo;
        uid_t owner;
        bool otherName;  // another name is kept in another folder
        bool unlinked;
        bool written;
        bool decoy = false;  // a file of that user's own stands at the name the kernel gives
    } cases[] = {
        {"the caller's own unlinked file", false, 0, false, true, true},
        {"another user's unlinked file", false, kOther, false, true, false},
        {"another user's file unlinked here, with another name elsewhere", false, kOther, true, true, false},
        {"another user's unlinked FIFO", true, kOther, false, true, false},
        {"another user's file still in its folder", false, kOther, false, false, true},
        {"another user's unlinked file, another file at its \"(deleted)\" name", false, kOther, false, true, false,
         true},
    };
    const struct {
        const char* name;
        std::function<int(CallerLinks&, const std::string&)> write;
    } writers[] = {
        {"KvOpenOutputFile",
         [](CallerLinks&, const std::string& path) {
             const int fd = KvOpenOutputFile(path);
             if (fd < 0)
                 return errno == EACCES ? -1 : 3;
             const int wrote = write(fd, "new", 3) == 3 ? 0 : 4;
             close(fd);
             return wrote;
         }},
        {"decode", [](CallerLinks& t, const std::string& path) { return KvDecodeSensorConfig(t.files / "dump.bin", path); }},
    };
    ASSERT_EQ(chmod(priv.c_str(), 0755), 0);
    for (const auto& writer : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            const std::string file = priv + "/held";
            const int reader = PlantFile(file, c.fifo, kSecret, c.owner);
            if (c.otherName) {
                ASSERT_EQ(link(file.c_str(), (shared + "/kept").c_str()), 0);
            }
            const int held = open(file.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            if (c.unlinked) {
                ASSERT_EQ(unlink(file.c_str()), 0);
            }
            const std::string decoy = file + " (deleted)";
            if (c.decoy) {
                const int none = PlantFile(decoy, false, "decoy", c.owner);
                if (none >= 0)
                    close(none);
            }

            EXPECT_EQ(writer.write(*this, "/dev/fd/" + std::to_string(held)), c.written ? 0 : -1);

            if (!c.fifo) {
                std::string kept(8192, '\0');
                const ssize_t got = pread(held, &kept[0], kept.size(), 0);
                kept.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                EXPECT_EQ(kept == kSecret, !c.written);
            } else {
                char byte = 0;
                EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the FIFO";
            }
            if (reader >= 0)
                close(reader);
            close(held);
            fs::remove(file);
            fs::remove(decoy);
            fs::remove(shared + "/kept");
        }
    }

}

// Only a path that begins with a name of the caller's descriptors opens what the descriptor holds
// (here a pipe); a link that leads into /proc, even the caller's own, is followed by its text,
// which names no file for a pipe ("pipe:[N]").
TEST_F(CallerLinks, OnlyTheNamesOfTheCallersDescriptorsOpenWhatTheyHold)
{
    const struct {
        const char* name;
        std::function<std::string(const std::string& files, const std::string& fd)> path;
        int error;  // 0: opened
    } cases[] = {
        {"/dev/fd/N", [](const std::string&, const std::string& fd) { return "/dev/fd/" + fd; }, 0},
        {"/proc/self/fd/N", [](const std::string&, const std::string& fd) { return "/proc/self/fd/" + fd; }, 0},
        {"/proc/thread-self/fd/N",
         [](const std::string&, const std::string& fd) { return "/proc/thread-self/fd/" + fd; }, 0},
        {"the caller's own link to /proc/self/fd/N",
         [](const std::string& files, const std::string& fd) {
             fs::create_symlink("/proc/self/fd/" + fd, files + "/mine");
             return files + "/mine";
         },
         ENOENT},
        {"the caller's own link to /proc/self/fd, then N",
         [](const std::string& files, const std::string& fd) {
             fs::create_symlink("/proc/self/fd", files + "/mine");
             return files + "/mine/" + fd;
         },
         ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        errno = 0;
        const int fd = KvOpenOutputFile(c.path(files.path, std::to_string(ends[1])));
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "x", 1), 1);
            char byte = 0;
            EXPECT_EQ(read(ends[0], &byte, 1), 1);
            close(fd);
        }
        close(ends[0]);
        close(ends[1]);
        fs::remove(files / "mine");
    }
}

// Under /dev and /sys the walk may open a name by its whole path, so that the test bed can stand in
// for the machine's devices; the path must keep the meaning the walk gave it. Only the exact names
// of the caller's descriptors open what the descriptor holds (a link of root's named like them is
// followed by its text, which names a pipe as "pipe:[N]"), and ".." after /dev or /sys leaves the
// device tree.
TEST_F(CallerLinks, NamesUnderDevKeepTheMeaningTheWalkGaveThem)
{
    const struct {
        const char* name;
        std::function<std::string(kvtest::Testbed& bed, const std::string& priv, const std::string& fd)> path;
        int error;  // 0: opened, and root's document is emptied
    } cases[] = {
        {"a link /dev/stdoutX to the caller's /proc/self/fd/N",
         [](kvtest::Testbed& bed, const std::string&, const std::string& fd) {
             bed.makeSymlink("/dev/stdoutX", "/proc/self/fd/" + fd);
             return std::string("/dev/stdoutX");
         },
         ENOENT},
        {"a link /dev/stderr-copy to the caller's /proc/self/fd/N",
         [](kvtest::Testbed& bed, const std::string&, const std::string& fd) {
             bed.makeSymlink("/dev/stderr-copy", "/proc/self/fd/" + fd);
             return std::string("/dev/stderr-copy");
         },
         ENOENT},
        {"'..' after /dev",
         [](kvtest::Testbed&, const std::string& priv, const std::string&) { return "/dev/.." + priv + "/out.bin"; },
         0},
        {"'..' after /sys",
         [](kvtest::Testbed&, const std::string& priv, const std::string&) { return "/sys/.." + priv + "/out.bin"; },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string secret = priv + "/out.bin";
        WriteFile(secret, kSecret);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        errno = 0;
        const int fd = KvOpenOutputFile(c.path(bed, priv, std::to_string(ends[1])));
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        char byte = 0;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        EXPECT_EQ(read(ends[0], &byte, 1), -1) << "nothing reached the caller's pipe";
        EXPECT_EQ(ReadFile(secret), c.error == 0 ? "x" : kSecret);
        close(ends[0]);
        close(ends[1]);
    }
}

// `path` made a link to `target` and given to the other user, in a folder only root can reach.
void PlantOthersLink(const std::string& target, const std::string& path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0) << path;
}

// A shared sticky /dev/shm (here the test bed's), as the machine's: what another user planted there
// is judged as in /tmp, a link on the way or at the last name and a FIFO at it.
TEST_F(CallerLinks, WhatAnotherUserPlantedUnderDevShmIsJudgedAsUnderTmp)
{
    const std::string shm = bed.rootDir() + "/dev/shm";
    const struct {
        const char* name;
        std::function<std::string(const std::string& shm, const std::string& priv)> plant;
        int error;  // 0: opened
    } cases[] = {
        {"another user's link at the last name",
         [](const std::string& shm, const std::string& priv) {
             PlantOthersLink(priv + "/out.bin", shm + "/out.bin");
             return std::string("/dev/shm/out.bin");
         },
         EACCES},
        {"another user's link to a folder on the way",
         [](const std::string& shm, const std::string& priv) {
             PlantOthersLink(priv, shm + "/reports");
             return std::string("/dev/shm/reports/out.bin");
         },
         EACCES},
        {"another user's FIFO, with a reader",
         [](const std::string&, const std::string&) { return std::string("/dev/shm/fifo"); },
         EACCES},
        {"the caller's own link to a folder on the way",
         [](const std::string& shm, const std::string& priv) {
             fs::create_symlink(priv, shm + "/reports");
             return std::string("/dev/shm/reports/out.bin");
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::create_directories(shm));
        ASSERT_EQ(chmod(shm.c_str(), 01777), 0);
        ASSERT_EQ(chmod(priv.c_str(), 0755), 0);
        const std::string secret = priv + "/out.bin";
        WriteFile(secret, kSecret);
        const int reader = PlantFile(shm + "/fifo", true, "", kOther);

        errno = 0;
        const int fd = KvOpenOutputFile(c.plant(shm, priv));
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        EXPECT_EQ(ReadFile(secret), c.error == 0 ? "x" : kSecret);
        char byte = 0;
        EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the FIFO";
        close(reader);
        fs::remove_all(shm);
    }
}

// Another user swaps a folder of theirs in the sticky /dev/shm for their link to root's private
// folder, again and again, while root writes a file two folders below it. Walked name by name in
// the folder reached, the path never leads into the private folder: a walk that opened each name
// by its whole path would, whenever the swap falls between two of its steps.
TEST_F(CallerLinks, AFolderUnderDevShmSwappedForALinkNeverLeadsTheWriteElsewhere)
{
    const std::string shm = bed.rootDir() + "/dev/shm";
    ASSERT_TRUE(fs::create_directories(shm));
    ASSERT_EQ(chmod(shm.c_str(), 01777), 0);
    ASSERT_TRUE(fs::create_directories(shm + "/reports/daily"));
    ASSERT_TRUE(fs::create_directory(priv + "/daily"));
    ASSERT_EQ(symlink(priv.c_str(), (shm + "/swap").c_str()), 0);
    for (const std::string& mine : {shm + "/reports", shm + "/reports/daily", shm + "/swap"})
        ASSERT_EQ(lchown(mine.c_str(), kOther, kOther), 0) << mine;

    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char byte = 0;
        while (read(stop[0], &byte, 1) < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < end)
            for (int i = 0; i < 100; ++i)
                renameat2(AT_FDCWD, (shm + "/reports").c_str(), AT_FDCWD, (shm + "/swap").c_str(), RENAME_EXCHANGE);
        _exit(0);
    }
    close(stop[0]);

    int written = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = KvOpenOutputFile("/dev/shm/reports/daily/out.bin");
        if (fd >= 0) {
            ++written;
            close(fd);
        }
        if (fs::exists(priv + "/daily/out.bin"))
            break;
    }
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(swapper, &status, 0), swapper);

    EXPECT_FALSE(fs::exists(priv + "/daily/out.bin")) << "after " << written << " files written";
    EXPECT_GT(written, 0) << "the walk never found the folder in place";
    fs::remove_all(shm);
}

}  // namespace caller_links
}  // namespace
