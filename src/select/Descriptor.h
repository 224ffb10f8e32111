// A file descriptor the program opened, closed when it goes out of scope.
#pragma once

namespace kavelo {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Closes now; false when the close reports a failure (errno set).
    bool close();

private:
    int fd_;
};

}  // namespace kavelo
