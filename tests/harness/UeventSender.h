// udev's announcements of devices in the test bed, as a program's udev monitor ("udev" source)
// receives them (umockdev's uevent emulation). umockdev announces every device added to the test
// bed ("add", as it is added: a USB camera's device, then its interface, then its video node);
// departures are this class's: the records must exist when their event is sent (umockdev builds
// the event from them), so removals are announced before the records go.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class UeventSender {
public:
    explicit UeventSender(Testbed& bed) : bed_(bed) {}

    // One event `action` ("add", "remove", "change", "bind") for the device at `sysfsPath`
    // ("/sys/devices/..." or "/devices/...").
    void send(const std::string& sysfsPath, const std::string& action) const;
    // "remove" for each device in the reverse order (children first), then the devices leave the
    // test bed (their sysfs folders, the nodes named by their records' "N:" lines stay the
    // caller's to drop).
    void removed(const std::vector<std::string>& sysfsPaths) const;

private:
    Testbed& bed_;
};

}  // namespace kvtest
