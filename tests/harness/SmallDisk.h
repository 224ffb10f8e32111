// A disk that fills: a tmpfs of a few megabytes mounted on a folder of the test, in a mount
// namespace of the test process's own (each test case runs in a process of its own), so that the
// machine's mounts never see it; the programs the test starts afterwards share it. Needs root (the
// tests run as root); ready() says whether the mount was made. The destructor unmounts it.
#pragma once

#include <cstddef>
#include <string>

namespace kvtest {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on `folder` (made when missing).
    SmallDisk(const std::string& folder, size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return mounted_; }
    // Why it is not ready.
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace kvtest
