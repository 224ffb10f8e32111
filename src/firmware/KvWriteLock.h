// The write lock of the library: one writer at a time for a camera's flash and EEPROM, and for
// each kind of USB bridge. The lock is an exclusive, non-blocking flock on a sysfs directory of
// what is written, so it goes with the process that holds it however that process ends, and no
// file is created for it that anyone could plant or replace:
//   - a USB camera: the USB interface its video nodes hang below
//     (/sys/class/video4linux/videoN/device, or the video node's own directory when it has no
//     device link);
//   - a MIPI board and the headless upgrade over I2C: the I2C bus its MCU sits on
//     (/sys/class/i2c-dev/i2c-N, or /sys/bus/i2c/devices/i2c-N);
//   - the FX3 bridges of the whole machine: /sys/bus/usb/devices; the FX20 bridges:
//     /sys/bus/usb. A camera switched to program mode leaves and comes back as another USB
//     device, and an FX3 upgrade programs every FX3 boot device attached, so these locks span
//     the machine rather than one device.
// Within one process a lock already held is shared: a second take while a holder lives returns
// that holder, so the library's own writes go through under a program's lock. A take that finds
// the lock held by another process fails at once, names that process ("kavelo (pid 1234)", read
// from /proc/locks) and logs the refusal. When none of the directories exists there is nothing
// to write to; the take then succeeds without a lock and the write fails on its own.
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
    // A holder of the lock `held` keeps on the directory `key`; a holder of nothing without them.
    KvWriteLock() = default;
    KvWriteLock(std::shared_ptr<KvHeldWriteLocks> held, const KvHeldWriteLocks::Key& key)
        : held(std::move(held)), key(key)
    {
    }
    ~KvWriteLock();
    KvWriteLock(const KvWriteLock&) = delete;
    KvWriteLock& operator=(const KvWriteLock&) = delete;

    // The lock of a camera (its record says where it is). `who` names the calling function in the
    // refusal message.
    static std::shared_ptr<KvWriteLock> ForCamera(const cameraInfo& camera, const char* who, std::string& holder);
    // The whole machine's lock of one bridge kind.
    static std::shared_ptr<KvWriteLock> ForBridges(KvBridgeKind kind, const char* who, std::string& holder);
    // The lock of the MIPI boards on one I2C bus.
    static std::shared_ptr<KvWriteLock> ForI2CBus(int bus, const char* who, std::string& holder);

    // The lock on the first of `directories` that opens; null with `holder` naming the other
    // process when that process holds it. `what` names the locked thing in the refusal message.
    static std::shared_ptr<KvWriteLock> Take(const std::vector<std::string>& directories, const std::string& what,
                                             const char* who, std::string& holder);

    // The directories of each lock, first choice first.
    static std::vector<std::string> CameraDirectories(const cameraInfo& camera);
    static std::vector<std::string> BridgeDirectories(KvBridgeKind kind);
    static std::vector<std::string> I2CBusDirectories(int bus);

    // "name (pid N)" of the process holding a flock on the file open at `fd`, from /proc/locks;
    // "another process" when it cannot be told.
    static std::string HolderOf(int fd);

private:
    static std::shared_ptr<KvWriteLock> TakeOrThrow(const std::vector<std::string>& directories, const std::string& what,
                                                    const char* who, std::string& holder);

    std::shared_ptr<KvHeldWriteLocks> held;
    KvHeldWriteLocks::Key key{};
};
