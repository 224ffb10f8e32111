/*
 * Controls whether the node is readable through the pseudo-terminal. A byte written to the master
 * sets it, and flushing the slave's input clears it, both under a mutex.
 */
#include "harness/PollSignal.h"

#include <termios.h>
#include <cerrno>
#include <unistd.h>

namespace kvtest {

PollSignal::PollSignal(int master, UniqueFd slave) : master_(master), slave_(std::move(slave))
{
    ::tcflush(slave_.get(), TCIFLUSH);
}

void PollSignal::setReadable(bool readable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a real change writes, so at most one byte is ever pending. After disarm() every call is
    // a no-op.
    if (master_ < 0 || readable == readable_) {
        return;
    }
    if (readable) {
        const char byte = 0;
        while (::write(master_, &byte, 1) < 0 && errno == EINTR) {
        }
    } else {
        ::tcflush(slave_.get(), TCIFLUSH);
    }
    readable_ = readable;
}

bool PollSignal::readable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readable_;
}

void PollSignal::disarm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the master descriptor is forgotten; the slave descriptor is closed through reset().
    master_ = -1;
    slave_.reset();
}

}  // namespace kvtest
