// The dma-buf descriptors an open camera's frames are exported as, each handed back once its
// buffer goes, which may be after the element stopped. While the camera is open the library takes
// a descriptor back (and closes it); once the camera is closed the library takes none back, and
// the descriptor is closed here. One lock orders every hand-back against the camera's close, so
// that each descriptor is closed exactly once: a second close could close a descriptor another
// thread of the program has been given the same number for since.
#pragma once

#include <memory>
#include <mutex>

#include "KaveloSDK.h"

namespace kavelo {

class FrameDescriptors {
public:
    explicit FrameDescriptors(std::shared_ptr<KvCamera> camera) : camera_(std::move(camera)) {}

    // Hands `fd` back: to the library while the camera is open, else closes it.
    void handBack(int fd);
    // Closes the camera (KvClose); descriptors handed back from then on are closed here.
    void closeCamera();

private:
    std::mutex mutex_;
    std::shared_ptr<KvCamera> camera_;
    bool open_ = true;
};

}  // namespace kavelo
