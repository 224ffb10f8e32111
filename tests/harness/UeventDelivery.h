// Lets a uevent the test bed announces reach every udev monitor still listening, whatever the
// others do meanwhile. umockdev finds the listeners' sockets, then delivers to each in turn,
// connecting to it and sending; a program that closes its monitor (a capture letting its last
// device-event listener go as a camera comes back) after the search and before the send makes the
// send (the listener gone) or the connect (its socket's file removed meanwhile by another program
// announcing) fail, and umockdev aborts the test program over it. The kernel drops an event for a
// netlink socket that has gone and goes on with the others: so do the test program's own connect()
// and sendmsg(), in front of the C library's, for a delivery inside a Scope (the harness opens one
// around each of its umockdev calls that announce devices) whose listener has gone. Every other
// call is the C library's as is.
#pragma once

#include <functional>
#include <string>

namespace kvtest {

class UeventDelivery {
public:
    // Deliveries of this thread inside it are uevents to the test bed's listeners.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    enum class Step { kConnect, kSend };
    // Called inside a Scope just before each connect to a listener's socket and each send to it,
    // with that socket's path: a test that closes the listener at that moment (the windows the
    // fault needs). Empty: none.
    static void setBeforeStep(std::function<void(Step step, const std::string& listener)> hook);
    // Deliveries since the program started that found their listener gone.
    static unsigned listenersGone();
};

}  // namespace kvtest
