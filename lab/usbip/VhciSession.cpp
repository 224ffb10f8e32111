/*
 * Holds what one USB/IP device served from this process needs: the constructor blocks SIGTERM and
 * SIGINT and reads them from a signalfd, attach splits a Unix socket pair between the link and a
 * high-speed VhciPort, and end detaches the port before closing the link.
 */
#include "VhciSession.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

VhciSession::VhciSession(std::string program) : program_(std::move(program))
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    // A failed signalfd leaves -1, which makes attach fail with the errno text.
    signals_ = signalfd(-1, &stopping, SFD_CLOEXEC);
}

VhciSession::~VhciSession()
{
    end();
    if (signals_ >= 0)
        ::close(signals_);
}

bool VhciSession::attach(unsigned devid)
{
    int pair[2];
    if (signals_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), std::strerror(errno));
        return false;
    }
    link_.emplace(pair[0]);
    port_.emplace(pair[1], devid, VhciPort::kHighSpeed);
    ::close(pair[1]);  // the kernel holds its own reference
    if (!port_->ok()) {
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), port_->error().c_str());
        return false;
    }
    std::printf("attached %d\n", port_->port());
    std::fflush(stdout);
    return true;
}

void VhciSession::end()
{
    if (port_)
        port_->detach();
    if (link_)
        link_->close();
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        // High nibble first: 0x3A gives "3a"; an empty vector gives an empty string.
        text += digits[byte & 15];
    }
    return text;
}
