// Whether poll() reports a simulated node readable (POLLIN), for models of devices that callers
// poll before reading or dequeuing (V4L2 capture, media events).
//
// umockdev puts a pseudo-terminal behind every character node; the caller's descriptor is its
// slave side. A byte written to the master makes the node readable; flushing the slave's input
// makes it unreadable again. The caller's read() never drains that byte, because reads go to the
// model. POLLOUT is always reported.
//
// Obtained from Testbed::pollSignal(); usable from any thread; inert once the test bed is gone.
#pragma once

#include "harness/UniqueFd.h"

#include <mutex>

namespace kvtest {

class PollSignal {
public:
    PollSignal(int master, UniqueFd slave);

    void setReadable(bool readable);
    bool readable() const;

    // Test bed side: the pseudo-terminal is going away.
    void disarm();

private:
    mutable std::mutex mutex_;
    int master_;  // owned by umockdev
    UniqueFd slave_;
    bool readable_ = false;
};

}  // namespace kvtest
