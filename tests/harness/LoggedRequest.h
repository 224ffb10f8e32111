// One request a device model received, as the request log keeps it.
#pragma once

#include "harness/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

enum class RequestKind { Ioctl, Read, Write };

// Identifies one open file description of a simulated device (one open() by the code under test).
using ClientId = std::uintptr_t;

// A block of caller memory the model looked at.
struct LoggedBlock {
    Bytes received;  // as the caller passed it in
    Bytes answered;  // as it went back to the caller (pointers inside keep the caller's values)
};

struct LoggedRequest {
    std::uint64_t sequence = 0;   // arrival order, unique within a model
    RequestKind kind = RequestKind::Ioctl;
    unsigned long code = 0;       // ioctl request code; 0 for read and write
    std::string name;             // "I2C_RDWR", "read", "write", or the code in hex
    std::string devnode;
    ClientId client = 0;
    unsigned long value = 0;      // ioctl: the argument as passed; read/write: the byte count asked for
    // ioctl: [0] the argument structure, then every nested buffer in the order the model resolved it;
    // read: [0] the bytes returned; write: [0] the bytes written.
    std::vector<LoggedBlock> blocks;
    bool completed = false;       // false while a deferred request waits for its answer
    bool injected = false;        // failed by failNext() before the model saw it
    long result = 0;
    int error = 0;                // errno of the answer, 0 on success

    // The first block's bytes, or an empty buffer when the model resolved nothing.
    const Bytes& received() const;
    const Bytes& answered() const;
};

}  // namespace kvtest
