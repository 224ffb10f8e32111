// SIGINT and SIGTERM set a flag that long commands poll, so that they stop, close the camera and
// end with status 130; a second one ends the program at once. SIGPIPE is ignored: a write to a
// closed answer stream fails with EPIPE, and kavelo ends quietly.
#pragma once

namespace kavelo {

class Signals {
public:
    static void Install();
    // True once SIGINT or SIGTERM arrived.
    static bool Interrupted();
};

}  // namespace kavelo
