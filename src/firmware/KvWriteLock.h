// The write locks of the library: one writer at a time for a camera's flash and EEPROM and for
// each kind of USB bridge, and no other use of what is being written. Each lock is a flock on a
// lock file in /run/kavelo (firmware/KvLockFolder.h), a folder no other user may write, so only
// those who may write the devices can hold up a write; the flock goes with the process that holds
// it however that process ends. A writer holds it exclusive; a program using a camera (an open
// camera) holds it shared, so a write is refused while others use the camera and their use is
// refused while it is written. A lock file is named after what it locks, by the device and inode
// of a sysfs directory that stays while that thing is there:
//   - a USB camera: the USB interface its video nodes hang below
//     (/sys/class/video4linux/videoN/device, or the video node's own directory when it has no
//     device link);
//   - a MIPI board and the headless upgrade over I2C: the I2C bus its MCU sits on
//     (/sys/class/i2c-dev/i2c-N, or /sys/bus/i2c/devices/i2c-N);
//   - the FX3 bridges of the whole machine: /sys/bus/usb/devices; the FX20 bridges:
//     /sys/bus/usb. A camera switched to program mode leaves and comes back as another USB
//     device, and an FX3 upgrade programs every FX3 boot device attached, so these locks span
//     the machine rather than one device, and every camera on that bridge kind uses them.
// Within one process a lock already held is shared (firmware/KvHeldWriteLocks.h), so the
// library's own writes go through under a program's lock, and the writing program's own use of
// the camera too. A take that finds the lock held by another process fails at once and names that
// process ("kavelo (pid 1234)", read from /proc/locks); a process removing a lock file no one holds
// (a killed holder's, swept) holds it exclusive for that moment and is waited for, not named. A writer's take is refused too while another
// process holds one of the device nodes the write goes through open without the library
// (firmware/KvNodeUsers.h): the camera's, the I2C bus's and the board's sub-device, a bridge's
// USB node.
// When none of the directories exists there
// is nothing to lock; the take then succeeds without a lock.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvFirmwareApi.h"
#include "KvTypes.h"
#include "firmware/KvHeldWriteLocks.h"

class KvWriteLock {
public:
    // How a refused take is logged: as an error, or, when the caller is handed the refusal to
    // report itself, at info level.
    enum class Report { Error, ToCaller };

    // A holder of the lock `held` keeps on the lock file `name`; a holder of nothing without them.
    KvWriteLock() = default;
    KvWriteLock(std::shared_ptr<KvHeldWriteLocks> held, std::string name) : held(std::move(held)), name(std::move(name))
    {
    }
    ~KvWriteLock();
    KvWriteLock(const KvWriteLock&) = delete;
    KvWriteLock& operator=(const KvWriteLock&) = delete;

    // A writer's lock of a camera (its record says where it is). `who` names the calling function
    // in the log.
    static std::shared_ptr<void> ForCamera(const cameraInfo& camera, const char* who, KvWriteLockRefusal& refusal,
                                           Report report = Report::Error);
    // A writer's lock of the whole machine's bridges of one kind.
    static std::shared_ptr<void> ForBridges(KvBridgeKind kind, const char* who, KvWriteLockRefusal& refusal,
                                            Report report = Report::Error);
    // The same for a write of the one bridge whose USB node is `usbNode`: refused too while another
    // process holds that node open.
    static std::shared_ptr<void> ForBridgeAt(KvBridgeKind kind, const std::string& usbNode, const char* who,
                                             KvWriteLockRefusal& refusal, Report report = Report::Error);
    // A writer's lock of the MIPI boards on one I2C bus, reached through the bus's node and, when
    // given, the board's sensor sub-device `subdev` (its boot-loader control).
    static std::shared_ptr<void> ForI2CBus(int bus, const std::string& subdev, const char* who,
                                           KvWriteLockRefusal& refusal, Report report = Report::Error);
    // The usbfs node (/dev/bus/usb/BBB/DDD) of the USB device at the sysfs directory `device`, from
    // its busnum and devnum; empty when they cannot be read.
    static std::string UsbNodeOf(const std::string& device);

    // A user's hold of a maker camera: shared holds of the camera's lock and, for a USB camera, of
    // its bridge kind's. Null when another process writes either (`refusal` names it; nothing is
    // logged); a holder of nothing for a camera that is not the maker's. A lock file this
    // process may not open is looked at without holding it.
    static std::shared_ptr<void> ForCameraUse(const cameraInfo& camera, KvWriteLockRefusal& refusal);

    // The process writing the camera (or, for a USB camera, its bridge kind) now, from
    // /proc/locks; empty when none does. Takes nothing.
    static std::string WriterOf(const cameraInfo& camera);

    // The lock file's name for the first of `directories` that opens ("usb-camera-<dev>-<ino>",
    // followed by "-<seconds>.<nanoseconds>" of the directory's birth where the file system keeps
    // it), empty when none does.
    static std::string FileName(const std::vector<std::string>& directories, const std::string& label);

    // The directories of each lock, first choice first.
    static std::vector<std::string> CameraDirectories(const cameraInfo& camera);
    static std::vector<std::string> BridgeDirectories(KvBridgeKind kind);
    static std::vector<std::string> I2CBusDirectories(int bus);
    // The device nodes through which a program reaches the camera: a USB camera's video nodes
    // (every one below its USB interface), a MIPI camera's video, sensor sub-device and I2C nodes.
    static std::vector<std::string> CameraNodes(const cameraInfo& camera);
    // The bridge kind of a USB camera of the maker (the FX20 cameras carry the product ID 0x00E1).
    static KvBridgeKind BridgeOf(const cameraInfo& camera);

private:
    static std::shared_ptr<void> TakeForWrite(const std::string& name, const std::string& what,
                                              const std::vector<std::string>& nodes, const char* who,
                                              KvWriteLockRefusal& refusal, Report report);
    static std::shared_ptr<void> TakeForUse(const std::string& name, KvWriteLockRefusal& refusal);
    // The registry's take of `name`, whatever escapes it said in `problem`.
    static KvHeldWriteLocks::Outcome Acquire(const std::string& name, KvHeldWriteLocks::Use use);
    static std::string WriterOfFile(const std::string& name);
    static std::string CameraFileName(const cameraInfo& camera);
    static std::string BridgeFileName(KvBridgeKind kind);

    std::shared_ptr<KvHeldWriteLocks> held;
    std::string name;
};
