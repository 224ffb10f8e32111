/*
 * Mounts a FunctionFS instance on a folder fresh from mkdtemp; the destructor unmounts it, then
 * removes the folder.
 */
#include "FunctionFsMount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

FunctionFsMount::FunctionFsMount(const std::string& instance)
{
    std::string pattern = "/tmp/kavelo-ffs.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it gets a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error(std::string("cannot make a folder in /tmp: ") + std::strerror(errno));
    path_ = buffer.data();
    if (::mount(instance.c_str(), path_.c_str(), "functionfs", 0, nullptr) != 0) {
        // Saved before rmdir can overwrite errno.
        const int error = errno;
        ::rmdir(path_.c_str());
        throw std::runtime_error("cannot mount functionfs " + instance + " on " + path_ + ": " +
                                 std::strerror(error) + " (is usb_f_fs loaded?)");
    }
}

FunctionFsMount::~FunctionFsMount()
{
    // The folder is removed only once the unmount succeeded.
    if (::umount2(path_.c_str(), 0) != 0)
        std::fprintf(stderr, "kavelo-fx3-gadget: cannot unmount %s: %s\n", path_.c_str(), std::strerror(errno));
    else
        ::rmdir(path_.c_str());
}
