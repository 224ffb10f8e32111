/*
 * Both operations read or change `open_` only while holding `mutex_`, so a hand-back can never
 * fall between KvClose and the flag's change.
 */
#include "FrameDescriptors.h"

#include <unistd.h>

namespace kavelo {

void FrameDescriptors::handBack(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_)
        KvReleaseImageFd(camera_, fd);  // closes it, whatever it answers
    else
        ::close(fd);
}

void FrameDescriptors::closeCamera()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call returns here, so KvClose runs only once.
    if (!open_)
        return;
    KvClose(camera_);
    open_ = false;
}

}  // namespace kavelo
