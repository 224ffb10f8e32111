/*
 * Decides what a camera is known again by once it went, and tests event devices and listed cameras
 * against it: a serial number when it has one, otherwise its product name. The name is refused for
 * a USB camera, and for a name that another camera without a serial number (not on USB) on another
 * node also has. Both matches overloads apply the same rule, so an event and a listing agree on
 * which camera is this one.
 */
#include "capture/CameraIdentity.h"

#include "common/CommandError.h"
#include "PrintableText.h"

namespace kavelo {

namespace {

// A camera known by its name: no serial number, not on USB.
bool Nameless(const std::string& serial, KV_CAMERA_INTERFACE_TYPE interfaceType)
{
    return serial.empty() && interfaceType != INTERFACE_USB;
}

std::string SerialOf(const CameraEntry& entry)
{
    return entry.serialNumber.value_or(std::string());
}

}  // namespace

CameraIdentity CameraIdentity::Of(const CameraEntry& entry, const std::vector<CameraEntry>& listed)
{
    // A serial number wins on any interface, so the name checks below only concern cameras without
    // one.
    if (!SerialOf(entry).empty())
        return CameraIdentity(SerialOf(entry), std::string());
    if (entry.interfaceType == INTERFACE_USB)
        throw CommandError(kExitUsage, "--reconnect knows a USB camera again by its serial number, and camera " +
                                           CameraCatalog::Describe(entry) + " has none");
    for (const CameraEntry& other : listed) {
        // The differing node keeps the entry itself, present in `listed`, from counting as a
        // rival.
        if (other.deviceNode != entry.deviceNode && Nameless(SerialOf(other), other.interfaceType) &&
            other.name == entry.name)
            throw CommandError(kExitUsage, "--reconnect knows a camera without a serial number again by its name, "
                                           "and camera " + CameraCatalog::Describe(entry) + " shares it with camera " +
                                               CameraCatalog::Describe(other));
    }
    return CameraIdentity(std::string(), entry.name);
}

bool CameraIdentity::matches(const KvDeviceRecord& device) const
{
    if (device.kind != KvDeviceKind::Camera)
        return false;
    if (!serial_.empty())
        return device.serial == serial_;
    // A device with a serial, or on USB, never matches by name, even with the same product name.
    return Nameless(device.serial, device.interfaceType) && device.productName == name_;
}

bool CameraIdentity::matches(const CameraEntry& entry) const
{
    if (!serial_.empty())
        return SerialOf(entry) == serial_;
    return Nameless(SerialOf(entry), entry.interfaceType) && entry.name == name_;
}

std::string CameraIdentity::describe() const
{
    return serial_.empty() ? "named " + Printable(name_) : "of serial " + Printable(serial_);
}

}  // namespace kavelo
