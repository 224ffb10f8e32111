/*
 * Turns a camera record, a bridge kind or an I2C bus number into a lock-file name built from a
 * sysfs directory's device and inode numbers. It then takes that file through the process's
 * KvHeldWriteLocks registry: exclusively for writers (TakeForWrite) and shared for users
 * (TakeForUse). A writer's take also asks KvNodeUsers whether any process holds the relevant
 * device nodes open, and turns a granted hold into a refusal if one does. Handles come back as
 * shared_ptr<void>, and null means refused or failed, with the reason in the caller's
 * KvWriteLockRefusal.
 */
#include "firmware/KvWriteLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <exception>
#include <utility>

#include "api/KvCameraChecks.h"
#include "firmware/KvLockFolder.h"
#include "firmware/KvLockHolders.h"
#include "firmware/KvNodeUsers.h"
#include "foundation/KvLogger.h"
#include "base/UniqueFd.h"

namespace {

// BridgeOf treats every other product ID as an FX3 bridge.
constexpr uint16_t kFx20ProductId = 0x00E1;

// For example "/dev/video2" gives "video2", and a path without a slash is returned whole; a
// trailing slash gives an empty name, which CameraDirectories rejects.
std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BridgeText(KvBridgeKind kind)
{
    return kind == KvBridgeKind::FX3 ? "the FX3 bridges" : "the FX20 bridges";
}

// One handle that keeps both locks until it goes.
std::shared_ptr<void> HeldTogether(std::shared_ptr<void> first, std::shared_ptr<void> second)
{
    // The pair's destructor drops both holds together, so releasing the one returned pointer lets
    // go of both locks at once.
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(std::move(first),
                                                                                      std::move(second));
}

}  // namespace

// Only a lock built with a registry gives its hold back; the default-constructed one, returned
// when there is nothing to lock, does nothing here.
KvWriteLock::~KvWriteLock()
{
    if (held)
        held->Release(name);
}

std::vector<std::string> KvWriteLock::CameraDirectories(const cameraInfo& camera)
{
    if (camera.interfaceType == INTERFACE_USB) {
        const std::string node = BaseName(camera.videoNode);
        // Rejecting "." and ".." keeps the path inside /sys/class/video4linux; "/dev/video0"
        // yields ".../video0/device" first and ".../video0" as the fallback.
        if (node.empty() || node == "." || node == "..")
            return {};
        // All nodes of a UVC function hang below its control interface.
        const std::string video = "/sys/class/video4linux/" + node;
        return {video + "/device", video};
    }
    // A non-USB record without an I2C node gets no directory, hence an empty file name, and its
    // takes succeed without a lock.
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
    // A negative bus gives no directory, so the take succeeds without a lock.
    if (bus < 0)
        return {};
    const std::string name = "i2c-" + std::to_string(bus);
    return {"/sys/class/i2c-dev/" + name, "/sys/bus/i2c/devices/" + name};
}

KvBridgeKind KvWriteLock::BridgeOf(const cameraInfo& camera)
{
    return camera.productId == kFx20ProductId ? KvBridgeKind::FX20 : KvBridgeKind::FX3;
}

std::string KvWriteLock::FileName(const std::vector<std::string>& directories, const std::string& label)
{
    // Directories are tried in order, and the first that both opens and stats decides the name.
    for (const std::string& directory : directories) {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0)
            continue;
        // For example label "i2c-bus-3", st_dev 22 and st_ino 1234 give "i2c-bus-3-22-1234",
        // before any birth suffix.
        std::string name = label + "-" + std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" +
                           std::to_string(static_cast<unsigned long long>(status.st_ino));
        // An inode number is taken again as soon as its directory is gone (a device that leaves
        // for its boot loader), while a writer may still hold the lock named after it: where the
        // file system keeps a directory's birth time, it tells the new directory from the old.
        // (sysfs keeps none: there the number alone names it.)
        struct statx birth {};
        // AT_EMPTY_PATH with "" stats the opened directory itself; the birth time is appended only
        // when the returned mask says the file system filled it in.
        if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 && (birth.stx_mask & STATX_BTIME) != 0)
            name += "-" + std::to_string(static_cast<long long>(birth.stx_btime.tv_sec)) + "." +
                    std::to_string(static_cast<unsigned>(birth.stx_btime.tv_nsec));
        return name + ".lock";
    }
    return "";
}

std::string KvWriteLock::CameraFileName(const cameraInfo& camera)
{
    // A USB camera is named by its own interface, while MIPI boards are named by their bus, so
    // boards on one bus share a single lock file.
    if (camera.interfaceType == INTERFACE_USB)
        return FileName(CameraDirectories(camera), "usb-camera");
    if (camera.i2cNode.empty())
        return "";
    return FileName(I2CBusDirectories(camera.i2cBus), "i2c-bus-" + std::to_string(camera.i2cBus));
}

std::string KvWriteLock::BridgeFileName(KvBridgeKind kind)
{
    return FileName(BridgeDirectories(kind), kind == KvBridgeKind::FX3 ? "fx3-bridges" : "fx20-bridges");
}

