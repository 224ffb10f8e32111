// The frames whose dma-buf descriptors a caller holds. A duplicated descriptor shares the driver's
// buffer: were the sample let go, the buffer would go back to the driver and be filled with a
// later frame while the caller still reads it. So each handed-out descriptor keeps its sample
// until the caller releases the descriptor, closes it itself (noticed at the next hand-out: the
// number no longer names the same file), or the stream ends. At most `limit` at a time.
#pragma once

#include <gst/gst.h>

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "io/GstPtr.h"

class HeldImageFds {
public:
    explicit HeldImageFds(size_t limit) : m_limit(limit) {}
    HeldImageFds(const HeldImageFds&) = delete;
    HeldImageFds& operator=(const HeldImageFds&) = delete;

    // Forgets the descriptors the caller closed; then whether one more may be held.
    bool MakeRoom();
    // Keeps a reference to `sample` for the caller's descriptor `fd` (a duplicate of the sample's
    // dma-buf). False, nothing held, when `limit` are held already or `fd` cannot be examined.
    bool Hold(int fd, GstSample* sample);
    // The caller hands `fd` back: its sample, if one is held for it, leaves the table and is
    // returned (the caller closes the descriptor before letting the sample go).
    kvgst::SamplePtr Take(int fd);
    // The stream ended: nothing is held any more.
    void Clear();
    size_t limit() const { return m_limit; }

private:
    struct Held {
        int fd;
        dev_t device;  // the file the descriptor named when it was handed out
        ino_t inode;
        kvgst::SamplePtr sample;
    };
    // Whether `held.fd` still names the file it was handed out for.
    static bool StillOpen(const Held& held);

    const size_t m_limit;
    std::mutex m_mutex;
    std::vector<Held> m_held;  // under m_mutex
};
