// The other processes holding a flock on one lock file, as /proc/locks lists them: those that
// hold it exclusive (a writer) and those that hold it shared (users of the camera).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class KvLockHolders {
public:
    // The holders of the file with this device and inode, this process left out (/proc/locks read
    // a few times: one read can miss a lock while other processes take and let go of theirs).
    static KvLockHolders Of(dev_t device, ino_t inode);
    // The same for the file open at `fd`.
    static KvLockHolders OfDescriptor(int fd);
    // The holders of the file open at `fd`, which another process holds (a flock on it was just
    // refused): looked up again, a few times, while none is found.
    static KvLockHolders OfHeld(int fd);

    const std::vector<pid_t>& writers() const { return writers_; }
    const std::vector<pid_t>& readers() const { return readers_; }

    // "kavelo (pid 12)", "a (pid 1), b (pid 2, user nobody)"; `none` when the list is empty.
    static std::string Describe(const std::vector<pid_t>& pids, const std::string& none);

    // One line of /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 00:15:5678 0 EOF"): the pid of a
    // granted flock on the file with the given device and inode, else 0 (waiters, "->", are
    // skipped); `exclusive` tells WRITE from READ.
    static pid_t ParseLine(const std::string& line, unsigned major, unsigned minor, unsigned long long inode,
                           bool& exclusive);

private:
    std::vector<pid_t> writers_;
    std::vector<pid_t> readers_;
};
