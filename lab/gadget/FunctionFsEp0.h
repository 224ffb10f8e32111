// Endpoint 0 of a FunctionFS instance: the function's descriptors and strings written to it (one
// vendor-specific interface without endpoints, at full and high speed, taking every control
// request of the device, whatever its recipient), then the events the kernel sends (bind, enable,
// setup requests ...) read from it, and each setup request answered on it: an OUT request's data
// received (which completes its status stage), an IN request's data sent, or a stall.
#pragma once

#include "ControlRequest.h"
#include "harness/UniqueFd.h"

#include <linux/usb/functionfs.h>

#include <cstdint>
#include <string>
#include <vector>

class FunctionFsEp0 {
public:
    // Opens `folder`/ep0 and writes the descriptors and strings. std::runtime_error on failure.
    explicit FunctionFsEp0(const std::string& folder);

    int fd() const { return fd_.get(); }
    // The next event into `event`; blocks until there is one. False when what was there was a
    // setup request the host gave up (the device left the bus before it was answered).
    bool readEvent(usb_functionfs_event& event);
    static ControlRequest RequestOf(const usb_functionfs_event& event);
    // The data of the OUT request pending (none for a request without data).
    std::vector<std::uint8_t> receive(const ControlRequest& request);
    // Answers the IN request pending with `data`.
    void send(const std::vector<std::uint8_t>& data);
    // Refuses the request pending.
    void stall(const ControlRequest& request);

private:
    void writeAll(const void* data, std::size_t size, const char* what);

    kvtest::UniqueFd fd_;
};
