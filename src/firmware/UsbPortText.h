// The port text of a USB device: the bus number, "-", the first port, then "." and each further
// port ("2-1.4"); empty for a device that reports no port numbers.
#pragma once

#include <string>

struct libusb_device;

std::string UsbPortText(libusb_device* device);
