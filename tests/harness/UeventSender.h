// udev's announcements of devices in the test bed, as a program's udev monitor ("udev" source)
// receives them (umockdev's uevent emulation): devices that were added to the test bed arrive,
// devices that leave are announced and then taken out of it. The records must exist when their
// event is sent (umockdev builds the event from them), so arrivals are sent after the records are
// added, and removals before the records go.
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
    // "add" for each device, in the order given (parents first, as the kernel announces them).
    void added(const std::vector<std::string>& sysfsPaths) const;
    // "remove" for each device in the reverse order (children first), then the devices leave the
    // test bed (their sysfs folders, the nodes named by their records' "N:" lines stay the
    // caller's to drop).
    void removed(const std::vector<std::string>& sysfsPaths) const;

private:
    Testbed& bed_;
};

}  // namespace kvtest
