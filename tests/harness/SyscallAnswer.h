// Makes a simulated device's answer visible to ThreadSanitizer as the kernel's would be. A caller
// blocked in ioctl()/read()/write() on a simulated node is woken through umockdev's socket, which
// TSan cannot see as synchronisation; so whatever a handler did before answering (a test's own
// record of the request, a model's memory) would look unsynchronised to the code that continues
// after the system call. Each answer is published here (publishAnswer(), from CallState), and in
// ThreadSanitizer builds the test program's own ioctl/read/write, which stand in front of the
// preload's, take it up when the call returns. Other builds compile none of this.
#pragma once

namespace kvtest {

class SyscallAnswer {
public:
    // Before the caller is woken: everything the answering thread did so far becomes visible to a
    // caller that returns from its system call afterwards.
    static void publish();
    // After a system call returned.
    static void takeUp();
};

}  // namespace kvtest