std::shared_ptr<void> KvWriteLock::ForCamera(const cameraInfo& camera, const char* who, KvWriteLockRefusal& refusal,
                                             Report report)
{
    const std::string what = camera.productName.empty() ? "the camera" : "the camera " + camera.productName;
    return TakeForWrite(CameraFileName(camera), what, CameraNodes(camera), who, refusal, report);
}

std::shared_ptr<void> KvWriteLock::ForBridges(KvBridgeKind kind, const char* who, KvWriteLockRefusal& refusal,
                                              Report report)
{
    // No nodes are checked here, so open USB nodes never refuse a bridge-wide write.
    return TakeForWrite(BridgeFileName(kind), BridgeText(kind), {}, who, refusal, report);
}

std::shared_ptr<void> KvWriteLock::ForBridgeAt(KvBridgeKind kind, const std::string& usbNode, const char* who,
                                               KvWriteLockRefusal& refusal, Report report)
{
    // This uses the same lock file as ForBridges, so the two exclude each other; it only adds the
    // check on the one USB node.
    return TakeForWrite(BridgeFileName(kind), BridgeText(kind), {usbNode}, who, refusal, report);
}

std::shared_ptr<void> KvWriteLock::ForI2CBus(int bus, const std::string& subdev, const char* who,
                                             KvWriteLockRefusal& refusal, Report report)
{
    return TakeForWrite(FileName(I2CBusDirectories(bus), "i2c-bus-" + std::to_string(bus)),
                        "the board on I2C bus " + std::to_string(bus), {"/dev/i2c-" + std::to_string(bus), subdev},
                        who, refusal, report);
}

std::string KvWriteLock::UsbNodeOf(const std::string& device)
{
    if (device.empty())
        return "";
    // A port alone ("1-5") names the device below /sys/bus/usb/devices; an interface ("1-2:1.0")
    // hangs below its device.
    std::string folder = device.find('/') == std::string::npos ? "/sys/bus/usb/devices/" + device : device;
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && folder.find(':', slash) != std::string::npos)
        folder.erase(slash);
    const auto number = [&folder](const char* name) {
        std::ifstream file(folder + "/" + name);
        long value = -1;
        // Values are limited to 0–999 so they fill the three-digit fields below.
        if (!(file >> value) || value < 0 || value > 999)
            return -1L;
        return value;
    };
    const long bus = number("busnum");
    const long address = number("devnum");
    if (bus < 0 || address < 0)
        return "";
    char node[32];
    // Bus 1 with devnum 5 gives "/dev/bus/usb/001/005"; the longest result, 20 characters, fits in
    // node.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03ld/%03ld", bus, address);
    return node;
}

KvHeldWriteLocks::Outcome KvWriteLock::Acquire(const std::string& name, KvHeldWriteLocks::Use use)
{
    KvHeldWriteLocks::Outcome outcome;
    try {
        // An exception becomes an outcome with no holder and not refused, carrying the exception
        // text as the problem; callers then treat it as a lock that could not be taken.
        outcome = KvHeldWriteLocks::Instance()->Acquire(name, use);
    } catch (const std::exception& error) {
        outcome = KvHeldWriteLocks::Outcome();
        outcome.problem = error.what();
    }
    return outcome;
}

std::shared_ptr<void> KvWriteLock::TakeForWrite(const std::string& name, const std::string& what,
                                                const std::vector<std::string>& nodes, const char* who,
                                                KvWriteLockRefusal& refusal, Report report)
{
    // Resetting first keeps fields from an earlier take out of this answer.
    refusal = KvWriteLockRefusal();
    if (name.empty())
        return std::make_shared<KvWriteLock>();
    KvHeldWriteLocks::Outcome outcome = Acquire(name, KvHeldWriteLocks::Use::Write);
    // Even with the lock held, a program outside the library may have a node open. Dropping the
    // hold before refusing keeps the lock from outliving the failed take.
    if (outcome.holder) {
        // Programs that do not use the library hold no lock: whoever holds a node open is using it.
        const std::vector<KvNodeUsers::Use> uses = KvNodeUsers::Uses(nodes);
        if (uses.empty())
            return outcome.holder;
        std::vector<pid_t> users;
        for (const KvNodeUsers::Use& use : uses)
            users.push_back(use.pid);
        outcome.holder.reset();
        outcome.refused = true;
        outcome.refusal.inUse = true;
        outcome.refusal.holder = KvLockHolders::Describe(users, "another process");
        outcome.refusal.node = KvNodeUsers::NodesHeld(uses, nodes);
    }
    // No holder and no refusal means the take itself failed. This is logged as an error whatever
    // the Report value.
    if (!outcome.refused) {
        refusal.holder = "an unknown process";
        refusal.problem = outcome.problem.empty() ? "the lock could not be taken" : outcome.problem;
        KvLogger::error("[{}][{}] Cannot lock {}: {}", who, __LINE__, what, outcome.problem);
        return nullptr;
    }
    refusal = outcome.refusal;
    // For example, "X is writing the camera Y" when another writer holds the lock, or "the camera
    // Y is in use by X, holding /dev/video0 open" when a node user was found.
    const std::string text = !refusal.inUse      ? refusal.holder + " is writing " + what
                             : refusal.node.empty() ? what + " is in use by " + refusal.holder
                                                    : what + " is in use by " + refusal.holder + ", holding " +
                                                          refusal.node + " open";
    // Report chooses only the log level; the caller gets null either way.
    if (report == Report::Error)
        KvLogger::error("[{}][{}] Write refused: {}", who, __LINE__, text);
    else
        KvLogger::info("[{}][{}] Write refused: {}", who, __LINE__, text);
    return nullptr;
}

