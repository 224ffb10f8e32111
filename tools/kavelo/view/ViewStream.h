// One connection of the viewer as cpp-httplib reads and writes it: first the bytes HeadDoor read
// already (the request's head, perhaps the start of its body), then the socket. Each read waits at
// most `readTimeout` for the client, and no read goes on past `readDeadline` (the whole body's
// time); each write waits at most `writeTimeout`. So a client that stops sending or reading, or
// sends a drop at a time, holds its worker no longer.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace kavelo {

class ViewStream : public httplib::Stream {
public:
    ViewStream(int fd, std::string read, std::chrono::milliseconds readTimeout,
               std::chrono::steady_clock::time_point readDeadline, std::chrono::milliseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    bool ready(short events, std::chrono::milliseconds timeout) const;
    // The read's wait: the read timeout, or less where the deadline comes first.
    std::chrono::milliseconds readWait() const;

    int fd_;
    std::string read_;
    size_t at_ = 0;
    std::chrono::milliseconds readTimeout_;
    std::chrono::steady_clock::time_point readDeadline_;
    std::chrono::milliseconds writeTimeout_;
};

}  // namespace kavelo
