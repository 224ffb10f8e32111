/*
 * Holds every connection on one epoll thread until its head is whole, refused, timed out or pushed
 * out. take and drain only append a descriptor to a locked list and write to an eventfd; the
 * thread then wakes, moves both lists into waiting_ (admit), reads whatever is ready, and deals
 * with deadlines (expire). A whole head leaves both epoll and waiting_ before it is handed to
 * `whole`; a refused one is answered, shut for writing and drained until its kDrainTime deadline.
 * waiting_ is touched by the door thread only, or by stop once that thread has been joined.
 */
#include "view/HeadDoor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/CommandError.h"
#include "view/HeadCheck.h"

namespace kavelo {

namespace {

// epoll_wait gives up after this long even when nothing is ready, so expire still runs at least
// four times a second on an idle door.
constexpr int kLookMs = 250;  // between two looks at the deadlines
constexpr int kReadsAtATime = 8;

}  // namespace

HeadDoor::HeadDoor(size_t maxBody, Whole whole) : maxBody_(maxBody), whole_(std::move(whole))
{
    // The eventfd lives in the epoll set, so a write to it from take, drain or stop ends the
    // thread's epoll_wait at once.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        if (epoll_ >= 0)
            ::close(epoll_);
        if (wake_ >= 0)
            ::close(wake_);
        throw CommandError(kExitFailed, "the viewer cannot watch its connections (epoll)");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { run(); });
}

HeadDoor::~HeadDoor()
{
    stop();
    ::close(epoll_);
    ::close(wake_);
}

void HeadDoor::take(int fd)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Once stopping has begun nothing is queued any more; the descriptor is closed here so it
        // is not leaked.
        if (!stopping_) {
            taken_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void HeadDoor::drain(int fd)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            answered_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void HeadDoor::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    // Only after the join are the lists and waiting_ touched from this thread; anything still
    // queued or held is closed.
    if (thread_.joinable())
        thread_.join();
    for (const int fd : taken_)
        ::close(fd);
    taken_.clear();
    for (const int fd : answered_)
        ::close(fd);
    answered_.clear();
    for (const auto& entry : waiting_)
        ::close(entry.first);
    waiting_.clear();
}

void HeadDoor::run()
{
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), kLookMs);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Stopping is checked after every wake, so stop's write to the eventfd ends the loop
            // within one turn.
            if (stopping_)
                return;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == wake_) {
                uint64_t value = 0;
                // The read resets the eventfd counter, so later writes wake epoll_wait again.
                [[maybe_unused]] const ssize_t got = ::read(wake_, &value, sizeof value);
                continue;
            }
            const auto found = waiting_.find(fd);
            if (found != waiting_.end())
                read(fd, found->second);
        }
        admit();
        expire();
    }
}

void HeadDoor::admit()
{
    std::vector<int> taken;
    std::vector<int> answered;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The lists are swapped out under the lock and worked through without it, so take and
        // drain never wait on reads or epoll calls.
        taken.swap(taken_);
        answered.swap(answered_);
    }
    for (const int fd : answered)
        hold(fd, true);
    for (const int fd : taken)
        hold(fd, false);
}

void HeadDoor::hold(int fd, bool draining)
{
    // Making room first keeps waiting_ at kMaxWaiting entries at most, counting this one.
    makeRoom();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Waiting& waiting = waiting_[fd];
    waiting.since = Clock::now();
    waiting.until = waiting.since + (draining ? kDrainTime : kHeadTime);
    waiting.draining = draining;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    // What came with the connection is read at once.
    read(fd, waiting);
}

void HeadDoor::makeRoom()
{
    if (waiting_.size() < kMaxWaiting)
        return;
    auto oldest = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (std::make_pair(!it->second.draining, it->second.since) <
            std::make_pair(!oldest->second.draining, oldest->second.since))
            oldest = it;
    close(oldest->first);
}

void HeadDoor::read(int fd, Waiting& waiting)
{
    char buffer[HeadCheck::kMaxHead + 1];
    // A few reads at a time: a client that sends without end shares the thread with the others.
    for (int round = 0; round < kReadsAtATime; ++round) {
        // Never more than one byte beyond the largest head: a longer one is refused as it is.
        const size_t room = waiting.draining ? sizeof buffer : sizeof buffer - waiting.bytes.size();
        const ssize_t got = ::recv(fd, buffer, room, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Zero is the client's orderly close; any other error ends the connection too.
        if (got <= 0) {
            close(fd);
            return;
        }
        if (waiting.draining)
            continue;
        waiting.bytes.append(buffer, static_cast<size_t>(got));
        const HeadCheck::Verdict verdict = HeadCheck::Judge(waiting.bytes, maxBody_);
        if (verdict.state == HeadCheck::State::Refused) {
            refuse(fd, waiting, verdict.status, verdict.reason);
            return;
        }
        if (verdict.state == HeadCheck::State::Whole) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
            std::string bytes = std::move(waiting.bytes);
            // The descriptor leaves epoll and waiting_ before `whole` takes it, so the door never
            // reads a connection it has handed on.
            waiting_.erase(fd);
            if (!whole_(fd, bytes)) {
                // A connection that `whole` turns down is registered again as a new entry, so its
                // 503 is drained like any other refusal.
                Waiting& again = waiting_[fd];
                again.since = Clock::now();
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
                refuse(fd, again, 503, "the viewer is busy: too many requests at once");
            }
            return;
        }
    }
}

void HeadDoor::refuse(int fd, Waiting& waiting, int status, const std::string& reason)
{
    const std::string answer = HeadCheck::Answer(status, reason);
    // The socket's buffer takes an answer this small whole; a client that reads nothing loses it.
    [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // bytes is freed and not only cleared, so a drained connection no longer holds up to kMaxHead
    // bytes.
    waiting.draining = true;
    waiting.bytes.clear();
    waiting.bytes.shrink_to_fit();
    waiting.until = Clock::now() + kDrainTime;
}

void HeadDoor::close(int fd)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    waiting_.erase(fd);
}

void HeadDoor::expire()
{
    const Clock::time_point now = Clock::now();
    // The late descriptors are collected first because close erases entries from waiting_, which
    // would break the loop over it.
    std::vector<int> late;
    for (const auto& [fd, waiting] : waiting_)
        if (now >= waiting.until)
            late.push_back(fd);
    for (const int fd : late) {
        Waiting& waiting = waiting_[fd];
        // A late draining connection is closed; a late one whose head was still coming gets 408
        // and a fresh kDrainTime deadline, so it is closed on a later pass.
        if (waiting.draining)
            close(fd);
        else
            refuse(fd, waiting, 408, "the request's head did not come whole within " +
                                         std::to_string(kHeadTime.count()) + " s");
    }
}

}  // namespace kavelo
