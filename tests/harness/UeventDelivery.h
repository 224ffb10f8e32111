// Lets a uevent the test bed announces reach every udev monitor still listening, whatever the
// others do meanwhile. umockdev delivers an event to each listener in turn, connecting to its
// socket and then sending; a program that closes its monitor between the two (a capture letting
// its last device-event listener go as a camera comes back) makes the send fail, and umockdev
// aborts the test program over it. The kernel drops an event for a netlink socket that has gone
// and goes on with the others: so does the test program's own sendmsg(), in front of the C
// library's, for a send inside a Scope (the harness opens one around each of its umockdev calls
// that announce devices) whose listener has just gone. Every other send is the C library's as is.
#pragma once

#include <functional>
#include <string>

namespace kvtest {

class UeventDelivery {
public:
    // Sends of this thread inside it are uevents to the test bed's listeners.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Called inside a Scope just before each send, with the listener's socket path (a test that
    // closes that listener at this moment: the window the fault needs). Empty: none.
    static void setBeforeSend(std::function<void(const std::string& listener)> hook);
    // Sends since the program started that found their listener gone.
    static unsigned listenersGone();
};

}  // namespace kvtest
