// The lock files: a folder is used only when no other user may write it, a lock file is readable
// and writable by root alone, and it goes with its last holder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KvFirmwareApi.h"
#include "LockBed.h"
#include "LockHolder.h"
#include "firmware/KvLockFolder.h"
#include "firmware/KvLockHolders.h"
#include "firmware/KvProcessName.h"
#include "firmware/KvWriteLock.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace {

// A folder of its own below the test's temporary folder, removed when it goes.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = ::testing::TempDir() + "lockfolder-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(LockFolder, IsTrustedOnlyWhenNoOtherUserMayWriteIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    struct Row {
        const char* name;
        bool folder;
        mode_t mode;
        uid_t owner;
        bool trusted;
        const char* reason;
    };
    const Row rows[] = {
        {"root's, 0755", true, 0755, 0, true, ""},
        {"root's, group-writable", true, 0775, 0, true, ""},
        {"root's, writable by others", true, 0777, 0, false, "may be written by any user"},
        {"root's, sticky and writable by others", true, 01777, 0, false, "may be written by any user"},
        {"another user's", true, 0755, 65534, false, "is not owned by root (uid 65534)"},
        {"a plain file", false, 0644, 0, false, "is not a folder"},
    };
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = scratch.path() + (row.folder ? "/folder" : "/plain");
        if (row.folder)
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else
            kvtest::UniqueFd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), row.owner, 0), 0);
        kvtest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        std::string reason;
        EXPECT_EQ(KvLockFolder::Trusted(fd.get(), reason), row.trusted);
        if (!row.trusted) {
            EXPECT_EQ(reason, std::string("/run/kavelo ") + row.reason);
        }
        row.folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    }
}

// A process letting go of its last lock removes the folder while another, as root, has just
// found it there and is about to open it: the opener makes it again rather than fail with
// "does not exist". Each process that lets go removes the folder once; here the remover may take
// it away up to four times during each open, as fast as it can.
TEST(LockFolder, AFolderRemovedWhileItIsOpenedIsMadeAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes the folder";
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.path() + "/locks";
    constexpr int kRemovalsPerOpen = 4;
    std::atomic<bool> opening{true};
    std::atomic<int> allowed{0};
    std::atomic<long> removals{0};
    std::thread remover([&] {
        while (opening.load()) {
            int left = allowed.load();
            if (left > 0 && ::rmdir(path.c_str()) == 0) {
                allowed.fetch_sub(1);
                ++removals;
            }
        }
    });
    int failures = 0;
    std::string lastReason;
    for (int open = 0; open < 20000; ++open) {
        allowed = kRemovalsPerOpen;
        std::string reason;
        if (!KvLockFolder::OpenAt(path.c_str(), reason)) {
            ++failures;
            lastReason = reason;
        }
    }
    opening = false;
    remover.join();
    ::rmdir(path.c_str());
    EXPECT_GT(removals.load(), 0) << "the remover never took the folder away";
    EXPECT_EQ(failures, 0) << lastReason;
}

// A device that leaves (for its boot loader) takes its directory with it, and the file system
// gives the directory's inode number to the next one made, another camera's: while the first
// writer still holds the lock named after the old directory, the new one must not share its name.
TEST(LockFileName, ADirectoryMadeAgainUnderTheSameInodeNamesAnotherLock)
{
    char pattern[] = "/tmp/kvtest-lockname-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string device = folder + "/device";
    ASSERT_EQ(::mkdir(device.c_str(), 0755), 0);
    struct stat first {};
    ASSERT_EQ(::stat(device.c_str(), &first), 0);
    const std::string before = KvWriteLock::FileName({device}, "usb-camera");
    bool sameInode = false;
    std::string after;
    for (int round = 0; round < 50 && !sameInode; ++round) {
        ASSERT_EQ(::rmdir(device.c_str()), 0);
        ASSERT_EQ(::mkdir(device.c_str(), 0755), 0);
        struct stat again {};
        ASSERT_EQ(::stat(device.c_str(), &again), 0);
        sameInode = again.st_ino == first.st_ino && again.st_dev == first.st_dev;
        after = KvWriteLock::FileName({device}, "usb-camera");
    }
    ::rmdir(device.c_str());
    ::rmdir(folder.c_str());
    if (!sameInode)
        GTEST_SKIP() << "the file system gave the directory another inode each time";
    EXPECT_EQ(before.rfind("usb-camera-" + std::to_string(first.st_dev) + "-" + std::to_string(first.st_ino) + "-", 0),
              0u)
        << before;
    EXPECT_NE(after, before);
    // The same directory, asked again, keeps its name.
    EXPECT_EQ(KvWriteLock::FileName({"/tmp"}, "bus"), KvWriteLock::FileName({"/tmp"}, "bus"));
}

