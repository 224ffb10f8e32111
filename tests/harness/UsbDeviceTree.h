// USB devices in the test bed's sysfs the way libusb's Linux backend finds them: a root hub and
// devices below it (/sys/bus/usb/devices/<port>) with "descriptors", "busnum", "devnum" and
// "speed", udev properties DEVTYPE=usb_device, and usbfs nodes /dev/bus/usb/BBB/DDD.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

class UsbDeviceTree {
public:
    // Adds the root hub usb<bus> (1d6b:0002, 480 Mbit/s) below the PCI host controller `controller`.
    UsbDeviceTree(Testbed& bed, int bus = 1, const std::string& controller = "0000:00:14.0");

    // Adds a device at a port such as "1-1" or "1-1.4" (its parent port must exist); `speed` is the
    // sysfs text in Mbit/s ("1.5", "12", "480", "5000", "10000"). Returns the sysfs path without
    // the leading "/sys".
    std::string add(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                    const std::string& speed);
    // The same with one interface of each class in `interfaceClasses` in its configuration
    // (0x0E: a video interface, as a running camera has).
    std::string add(const std::string& port, std::uint16_t vendorId, std::uint16_t productId, const std::string& speed,
                    const std::vector<std::uint8_t>& interfaceClasses);
    // The usbfs node of the device at `port` ("/dev/bus/usb/001/002"); empty when there is none.
    std::string node(const std::string& port) const;
    // The device at `port` leaves (its sysfs directory and node go); detach its model first.
    void remove(const std::string& port);
    // The device at `port` leaves and another comes up there with the next device address, as
    // after a re-enumeration. Returns the new node.
    std::string replace(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                        const std::string& speed);
    // The device at `port` leaves while a program may still have its node open: its sysfs
    // directory, bus link and node file go, but the test bed keeps serving the node for the
    // descriptors already open (give its model an ENODEV fault), so a request under way never
    // waits for good, as it would once the node is removed from the test bed.
    void unplug(const std::string& port);
    // unplug(), then a device comes up at `port` with the next device address. Returns its node.
    std::string replug(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                       const std::string& speed);
    // Where a capture node of the device's interface 0 sits, as "udevadm info -q path" prints it.
    std::string videoPath(const std::string& port, const std::string& node = "video0") const;

private:
    std::string deviceDir(const std::string& port) const;

    Testbed& bed_;
    int bus_;
    int nextDevnum_ = 2;
    std::string hubDir_;
    std::map<std::string, std::pair<std::string, std::string>> devices_;  // port -> sysfs path, node
};

}  // namespace kvtest