std::shared_ptr<void> KvWriteLock::ForCameraUse(const cameraInfo& camera, KvWriteLockRefusal& refusal)
{
    refusal = KvWriteLockRefusal();
    // Cameras that are not the maker's get a handle that holds nothing.
    if (!IsMakerProduct(camera.productType))
        return std::make_shared<KvWriteLock>();
    std::shared_ptr<void> own = TakeForUse(CameraFileName(camera), refusal);
    // MIPI cameras need only their own lock; USB cameras also take their bridge kind's lock, since
    // a bridge write spans the machine.
    if (!own || camera.interfaceType != INTERFACE_USB)
        return own;
    std::shared_ptr<void> bridges = TakeForUse(BridgeFileName(BridgeOf(camera)), refusal);
    // When the bridge take fails, the camera hold in own is released as own goes out of scope, and
    // refusal carries the bridge take's answer.
    if (!bridges)
        return nullptr;
    return HeldTogether(std::move(own), std::move(bridges));
}

std::shared_ptr<void> KvWriteLock::TakeForUse(const std::string& name, KvWriteLockRefusal& refusal)
{
    if (name.empty())
        return std::make_shared<KvWriteLock>();
    const KvHeldWriteLocks::Outcome outcome = Acquire(name, KvHeldWriteLocks::Use::Read);
    if (outcome.holder)
        return outcome.holder;
    // Refused means another process holds the lock exclusively.
    if (outcome.refused) {
        refusal = outcome.refusal;
        return nullptr;
    }
    // No hold to be had here (the folder is missing, or this user may not open the file): a
    // writer, who holds the file, is still seen in /proc/locks.
    refusal.holder = WriterOfFile(name);
    // A writer found in /proc/locks refuses use even though nothing was held.
    if (!refusal.holder.empty())
        return nullptr;
    KvLogger::debug("[{}][{}] Using the camera without a hold: {}", "ForCameraUse", __LINE__, outcome.problem);
    return std::make_shared<KvWriteLock>();
}

std::string KvWriteLock::WriterOfFile(const std::string& name)
{
    struct stat status {};
    const std::string path = std::string(KvLockFolder::kPath) + "/" + name;
    // lstat together with S_ISREG means only a regular file, not a symlink, is looked up.
    if (name.empty() || ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "";
    // The file is identified by device and inode, which is how /proc/locks lists locks.
    const KvLockHolders holders = KvLockHolders::Of(status.st_dev, status.st_ino);
    return KvLockHolders::Describe(holders.writers(), "");
}

std::string KvWriteLock::WriterOf(const cameraInfo& camera)
{
    if (!IsMakerProduct(camera.productType))
        return "";
    std::string writer = WriterOfFile(CameraFileName(camera));
    // The camera's own writer is reported first; the bridge lock is consulted only when there is
    // none.
    if (writer.empty() && camera.interfaceType == INTERFACE_USB)
        writer = WriterOfFile(BridgeFileName(BridgeOf(camera)));
    return writer;
}

std::vector<std::string> KvWriteLock::CameraNodes(const cameraInfo& camera)
{
    std::vector<std::string> nodes;
    // Empty names and duplicates are skipped, so each node is listed once.
    auto add = [&nodes](const std::string& node) {
        if (!node.empty() && std::find(nodes.begin(), nodes.end(), node) == nodes.end())
            nodes.push_back(node);
    };
    add(camera.videoNode);
    if (camera.interfaceType != INTERFACE_USB) {
        add(camera.subdevNode);
        add(camera.i2cNode);
        return nodes;
    }
    // The other nodes of the same USB function (the metadata node beside the capture node).
    const std::string own = FileName(CameraDirectories(camera), "");
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/sys/class/video4linux"), ::closedir);
    if (own.empty() || !folder)
        return nodes;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        // Entries not starting with "video", such as "." or "v4l-subdev0", are skipped.
        if (name.rfind("video", 0) != 0)
            continue;
        cameraInfo other;
        other.interfaceType = INTERFACE_USB;
        other.videoNode = "/dev/" + name;
        // A node without a device link is named by its own directory, so it can only match itself.
        if (FileName(CameraDirectories(other), "") == own)
            add(other.videoNode);
    }
    return nodes;
}
