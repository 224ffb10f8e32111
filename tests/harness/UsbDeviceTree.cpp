/*
 * Builds a USB bus in the test bed. The constructor adds root hub usb<bus> with device number 1.
 * Each add() takes the next device number from 2 upward, writes the device's sysfs attributes,
 * descriptor bytes and udev properties through Testbed::addDevice, and remembers the port's sysfs
 * path and usbfs node in devices_. remove() and replace() take the device out through umockdev,
 * while unplug() and replug() only delete its files. In every case the port's entry goes, and a
 * later add() at that port gets a new device number and node.
 */
#include "harness/UsbDeviceTree.h"

#include <filesystem>

#include "harness/DeviceSpec.h"
#include "harness/Testbed.h"

#include <cstdio>
#include <unistd.h>
#include <stdexcept>

namespace kvtest {

namespace {

constexpr unsigned kUsbDeviceMajor = 189;

// Device descriptor (18 bytes) and one configuration (9 bytes) with an interface descriptor (9
// bytes, no endpoints) of each class given, as sysfs "descriptors" holds them.
std::string Descriptors(std::uint16_t vendorId, std::uint16_t productId,
                        const std::vector<std::uint8_t>& interfaceClasses = {})
{
    // Counts the configuration descriptor and its interface descriptors. Two classes give 9 + 18 =
    // 27, which goes below as a low byte and a high byte.
    const unsigned total = 9 + 9 * static_cast<unsigned>(interfaceClasses.size());
    std::vector<unsigned char> bytes = {
        18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64,
        static_cast<unsigned char>(vendorId), static_cast<unsigned char>(vendorId >> 8),
        static_cast<unsigned char>(productId), static_cast<unsigned char>(productId >> 8),
        0x00, 0x01, 1, 2, 3, 1,
        9, 2, static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
        static_cast<unsigned char>(interfaceClasses.size()), 1, 0, 0x80, 50,
    };
    // Each interface takes its position as its number, so two classes give interfaces 0 and 1.
    for (std::size_t i = 0; i < interfaceClasses.size(); ++i) {
        const unsigned char interface[] = {9, 4, static_cast<unsigned char>(i), 0, 0, interfaceClasses[i], 1, 0, 0};
        bytes.insert(bytes.end(), interface, interface + sizeof(interface));
    }
    // Built from the byte vector and its size, so the zero bytes inside the descriptors stay in
    // the string.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Gives three digits with leading zeros, as the node names and BUSNUM/DEVNUM use them: 1 gives
// "001" and 12 gives "012". A number with more digits is printed in full, up to seven characters.
std::string Padded(int value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%03d", value);
    return text;
}

}  // namespace

// The hub always takes device number 1 and node /dev/bus/usb/BBB/001. For bus 2 its minor is (2 -
// 1) * 128 = 128.
UsbDeviceTree::UsbDeviceTree(Testbed& bed, int bus, const std::string& controller)
    : bed_(bed), bus_(bus), hubDir_("/devices/pci0000:00/" + controller + "/usb" + std::to_string(bus))
{
    DeviceSpec hub;
    hub.sysfsPath = hubDir_;
    hub.subsystem = "usb";
    hub.devnode = "/dev/bus/usb/" + Padded(bus) + "/001";
    hub.major = kUsbDeviceMajor;
    hub.minor = static_cast<unsigned>((bus - 1) * 128);
    hub.attributes = {{"busnum", std::to_string(bus) + "\n"},
                      {"devnum", "1\n"},
                      {"speed", "480\n"},
                      {"descriptors", Descriptors(0x1d6b, 0x0002)}};
    hub.properties = {{"DEVTYPE", "usb_device"}, {"BUSNUM", Padded(bus)}, {"DEVNUM", "001"}};
    bed_.addDevice(hub);
}

// Walks up the port name one dot at a time. For bus 1, "1-1.4.2" gives hubDir_/1-1/1-1.4/1-1.4.2.
// The parent ports are not looked up in devices_: only their directory names are built. A port
// that does not start with "<bus>-" throws std::invalid_argument, at every level.
std::string UsbDeviceTree::deviceDir(const std::string& port) const
{
    const std::string busPrefix = std::to_string(bus_) + "-";
    if (port.compare(0, busPrefix.size(), busPrefix) != 0)
        throw std::invalid_argument("port on another bus: " + port);
    const auto dot = port.rfind('.');
    if (dot == std::string::npos)
        return hubDir_ + "/" + port;
    return deviceDir(port.substr(0, dot)) + "/" + port;
}

std::string UsbDeviceTree::add(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                               const std::string& speed)
{
    return add(port, vendorId, productId, speed, {});
}

std::string UsbDeviceTree::add(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                               const std::string& speed, const std::vector<std::uint8_t>& interfaceClasses)
{
    // Device numbers only grow. A number freed by remove() or unplug() is never given out again,
    // so a device added again at a port gets a new node.
    const int devnum = nextDevnum_++;
    DeviceSpec device;
    device.sysfsPath = deviceDir(port);
    device.subsystem = "usb";
    device.devnode = "/dev/bus/usb/" + Padded(bus_) + "/" + Padded(devnum);
    device.major = kUsbDeviceMajor;
    // Bus 1 with devnum 3 gives minor 0 * 128 + 3 - 1 = 2 and node /dev/bus/usb/001/003.
    device.minor = static_cast<unsigned>((bus_ - 1) * 128 + devnum - 1);
    device.attributes = {{"busnum", std::to_string(bus_) + "\n"},
                         {"devnum", std::to_string(devnum) + "\n"},
                         {"speed", speed + "\n"},
                         {"descriptors", Descriptors(vendorId, productId, interfaceClasses)}};
    device.properties = {{"DEVTYPE", "usb_device"}, {"BUSNUM", Padded(bus_)}, {"DEVNUM", Padded(devnum)}};
    bed_.addDevice(device);
    // An add at a port that already has an entry overwrites it, without taking the earlier device
    // out of the test bed.
    devices_[port] = {device.sysfsPath, device.devnode};
    return device.sysfsPath;
}

std::string UsbDeviceTree::node(const std::string& port) const
{
    auto found = devices_.find(port);
    return found == devices_.end() ? std::string() : found->second.second;
}

void UsbDeviceTree::remove(const std::string& port)
{
    auto found = devices_.find(port);
    if (found == devices_.end())
        throw std::invalid_argument("no device at " + port);
    // umockdev takes the path with "/sys" in front. The node file under the test bed's root is
    // unlinked here as well, and its result is not checked.
    umockdev_testbed_remove_device(bed_.native(), ("/sys" + found->second.first).c_str());
    ::unlink((bed_.rootDir() + found->second.second).c_str());
    devices_.erase(found);
}

void UsbDeviceTree::unplug(const std::string& port)
{
    auto found = devices_.find(port);
    if (found == devices_.end())
        throw std::invalid_argument("no device at " + port);
    // Errors are collected and dropped, so files that are already gone do not throw. The test
    // bed's own record of the device is not touched.
    std::error_code ignored;
    std::filesystem::remove_all(bed_.rootDir() + "/sys" + found->second.first, ignored);
    std::filesystem::remove(bed_.rootDir() + "/sys/bus/usb/devices/" + port, ignored);
    std::filesystem::remove(bed_.rootDir() + found->second.second, ignored);
    devices_.erase(found);
}

std::string UsbDeviceTree::replug(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                                  const std::string& speed)
{
    // The old entry goes first so the port is free for add(); node() then returns the new device's
    // node.
    unplug(port);
    add(port, vendorId, productId, speed);
    return node(port);
}

std::string UsbDeviceTree::replace(const std::string& port, std::uint16_t vendorId, std::uint16_t productId,
                                   const std::string& speed)
{
    remove(port);
    add(port, vendorId, productId, speed);
    return node(port);
}

std::string UsbDeviceTree::videoPath(const std::string& port, const std::string& node) const
{
    // For port "1-1" this gives hubDir_/1-1/1-1:1.0/video4linux/video0.
    return deviceDir(port) + "/" + port + ":1.0/video4linux/" + node;
}

}  // namespace kvtest
