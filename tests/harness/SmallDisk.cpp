/*
 * Mounts a size-limited tmpfs on the folder inside a mount namespace of the process's own, records
 * the first failure in error_, and unmounts lazily on destruction only when the mount was made.
 */
#include "harness/SmallDisk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kvtest {

SmallDisk::SmallDisk(const std::string& folder, size_t bytes) : folder_(folder)
{
    ::mkdir(folder.c_str(), 0755);
    // A namespace of this process's own, whose mounts never reach the machine's.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error_ = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("kvtest-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace kvtest
