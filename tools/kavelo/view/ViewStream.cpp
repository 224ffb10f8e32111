/*
 * Hands cpp-httplib a connection's bytes: first those in `read` (taken off the socket already),
 * then the socket's, with a poll before each recv or send. The poll waits at most the write
 * timeout for a write. For a read it waits the shorter of the read timeout and what is left before
 * the read deadline, so no read waits past that deadline. The two address getters turn the
 * socket's peer or local address into text and a port.
 */
#include "view/ViewStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kavelo {

namespace {

// For a family other than IPv4 or IPv6 the ip comes out empty and the port stays as the caller had
// it.
void Address(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

ViewStream::ViewStream(int fd, std::string read, std::chrono::milliseconds readTimeout,
                       std::chrono::steady_clock::time_point readDeadline, std::chrono::milliseconds writeTimeout)
    : fd_(fd), read_(std::move(read)), readTimeout_(readTimeout), readDeadline_(readDeadline), writeTimeout_(writeTimeout)
{
}

std::chrono::milliseconds ViewStream::readWait() const
{
    // Past the deadline `left` is negative and becomes zero, so poll returns at once. With a 2000
    // ms timeout and the deadline 500 ms away, the wait is 500 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(readTimeout_, left));
}

bool ViewStream::ready(short events, std::chrono::milliseconds timeout) const
{
    pollfd look{fd_, events, 0};
    for (;;) {
        // An EINTR starts the wait again with the whole timeout.
        const int got = ::poll(&look, 1, static_cast<int>(timeout.count()));
        if (got < 0 && errno == EINTR)
            continue;
        // A timeout (got 0) is false, and so is a wake-up that sets none of the events asked for.
        return got > 0 && (look.revents & events) != 0;
    }
}

bool ViewStream::is_readable() const
{
    // Bytes still in the buffer make the stream readable without asking the socket.
    return at_ < read_.size() || ready(POLLIN, readWait());
}

bool ViewStream::is_writable() const
{
    return ready(POLLOUT, writeTimeout_);
}

ssize_t ViewStream::read(char* ptr, size_t size)
{
    // A read takes only from the buffer while it holds bytes, so at its end a read may give fewer
    // than `size`.
    if (at_ < read_.size()) {
        const size_t count = std::min(size, read_.size() - at_);
        std::memcpy(ptr, read_.data() + at_, count);
        at_ += count;
        return static_cast<ssize_t>(count);
    }
    for (;;) {
        if (!ready(POLLIN, readWait()))
            return -1;
        const ssize_t got = ::recv(fd_, ptr, size, 0);
        // Each retry polls again with a fresh readWait, so the deadline still bounds the whole
        // read. A recv of 0 (the peer closed) is returned as it is.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return got;
    }
}

ssize_t ViewStream::write(const char* ptr, size_t size)
{
    for (;;) {
        if (!ready(POLLOUT, writeTimeout_))
            return -1;
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. A
        // send may take fewer than `size` bytes, and that count is returned.
        const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return sent;
    }
}

void ViewStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // When the call fails, ip and port keep the values the caller gave.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        Address(address, ip, port);
}

void ViewStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        Address(address, ip, port);
}

}  // namespace kavelo
