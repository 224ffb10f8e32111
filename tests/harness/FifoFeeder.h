// A writer on a FIFO that is there before the reader comes, as a program feeding a named pipe is:
// a thread of the test opens the FIFO for writing and waits in that open, and the constructor
// returns only once it waits there, so a reader's open finds a writer whatever the order of the
// threads, and a forked child inherits no descriptor of it. The thread then feeds `bytes`, then,
// when `endless`, filler until the reader goes (the caller ignores SIGPIPE), and closes. It makes
// its system calls itself, past the preload's wrappers, which wait while a reader's open of the
// FIFO waits for this writer. Every wait is bounded: the constructor waits at most `limit`, and
// when no reader came, join() lets the thread go by opening the FIFO for reading itself.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kvtest {

class FifoFeeder {
public:
    FifoFeeder(const std::string& path, std::string bytes, bool endless,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    // The thread waits in its open for a reader (false: it never got there within the limit).
    bool waiting() const { return waiting_; }
    // Waits until the writer has gone; what it wrote.
    std::size_t join();

private:
    void feed(const std::string& path, const std::string& bytes, bool endless);
    bool waitUntilInOpen(std::chrono::milliseconds limit) const;

    std::string path_;
    std::atomic<long> tid_{0};
    std::atomic<bool> opened_{false};
    std::atomic<std::size_t> written_{0};
    bool waiting_ = false;
    std::thread thread_;
};

}  // namespace kvtest
