// Where every connection waits until its request's head has come whole: one thread of its own
// (epoll) holds them all, reading what each sends without ever waiting for one, so no client can
// hold the thread that accepts nor a worker while it sends its head slowly or never. A head is
// judged by HeadCheck as it grows; a whole one goes to `whole` with the bytes read, a refused one
// gets its refusal at once (the connection then closed, what the client still sends read and
// dropped for a moment so that the refusal reaches it). A head not whole within kHeadTime is
// refused (408); beyond kMaxWaiting connections waiting, the one that has waited longest is closed
// (one being drained first).
// So the memory of the heads is bounded: kMaxWaiting times HeadCheck::kMaxHead.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavelo {

class HeadDoor {
public:
    static constexpr size_t kMaxWaiting = 512;
    static constexpr std::chrono::seconds kHeadTime{5};
    static constexpr std::chrono::seconds kDrainTime{1};

    // `whole(fd, bytes)` takes the connection (its descriptor then its own) or returns false: it
    // is refused as busy (503).
    using Whole = std::function<bool(int fd, std::string& bytes)>;

    HeadDoor(size_t maxBody, Whole whole);
    // Closes every connection still waiting.
    ~HeadDoor();
    HeadDoor(const HeadDoor&) = delete;
    HeadDoor& operator=(const HeadDoor&) = delete;

    // A connection just accepted, now the door's. Never waits for the client.
    void take(int fd);
    // A connection answered (its sending end shut), now the door's: what its client still sends
    // is read and dropped until it closes, for kDrainTime at most, so that the answer reaches it
    // rather than a reset. Never waits for the client.
    void drain(int fd);
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::string bytes;
        Clock::time_point since;
        Clock::time_point until;
        bool draining = false;  // refused: what comes is dropped until it closes or time runs out
    };

    void run();
    void admit();
    void hold(int fd, bool draining);
    void read(int fd, Waiting& waiting);
    void refuse(int fd, Waiting& waiting, int status, const std::string& reason);
    void close(int fd);
    void expire();
    void makeRoom();

    const size_t maxBody_;
    const Whole whole_;
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: a connection taken, or the end
    std::mutex mutex_;
    std::vector<int> taken_;
    std::vector<int> answered_;  // to drain
    bool stopping_ = false;
    std::map<int, Waiting> waiting_;  // the door thread's alone
    std::thread thread_;
};

}  // namespace kavelo
