// A device on a port of vhci_hcd, the kernel's USB/IP host controller: the kernel takes one end of
// a connected stream socket and enumerates the device behind it at the speed given; the port is
// freed again (the device unplugged) when the object goes, unless the kernel freed it first.
#pragma once

#include <string>

class VhciPort {
public:
    static constexpr const char* kController = "/sys/devices/platform/vhci_hcd.0";
    // USB_SPEED_HIGH of the kernel's enum usb_device_speed.
    static constexpr int kHighSpeed = 3;

    // Attaches the socket `fd` (the kernel takes its own reference) as device `devid` on the first
    // free high-speed port; ok() says whether it worked, error() why not.
    VhciPort(int fd, unsigned devid, int speed);
    ~VhciPort();
    VhciPort(const VhciPort&) = delete;
    VhciPort& operator=(const VhciPort&) = delete;

    bool ok() const { return port_ >= 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // Unplugs the device (writes the port to the controller's detach file) once.
    void detach();

private:
    int freePort();

    int port_ = -1;
    std::string error_;
};
