// What `capture --reconnect` knows a camera again by once it went: its serial number; or, for a
// camera without one that is not on USB (a MIPI CSI-2 or platform camera, part of the machine), its
// product name, when no other such camera has it. Its driver unbound and bound again, or reloaded,
// may give it another node (the kernel keeps the old one while a program holds it open). A USB
// camera without a serial number cannot be known again: another of its kind may be plugged in its
// place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KaveloSDK.h"
#include "CameraCatalog.h"

namespace kavelo {

class CameraIdentity {
public:
    // `listed`: the cameras present. Throws CommandError (kExitUsage) for a USB camera without a
    // serial number, and for one without that shares its name with another of `listed`.
    static CameraIdentity Of(const CameraEntry& entry, const std::vector<CameraEntry>& listed);

    // Whether the device of an event, or a camera the library lists, is this camera.
    bool matches(const KvDeviceRecord& device) const;
    bool matches(const CameraEntry& entry) const;
    // "of serial SN0001", "named vivid": as the messages name it.
    std::string describe() const;

private:
    CameraIdentity(std::string serial, std::string name) : serial_(std::move(serial)), name_(std::move(name)) {}

    std::string serial_;  // empty: known by its name
    std::string name_;    // the product name of a camera without a serial number
};

}  // namespace kavelo
