// Makes a simulated device's answer visible to ThreadSanitizer as the kernel's would be. A caller
// blocked in ioctl()/read()/write() on a simulated node is woken through umockdev's socket, which
// TSan cannot see as synchronisation; so whatever a handler did before answering (a test's own
// record of the request, a model's memory) would look unsynchronised to the code that continues
// after the system call. The harness publishes each answer here (publish(), just before it hands
// the answer to umockdev), and in ThreadSanitizer builds the test program's own ioctl/read/write,
// which stand in front of the preload's, take it up when the call returns. Other builds compile
// none of this: the functions are empty inline there. The other way round, each call publishes
// what its caller did before it goes to umockdev (ask()), and the harness takes that up before a
// handler runs (takeQuestion()).
#pragma once

namespace kvtest {

class SyscallAnswer {
public:
#if defined(__SANITIZE_THREAD__)
    // Before the caller is woken: everything the answering thread did so far becomes visible to a
    // caller that returns from its system call afterwards.
    static void publish();
    // After a system call returned.
    static void takeUp();
    // Before a system call: everything the calling thread did so far becomes visible to the
    // handler that answers it (a test's record it reads, its memory).
    static void ask();
    // On the answering thread, before the handler runs.
    static void takeQuestion();
#else
    static void publish() {}
    static void takeUp() {}
    static void ask() {}
    static void takeQuestion() {}
#endif
};

}  // namespace kvtest
