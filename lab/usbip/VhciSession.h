// What every device served to vhci_hcd from this process shares: SIGTERM and SIGINT taken out of
// the way (blocked at once, before any thread starts, and read from a signalfd), the USB/IP
// connection whose other end the kernel holds, and the port it took. A program makes its session
// first, its device models next, then attaches:
//
//     VhciSession session("kavelo-i2c-usbip");
//     ...                                      // the device's models
//     if (!session.attach(devid)) return 1;    // prints "attached <port>", or the reason on stderr
//     serve until session.signals() is readable or session.link() ends
//     session.end();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UsbipLink.h"
#include "VhciPort.h"

class VhciSession {
public:
    explicit VhciSession(std::string program);
    ~VhciSession();
    VhciSession(const VhciSession&) = delete;
    VhciSession& operator=(const VhciSession&) = delete;

    // Attaches the connection as device `devid` on a free high-speed port and says so on stdout
    // ("attached <port>"); false, with the reason on stderr, when it could not.
    bool attach(unsigned devid);
    UsbipLink& link() { return *link_; }
    // Readable once SIGTERM or SIGINT came.
    int signals() const { return signals_; }
    // Unplugs the device and ends the connection.
    void end();

private:
    std::string program_;
    int signals_ = -1;
    std::optional<UsbipLink> link_;
    std::optional<VhciPort> port_;
};

// Bytes as lowercase hexadecimal digits, two a byte (the journals' "data").
std::string Hex(const std::vector<std::uint8_t>& bytes);
