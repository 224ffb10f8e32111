#include "firmware/KvLockHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "firmware/KvProcessName.h"

namespace {

// A read of /proc/locks can miss a lock: the kernel writes the file a page at a time, and a lock on
// a page that changed between two (other processes taking and letting go of theirs) is skipped.
// With three processes taking and letting go of a hundred locks each in a loop, single reads
// missed a held lock in up to a quarter of the lookups on two busy cores. A lookup takes the holders of several reads, and the
// holders of a lock known to be held are looked up again while none is found.
constexpr int kReadsPerLookup = 3;
constexpr int kHeldLookups = 4;

void AddOnce(std::vector<pid_t>& pids, pid_t pid)
{
    if (std::find(pids.begin(), pids.end(), pid) == pids.end())
        pids.push_back(pid);
}

}  // namespace

KvLockHolders KvLockHolders::Of(dev_t device, ino_t inode)
{
    KvLockHolders holders;
    const pid_t self = ::getpid();
    for (int read = 0; read < kReadsPerLookup; ++read) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            bool exclusive = false;
            const pid_t pid = ParseLine(line, ::major(device), ::minor(device),
                                        static_cast<unsigned long long>(inode), exclusive);
            if (pid <= 0 || pid == self)
                continue;
            AddOnce(exclusive ? holders.writers_ : holders.readers_, pid);
        }
    }
    // A holder whose lock changed from shared to exclusive between two reads is a writer.
    for (const pid_t writer : holders.writers_)
        holders.readers_.erase(std::remove(holders.readers_.begin(), holders.readers_.end(), writer),
                               holders.readers_.end());
    return holders;
}

KvLockHolders KvLockHolders::OfDescriptor(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return KvLockHolders();
    return Of(status.st_dev, status.st_ino);
}

KvLockHolders KvLockHolders::OfHeld(int fd)
{
    KvLockHolders holders;
    for (int lookup = 0; lookup < kHeldLookups && holders.writers_.empty() && holders.readers_.empty(); ++lookup)
        holders = OfDescriptor(fd);
    return holders;
}

std::string KvLockHolders::Describe(const std::vector<pid_t>& pids, const std::string& none)
{
    if (pids.empty())
        return none;
    std::string text;
    for (const pid_t pid : pids) {
        if (!text.empty())
            text += ", ";
        text += KvProcessName::Describe(pid);
    }
    return text;
}

pid_t KvLockHolders::ParseLine(const std::string& line, unsigned major, unsigned minor, unsigned long long inode,
                               bool& exclusive)
{
    std::istringstream fields(line);
    std::string id, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> id >> kind) || kind == "->" || kind != "FLOCK")
        return 0;
    if (!(fields >> mode >> access >> pid >> file))
        return 0;
    unsigned lockMajor = 0;
    unsigned lockMinor = 0;
    unsigned long long lockInode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &lockMajor, &lockMinor, &lockInode) != 3)
        return 0;
    if (lockMajor != major || lockMinor != minor || lockInode != inode)
        return 0;
    exclusive = access == "WRITE";
    return static_cast<pid_t>(pid);
}
