// What a member of the lock folder's group plants under a lock's name: root's writer never follows
// a link there (a missing target is not made, an existing one keeps its mode and group), never
// waits on a FIFO, and never takes over a file others could open. Each row runs in a child with a
// mount namespace of its own, whose /run is a scratch folder holding a group-writable lock folder
// (as `d /run/kavelo 2775 root <group>` makes it), so the machine's /run/kavelo is left alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "LockBed.h"
#include "firmware/KvWriteLock.h"
#include "harness/ForkedCall.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kMember = 65534;
// A group no account names: the member gets it as its one supplementary group.
constexpr gid_t kLockGroup = 64971;

// What root's take left behind.
struct Seen {
    bool taken = false;
    bool targetExists = false;
    unsigned targetMode = 0;
    gid_t targetGroup = 0;
    std::string targetText;
};

class PlantedLockFiles : public locktest::LockBed {
protected:
    void SetUp() override
    {
        locktest::LockBed::SetUp();
        if (IsSkipped())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting as another user needs root";
        std::string pattern = ::testing::TempDir() + "planted-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        ASSERT_TRUE(fs::create_directories(scratch + "/run/kavelo"));
        ASSERT_EQ(::chown((scratch + "/run/kavelo").c_str(), 0, kLockGroup), 0);
        ASSERT_EQ(::chmod((scratch + "/run/kavelo").c_str(), 02775), 0);
        ASSERT_TRUE(fs::create_directory(scratch + "/private"));
        ASSERT_EQ(::chmod((scratch + "/private").c_str(), 0700), 0);
        camera.interfaceType = INTERFACE_USB;
        camera.productType = KVCAM_PRODUCT_TYPE_QAPU;
        camera.videoNode = "/dev/video0";
        name = KvWriteLock::FileName(KvWriteLock::CameraDirectories(camera), "usb-camera");
        ASSERT_FALSE(name.empty());
    }
    void TearDown() override
    {
        if (!scratch.empty())
            fs::remove_all(scratch);
        locktest::LockBed::TearDown();
    }

    // In a child: /run made the scratch one, `plant` run as the group member at the lock's path,
    // then root's take of the camera's write lock; what it left at `target` is read back.
    Seen TakeAfter(const std::function<int(const std::string& path)>& plant, const std::string& target)
    {
        const std::string report = scratch + "/seen";
        const int ended = kvtest::RunInChild(
            [&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount((scratch + "/run").c_str(), "/run", nullptr, MS_BIND, nullptr) != 0)
                    return 2;
                const std::string path = std::string("/run/kavelo/") + name;
                if (AsMember([&] { return plant(path); }) != 0)
                    return 3;
                KvWriteLockRefusal refusal;
                auto writer = KvWriteLock::ForCamera(camera, "test", refusal);
                Seen seen;
                seen.taken = writer != nullptr;
                writer.reset();
                struct stat status {};
                seen.targetExists = ::lstat(target.c_str(), &status) == 0;
                std::stringstream read;
                if (seen.targetExists && S_ISREG(status.st_mode))
                    read << std::ifstream(target).rdbuf();
                std::ofstream(report) << seen.taken << ' ' << seen.targetExists << ' ' << (status.st_mode & 07777)
                                      << ' ' << status.st_gid << '\n'
                                      << read.str();
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(ended, 0) << "the child could not set up, or root's take did not return";
        Seen seen;
        std::ifstream in(report);
        in >> seen.taken >> seen.targetExists >> seen.targetMode >> seen.targetGroup;
        in.ignore(1);
        std::getline(in, seen.targetText, '\0');
        return seen;
    }

    // `body` in a child that is the member: user "nobody", with the lock folder's group.
    static int AsMember(const std::function<int()>& body)
    {
        return kvtest::RunInChild(
            [&] {
                const gid_t groups[] = {kLockGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kMember) != 0 || ::setuid(kMember) != 0)
                    return 1;
                return body();
            },
            std::chrono::seconds(10));
    }

    std::string scratch;
    cameraInfo camera;
    std::string name;
};

TEST_F(PlantedLockFiles, RootsWriterNeitherFollowsNorWaitsOnWhatAMemberPlanted)
{
    const std::string secret = scratch + "/private/secret";
    const std::string missing = scratch + "/private/made";
    const std::string fifo = scratch + "/fifo";
    const struct {
        const char* name;
        std::function<int(const std::string& path)> plant;
        std::string target;
        bool taken;
        bool targetExists;
        unsigned targetMode;
    } cases[] = {
        {"a link to a file root does not have",
         [&](const std::string& path) { return ::symlink(missing.c_str(), path.c_str()); }, missing, false, false, 0},
        {"a link to root's own file",
         [&](const std::string& path) { return ::symlink(secret.c_str(), path.c_str()); }, secret, false, true, 0644},
        {"a link to a FIFO without a reader",
         [&](const std::string& path) { return ::symlink(fifo.c_str(), path.c_str()); }, fifo, false, true, 0666},
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0660); }, "", false, false, 0},
        {"the member's file any user may read",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             return fd < 0 || ::fchmod(fd, 0644) != 0 ? -1 : ::close(fd);
         },
         "", false, false, 0},
        {"the member's lock file, the group's alone",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             return fd < 0 || ::fchmod(fd, 0660) != 0 ? -1 : ::close(fd);
         },
         "", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(secret) << "root's own"; }
        ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);

        const Seen seen = TakeAfter(c.plant, c.target.empty() ? "/nonexistent" : c.target);

        EXPECT_EQ(seen.taken, c.taken);
        EXPECT_EQ(seen.targetExists, c.targetExists);
        if (c.targetExists) {
            EXPECT_EQ(seen.targetMode, c.targetMode);
            EXPECT_EQ(seen.targetGroup, 0u) << "the lock folder's group got the target";
        }
        if (c.target == secret) {
            EXPECT_EQ(seen.targetText, "root's own");
        }
        fs::remove(scratch + "/run/kavelo/" + name);
        fs::remove(missing);
        fs::remove(fifo);
        fs::remove(scratch + "/seen");
    }
}

}  // namespace
