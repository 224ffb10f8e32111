#include "VhciPort.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// VDEV_ST_NULL in the status file's "sta" column: a port with nothing attached.
constexpr int kFreePortState = 4;

bool WriteAttribute(const std::string& path, const std::string& text, std::string& error)
{
    std::ofstream file(path);
    file << text << std::flush;
    if (!file) {
        error = "writing \"" + text + "\" to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

VhciPort::VhciPort(int fd, unsigned devid, int speed)
{
    const int port = freePort();
    if (port < 0)
        return;
    std::ostringstream request;
    request << port << ' ' << fd << ' ' << devid << ' ' << speed;
    if (WriteAttribute(std::string(kController) + "/attach", request.str(), error_))
        port_ = port;
}

VhciPort::~VhciPort()
{
    detach();
}

void VhciPort::detach()
{
    if (port_ < 0)
        return;
    std::string ignored;  // the kernel freed the port itself when the connection ended
    WriteAttribute(std::string(kController) + "/detach", std::to_string(port_), ignored);
    port_ = -1;
}

// The status file: a title line, then "hub port sta spd dev sockfd local_busid" for each port,
// the high-speed hub's ports ("hs") first.
int VhciPort::freePort()
{
    std::ifstream status(std::string(kController) + "/status");
    if (!status) {
        error_ = std::string(kController) + "/status cannot be read (is vhci-hcd loaded?)";
        return -1;
    }
    std::string line;
    std::getline(status, line);
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string hub;
        int port = -1;
        int state = -1;
        if (fields >> hub >> port >> state && hub == "hs" && state == kFreePortState)
            return port;
    }
    error_ = "vhci_hcd has no free high-speed port";
    return -1;
}
