// The sysfs folder of a device node, as udev knows it, found in the process through libudev.
#pragma once

#include <string>

// The device path below /sys of the character device behind `node` ("/dev/video0" gives
// "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/video4linux/video0"), as `udevadm info -q
// path -n <node>` prints it; empty (nothing logged) when the node is missing, not a character
// device, or unknown to sysfs. The node is only looked at (stat), never opened.
std::string UdevDevicePath(const std::string& node);
