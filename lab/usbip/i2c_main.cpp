// kavelo-i2c-usbip: a USB I2C adapter of the kind Linux's i2c-tiny-usb drives, on the kernel's
// USB/IP host controller vhci_hcd, served from here, with the maker's board MCU (the simulated
// tests' device model, its AP1302 behind it) at 0x48 on its bus. i2c-tiny-usb makes an adapter of
// it that does plain I2C transfers, and i2c-dev its /dev/i2c-N: the library's I2C roads and the
// kernel's own tools (i2ctransfer) reach the model through the kernel's I2C core.
//
// Usage: kavelo-i2c-usbip [--serial TEXT] [--journal FILE]
// It attaches the adapter, prints "attached <port>" once the kernel took it, and serves it until
// SIGTERM or SIGINT (it unplugs the adapter) or until the kernel lets go. Every I2C message is
// appended to the journal as a JSON line as it goes on the bus: {"address": 72, "read": false,
// "start": true, "stop": false, "data": "3000", "ack": true}. Last line on stdout: a JSON report.
#include "McuBoard.h"
#include "TinyI2cAdapter.h"
#include "VhciSession.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Bus 1, device 3 on the (imagined) machine that exports the adapter.
constexpr unsigned kDevid = (1u << 16) | 3u;

// Until a signal (true) or the kernel's end of the connection (false).
bool Serve(TinyI2cAdapter& adapter, UsbipLink& link, int signals)
{
    for (;;) {
        pollfd fds[2] = {{link.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents & POLLIN)
            return true;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const auto command = link.read();
        if (!command)
            return false;
        bool sent = false;
        if (command->command == UsbipLink::kCmdUnlink) {
            sent = link.answerUnlink(*command, 0);  // every transfer is answered as it comes
        } else if (command->endpoint == 0) {
            std::vector<std::uint8_t> in;
            const int status = adapter.control(command->setup, command->data, in);
            sent = link.answer(*command, status, in);
        } else {
            sent = link.answer(*command, -EPIPE);
        }
        if (!sent)
            return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string serial = "LABI2C1";
    std::string journalPath;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--serial" && option != "--journal")) {
            std::fprintf(stderr, "usage: kavelo-i2c-usbip [--serial TEXT] [--journal FILE]\n");
            return 2;
        }
        (option == "--serial" ? serial : journalPath) = argv[i + 1];
    }
    VhciSession session("kavelo-i2c-usbip");

    std::ofstream journal;
    if (!journalPath.empty())
        journal.open(journalPath, std::ios::app);
    McuBoard board;
    std::uint64_t messages = 0;
    TinyI2cAdapter adapter(serial, [&](const TinyI2cAdapter::Message& message) {
        ++messages;
        if (journal.is_open()) {
            journal << "{\"address\": " << int(message.address) << ", \"read\": " << (message.read ? "true" : "false")
                    << ", \"start\": " << (message.start ? "true" : "false")
                    << ", \"stop\": " << (message.stop ? "true" : "false") << ", \"data\": \"" << Hex(message.data)
                    << "\", \"ack\": " << (message.acknowledged ? "true" : "false") << "}\n"
                    << std::flush;
        }
    });
    adapter.plug(McuBoard::kMcuAddress, board.mcu);

    if (!session.attach(kDevid))
        return 1;

    const bool stopped = Serve(adapter, session.link(), session.signals());
    session.end();
    std::printf("{\"stopped\": %s, \"messages\": %llu}\n", stopped ? "true" : "false",
                static_cast<unsigned long long>(messages));
    return 0;
}