class LockFiles : public locktest::LockBed {};

TEST_F(LockFiles, AreRootsAloneAndGoWithTheirLastHolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the lock folder is root's";
    cameraInfo camera;
    camera.interfaceType = INTERFACE_USB;
    camera.productType = KVCAM_PRODUCT_TYPE_QAPU;
    camera.videoNode = "/dev/video0";
    const std::string name = KvWriteLock::FileName(KvWriteLock::CameraDirectories(camera), "usb-camera");
    ASSERT_FALSE(name.empty());
    const std::string path = std::string("/run/kavelo/") + name;

    KvWriteLockRefusal refusal;
    auto writer = KvWriteLock::ForCamera(camera, "test", refusal);
    ASSERT_NE(writer, nullptr) << refusal.holder;
    auto user = KvWriteLock::ForCameraUse(camera, refusal);
    ASSERT_NE(user, nullptr) << "the writing process's own use goes through";

    struct stat file {};
    ASSERT_EQ(::lstat(path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, 0u);
    struct stat folder {};
    ASSERT_EQ(::lstat("/run/kavelo", &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 0002, 0u) << "no other user may write the folder";

    writer.reset();
    EXPECT_EQ(::lstat(path.c_str(), &file), 0) << "the user's shared hold keeps it";
    user.reset();
    EXPECT_NE(::lstat(path.c_str(), &file), 0) << "gone with the last holder";
}

TEST_F(LockFiles, TheFileOfAKilledHolderGoesWhenTheNextHolderLetsGo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the lock folder is root's";
    cameraInfo camera;
    camera.interfaceType = INTERFACE_USB;
    camera.videoNode = "/dev/video0";
    const std::string path =
        std::string("/run/kavelo/") + KvWriteLock::FileName(KvWriteLock::CameraDirectories(camera), "usb-camera");
    struct stat file {};
    {
        locktest::LockHolder killed("usb-camera", "/dev/video0");
        ASSERT_EQ(killed.answer(), "locked");
        ASSERT_EQ(::lstat(path.c_str(), &file), 0) << "a held lock has its file";
        killed.kill();
    }
    // A killed holder cannot remove its file. (Any process letting go of its last lock sweeps it,
    // so one of another test may have done so already.)
    std::string holder;
    auto other = KvLockBridgesForWrite(KvBridgeKind::FX3, holder);
    ASSERT_NE(other, nullptr) << holder;
    other.reset();
    EXPECT_NE(::lstat(path.c_str(), &file), 0) << "swept as the last holder of this process let go";
}

// A killed holder's file that another process is removing (any process letting go of its last
// lock sweeps such files), its removal held up by a loaded machine for longer than a writer's
// take looks again at a moment's hold: the take waits for the removal and goes, instead of being
// refused naming the remover as the camera's writer.
TEST_F(LockFiles, AHeldUpRemovalOfAKilledHoldersFileIsWaitedForNotTakenForAWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the lock folder is root's";
    cameraInfo camera;
    camera.interfaceType = INTERFACE_USB;
    camera.videoNode = "/dev/video0";
    const std::string name = KvWriteLock::FileName(KvWriteLock::CameraDirectories(camera), "usb-camera");
    ASSERT_FALSE(name.empty());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t remover = ::fork();
    ASSERT_GE(remover, 0);
    if (remover == 0) {
        // The remover: the folder held for removal, the file (left as a killed holder leaves it)
        // held exclusive, a second of being held up, then the removal.
        ::close(ready[0]);
        std::string reason;
        const UniqueFd folder = KvLockFolder::Open(reason);
        const UniqueFd file(folder ? ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1);
        const UniqueFd removing = file ? KvLockFolder::HoldForRemoval(folder.get()) : UniqueFd();
        if (!removing || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            ::_exit(1);
        const ssize_t ignored = ::write(ready[1], "x", 1);
        (void)ignored;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::_exit(::unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool removing = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    KvWriteLockRefusal refusal;
    auto writer = removing ? KvWriteLock::ForCamera(camera, "test", refusal) : nullptr;
    int status = -1;
    ASSERT_EQ(::waitpid(remover, &status, 0), remover);
    ASSERT_TRUE(removing) << "the remover could not hold the file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the remover's removal failed";
    EXPECT_NE(writer, nullptr) << "refused, naming " << refusal.holder;
}

// Processes that take and let go of flocks on files of their own, without end, until the test
// ends them: /proc/locks changes all the while it is read.
class LockChurn {
public:
    LockChurn(const std::string& folder, int processes)
    {
        for (int index = 0; index < processes; ++index) {
            int ready[2];
            if (::pipe(ready) != 0)
                return;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                Churn(folder + "/churn-" + std::to_string(index) + "-", ready[1]);
            }
            ::close(ready[1]);
            char byte = 0;
            if (pid > 0 && ::read(ready[0], &byte, 1) == 1)
                pids_.push_back(pid);
            ::close(ready[0]);
        }
    }
    ~LockChurn()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    size_t running() const { return pids_.size(); }

private:
    [[noreturn]] static void Churn(const std::string& prefix, int ready)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        constexpr int kFiles = 100;
        int files[kFiles];
        for (int i = 0; i < kFiles; ++i)
            files[i] = ::open((prefix + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const ssize_t ignored = ::write(ready, "x", 1);
        (void)ignored;
        while (true) {
            for (const int file : files)
                ::flock(file, LOCK_EX);
            for (const int file : files)
                ::flock(file, LOCK_UN);
        }
    }

    std::vector<pid_t> pids_;
};

// A lock another process holds is named, however busy /proc/locks is with other processes' locks
// (the kernel writes it a page at a time, and a single read missed a held lock in half the lookups).
TEST(LockHolders, AHeldLockIsNamedWhileOtherProcessesTakeAndLetGoOfTheirs)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/held";
    const kvtest::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int own = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (own >= 0 && ::flock(own, LOCK_EX) == 0 && ::write(ready[1], "x", 1) == 1)
            while (true)
                ::pause();
        _exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    {
        const LockChurn churn(folder.path(), 3);
        EXPECT_EQ(churn.running(), 3u);
        int missed = 0;
        for (int lookup = 0; holds && lookup < 200; ++lookup) {
            const KvLockHolders holders = KvLockHolders::OfHeld(file.get());
            if (holders.writers() != std::vector<pid_t>{holder} || !holders.readers().empty())
                ++missed;
        }
        EXPECT_EQ(missed, 0) << "lookups of 200 that did not name the holder alone";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(holds);
}

TEST(ProcessName, SaysWhenTheProcessIsAnotherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls safe after fork() in a process with threads.
        ::prctl(PR_SET_NAME, "other", 0, 0, 0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        char ignored = 0;
        ::close(hold[1]);
        (void)::read(hold[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    const bool started = ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
    const std::string other = KvProcessName::Describe(child);
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(other, "other (pid " + std::to_string(child) + ", user nobody)");
    EXPECT_EQ(KvProcessName::Describe(::getpid()), "test_writelock (pid " + std::to_string(::getpid()) + ")")
        << "a process of this user is named without one";
}

}  // namespace
