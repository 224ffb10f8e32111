#include "firmware/KvWriteLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/KvLogger.h"

namespace {

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

UniqueFd OpenDirectory(const std::vector<std::string>& directories, std::string& opened)
{
    for (const std::string& directory : directories) {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd) {
            opened = directory;
            return fd;
        }
    }
    return UniqueFd();
}

// The first line of /proc/<pid>/comm, the program's name. A process names itself: what is not
// printable ASCII is shown as '?', so the name cannot carry terminal controls into a log.
std::string ProgramName(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty())
        return "process";
    for (char& c : name) {
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return name;
}

// One line of /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 00:15:5678 0 EOF") when it is a
// granted lock on the file with the given device and inode: its pid, else 0. Waiters ("->") are
// skipped.
long PidOfLockLine(const std::string& line, unsigned major, unsigned minor, unsigned long long inode)
{
    std::istringstream fields(line);
    std::string id, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> id >> kind) || kind == "->")
        return 0;
    if (!(fields >> mode >> access >> pid >> file))
        return 0;
    unsigned lockMajor = 0;
    unsigned lockMinor = 0;
    unsigned long long lockInode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &lockMajor, &lockMinor, &lockInode) != 3)
        return 0;
    if (lockMajor != major || lockMinor != minor || lockInode != inode)
        return 0;
    return pid;
}

}  // namespace

KvWriteLock::~KvWriteLock()
{
    if (held)
        held->Release(key);
}

std::vector<std::string> KvWriteLock::CameraDirectories(const cameraInfo& camera)
{
    if (camera.interfaceType == INTERFACE_USB) {
        const std::string node = BaseName(camera.videoNode);
        if (node.empty() || node == "." || node == "..")
            return {};
        // All nodes of a UVC function hang below its control interface.
        const std::string video = "/sys/class/video4linux/" + node;
        return {video + "/device", video};
    }
    if (camera.i2cNode.empty())
        return {};
    return I2CBusDirectories(camera.i2cBus);
}

std::vector<std::string> KvWriteLock::BridgeDirectories(KvBridgeKind kind)
{
    if (kind == KvBridgeKind::FX3)
        return {"/sys/bus/usb/devices"};
    return {"/sys/bus/usb"};
}

std::vector<std::string> KvWriteLock::I2CBusDirectories(int bus)
{
    if (bus < 0)
        return {};
    const std::string name = "i2c-" + std::to_string(bus);
    return {"/sys/class/i2c-dev/" + name, "/sys/bus/i2c/devices/" + name};
}

std::shared_ptr<KvWriteLock> KvWriteLock::ForCamera(const cameraInfo& camera, const char* who, std::string& holder)
{
    const std::string what = camera.productName.empty() ? "the camera" : "the camera " + camera.productName;
    return Take(CameraDirectories(camera), what, who, holder);
}

std::shared_ptr<KvWriteLock> KvWriteLock::ForBridges(KvBridgeKind kind, const char* who, std::string& holder)
{
    return Take(BridgeDirectories(kind), kind == KvBridgeKind::FX3 ? "the FX3 bridges" : "the FX20 bridges", who,
                holder);
}

std::shared_ptr<KvWriteLock> KvWriteLock::ForI2CBus(int bus, const char* who, std::string& holder)
{
    return Take(I2CBusDirectories(bus), "the board on I2C bus " + std::to_string(bus), who, holder);
}

std::shared_ptr<KvWriteLock> KvWriteLock::Take(const std::vector<std::string>& directories, const std::string& what,
                                               const char* who, std::string& holder)
{
    try {
        return TakeOrThrow(directories, what, who, holder);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] Cannot lock {}: {}", who, __LINE__, what, error.what());
    }
    holder = "an unknown process";
    return nullptr;
}

std::shared_ptr<KvWriteLock> KvWriteLock::TakeOrThrow(const std::vector<std::string>& directories,
                                                      const std::string& what, const char* who, std::string& holder)
{
    holder.clear();
    std::string path;
    UniqueFd fd = OpenDirectory(directories, path);
    if (!fd)
        return std::make_shared<KvWriteLock>();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        KvLogger::error("[{}][{}] Cannot lock {}: {}", who, __LINE__, what, std::strerror(errno));
        holder = "an unknown process";
        return nullptr;
    }

    auto lock = KvHeldWriteLocks::Instance()->Acquire(fd, std::make_pair(status.st_dev, status.st_ino));
    if (lock)
        return lock;
    const int error = errno;
    if (error == EWOULDBLOCK) {
        holder = HolderOf(fd.get());
        KvLogger::error("[{}][{}] Write refused: {} is writing {}", who, __LINE__, holder, what);
    } else {
        holder = "an unknown process";
        KvLogger::error("[{}][{}] Cannot lock {} ({}): {}", who, __LINE__, what, path, std::strerror(error));
    }
    return nullptr;
}

std::string KvWriteLock::HolderOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return "another process";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        const long pid = PidOfLockLine(line, ::major(status.st_dev), ::minor(status.st_dev),
                                       static_cast<unsigned long long>(status.st_ino));
        if (pid > 0)
            return ProgramName(pid) + " (pid " + std::to_string(pid) + ")";
    }
    return "another process";
}
