/*
 * Takes a logind inhibitor lock over the system bus and keeps it for the life of a SleepInhibitor.
 * Inhibit opens the bus, calls the Manager's Inhibit with a bounded timeout, reads the descriptor
 * out of the reply and duplicates it. The duplicate is needed because the reply's copy goes with
 * the reply when Inhibit returns. The constructor keeps the duplicate, or warns once and leaves
 * fd_ at -1.
 */
#include "firmware/SleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "output/Output.h"

namespace kavelo {

namespace {

// logind answers in milliseconds; a bus that hangs delays the write by this much at most.
constexpr uint64_t kCallMicroseconds = 3'000'000;

struct BusClose {
    // unique_ptr calls no deleter on null, so a bus that never opened is never closed.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// sd_bus_error freed when it goes.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }
    // The bus's own words, else those of `code` (a negative errno).
    std::string text(int code) const
    {
        if (sd_bus_error_is_set(&error_) && error_.message != nullptr)
            return error_.message;
        // sd-bus codes are negative errno values, so -code is what strerror takes.
        return std::strerror(-code);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The lock's descriptor (a duplicate, the reply owns its own), or -1 with `problem` set.
int Inhibit(const std::string& why, std::string& problem)
{
    sd_bus* rawBus = nullptr;
    int code = sd_bus_open_system(&rawBus);
    const std::unique_ptr<sd_bus, BusClose> bus(rawBus);
    if (code < 0) {
        problem = std::string("the system bus cannot be reached (") + std::strerror(-code) + ")";
        return -1;
    }
    sd_bus_set_method_call_timeout(bus.get(), kCallMicroseconds);
    BusError error;
    sd_bus_message* rawReply = nullptr;
    // The four strings are what, who, why and mode; "block" holds sleep and shutdown off rather
    // than delaying them.
    code = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "Inhibit", error.get(), &rawReply, "ssss",
                              "sleep:shutdown", "kavelo", why.c_str(), "block");
    // Owned before the check, so the reply is unreferenced on every path; on a failed call it
    // stays null.
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
    if (code < 0) {
        problem = "logind does not lend its lock (" + error.text(code) + ")";
        return -1;
    }
    int received = -1;
    // "h" reads a descriptor that still belongs to the reply and closes with it at return.
    code = sd_bus_message_read(reply.get(), "h", &received);
    if (code < 0) {
        problem = std::string("logind's answer holds no lock (") + std::strerror(-code) + ")";
        return -1;
    }
    // Numbers from 3 up keep the lock off standard input, output and error. Close-on-exec keeps
    // programs started later from holding it after this one lets go.
    const int fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        problem = std::string("the lock cannot be kept (") + std::strerror(errno) + ")";
    return fd;
}

}  // namespace

SleepInhibitor::SleepInhibitor(const std::string& why)
{
    std::string problem;
    fd_ = Inhibit(why, problem);
    if (fd_ < 0)
        Output::Error("warning: sleep and shutdown are not held off during the write: " + problem);
}

SleepInhibitor::~SleepInhibitor()
{
    // The reply's copy is already gone, so closing this one lets logind drop the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace kavelo
