// Takes one write lock the way another program would and keeps it until its standard input
// closes (or it is killed). Prints "locked" or "refused <holder>" on a line of its own.
//   lockholder usb-camera /dev/videoN
//   lockholder i2c-board BUS
//   lockholder bridges fx3|fx20
//   lockholder use-camera /dev/videoN    (a program using a USB camera of the maker: opens it)
//   lockholder use-mipi-camera BUS        (the same for the MIPI board on that bus)
//   lockholder open-node PATH             (a program that does not use the library: opens the node)
//   lockholder bridges-as-user UID   (as that user: the FX3 bridges' write lock; a lock this user
//                                     cannot have prints "refused problem: <why>")
//   lockholder everything UID   (as that user: every flock and fcntl lock it can take on every
//                                file and folder it can open under /sys, /dev, /run, /var/lock
//                                and /tmp; prints "holding N")
// A third argument renames the process (its /proc/<pid>/comm) before it takes the lock.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KvFirmwareApi.h"
#include "camera/KvGenericCamera.h"
#include "firmware/KvWriteLock.h"
#include "base/UniqueFd.h"

namespace {

// Every lock one descriptor can carry: a flock, exclusive or else shared, and a whole-file fcntl
// lock of the kind its access allows. The descriptor is kept open, so the locks stay.
bool LockEverything(int fd, bool writable)
{
    bool any = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    struct flock range {};
    range.l_type = writable ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    any = ::fcntl(fd, F_SETLK, &range) == 0 || any;
    return any;
}

// Opens and locks `path` and, below a folder not reached through a link, what it holds, down to
// `depth` levels; keeps every descriptor in `held`.
void LockTree(const std::string& path, int depth, std::vector<int>& held, size_t& locks)
{
    if (held.size() > 60000)
        return;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0)
        return;
    // Device nodes (all of /dev but its folders) are left alone: on a machine they are not this user's to open (and in the test
    // bed, opening one reaches the models through a socket only their owner may use).
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ||
        S_ISSOCK(target.st_mode) || S_ISFIFO(target.st_mode))
        return;
    if (path.rfind("/dev/", 0) == 0 && !S_ISDIR(target.st_mode))
        return;
    // The test bed serves /dev/bus/usb through sockets mirrored as folders, and keeps its own
    // records in /dev/.node: the preload will not let this user open them.
    if (path == "/dev/bus" || path.rfind("/dev/.", 0) == 0)
        return;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool writable = fd >= 0;
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        held.push_back(fd);
        if (LockEverything(fd, writable))
            ++locks;
    }
    if (depth <= 0 || !S_ISDIR(link.st_mode))
        return;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    for (const std::string& name : names)
        LockTree(path == "/" ? "/" + name : path + "/" + name, depth - 1, held, locks);
}

int HoldEverything(const std::string& user)
{
    const auto uid = static_cast<uid_t>(std::atoi(user.c_str()));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::printf("cannot become user %s\n", user.c_str());
        return 1;
    }
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<int> held;
    size_t locks = 0;
    LockTree("/sys", 12, held, locks);
    LockTree("/dev", 6, held, locks);
    LockTree("/run", 3, held, locks);
    LockTree("/var/lock", 3, held, locks);
    LockTree("/tmp", 1, held, locks);
    std::printf("holding %zu\n", locks);
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

std::shared_ptr<void> Take(const std::string& kind, const std::string& what, std::string& holder)
{
    if (kind == "usb-camera") {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.videoNode = what;
        KvWriteLockRefusal refusal;
        auto lock = KvWriteLock::ForCamera(info, "lockholder", refusal);
        holder = refusal.holder;
        return lock;
    }
    if (kind == "use-camera" || kind == "use-mipi-camera") {
        cameraInfo info;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "DRO-AR0821";
        if (kind == "use-camera") {
            info.interfaceType = INTERFACE_USB;
            info.videoNode = what;
        } else {
            info.interfaceType = INTERFACE_MIPI_CSI2;
            info.i2cBus = std::atoi(what.c_str());
            info.i2cNode = "/dev/i2c-" + what;
        }
        auto camera = std::make_shared<KvGenericCamera>(info);
        if (camera->Open() != 0) {
            holder = "by the library";
            return nullptr;
        }
        return camera;
    }
    if (kind == "open-node") {
        auto fd = std::make_shared<UniqueFd>(::open(what.c_str(), O_RDWR | O_CLOEXEC));
        if (!*fd) {
            holder = "by open()";
            return nullptr;
        }
        return fd;
    }
    if (kind == "i2c-board")
        return KvLockI2CBoardForWrite(static_cast<uint8_t>(std::atoi(what.c_str())), "", holder);
    if (kind == "bridges")
        return KvLockBridgesForWrite(what == "fx20" ? KvBridgeKind::FX20 : KvBridgeKind::FX3, holder);
    if (kind == "bridges-as-user") {
        const auto uid = static_cast<uid_t>(std::atoi(what.c_str()));
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            holder = "cannot become user " + what;
            return nullptr;
        }
        KvWriteLockRefusal refusal;
        auto lock = KvLockBridgesForWrite(KvBridgeKind::FX3, refusal);
        holder = refusal.problem.empty() ? refusal.holder : "problem: " + refusal.problem;
        return lock;
    }
    holder = "bad arguments";
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: lockholder usb-camera|i2c-board|bridges|use-camera|use-mipi-camera|open-node|everything WHAT [NAME]\n");
        return 2;
    }
    if (std::string(argv[1]) == "everything")
        return HoldEverything(argv[2]);
    if (argc == 4)
        ::prctl(PR_SET_NAME, argv[3], 0, 0, 0);
    std::string holder;
    const auto lock = Take(argv[1], argv[2], holder);
    if (lock)
        std::printf("locked\n");
    else
        std::printf("refused %s\n", holder.c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return lock ? 0 : 1;
}
