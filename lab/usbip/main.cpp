// kavelo-uvc-usbip: the maker's USB camera (a DRO board: UVC bridge, MCU and AP1302) on the
// kernel's USB/IP host controller vhci_hcd, served from here. The bridge's extension unit, the
// MCU behind its I2C tunnel and the AP1302 behind the MCU are the device models of the simulated
// tests; uvcvideo, the USB core and udev stand between them and the SDK.
//
// Usage: kavelo-uvc-usbip [--product NAME] [--serial TEXT] [--journal FILE] [--trace FILE]
//                         [--flash FILE]
// It attaches the camera, prints "attached <port>" once the kernel took it, and serves it until
// SIGTERM or SIGINT (it unplugs the camera, as a cable pulled out) or until the kernel lets go.
// Every extension-unit request is appended to the journal as a JSON line as it is answered:
// {"selector": 6, "query": 1, "data": "90...", "error": 0}. The trace gets a line for every
// command received and answer sent. The board's MCU runs the application its flash holds (a TI
// MCU image of version 24.07.01.00 for QAPU-AR0234 at power-up) and hands the tunnel's traffic to
// its TI boot loader while the bridge's selector 12 holds it in boot-loader mode; at the end the
// whole flash (128 KiB) is written to the --flash file. Last line on stdout: a JSON report.
#include "StreamFormats.h"
#include "UvcCamera.h"
#include "UvcDescriptors.h"
#include "VhciSession.h"

#include "McuBoard.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Bus 1, device 2 on the (imagined) machine that exports the camera.
constexpr unsigned kDevid = (1u << 16) | 2u;
const std::vector<std::uint8_t> kExtensionSelectors = {1, 2, 3, 5, 6, 7, 9, 12};

struct Options {
    std::string product = "DRO Lab Camera";
    std::string serial = "LAB0001";
    std::string journal;
    std::string trace;
    std::string flash;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--product")
            options.product = value;
        else if (option == "--serial")
            options.serial = value;
        else if (option == "--journal")
            options.journal = value;
        else if (option == "--trace")
            options.trace = value;
        else if (option == "--flash")
            options.flash = value;
        else
            return false;
    }
    return true;
}

// The board behind the bridge's extension unit: the MCU at 0x48 behind the tunnel, its mode
// switched by selector 12 and its profile flag handed over by selector 7, as the firmware does.
struct Board {
    std::shared_ptr<kvtest::MakerXuModel> bridge = std::make_shared<kvtest::MakerXuModel>();
    McuBoard mcuBoard;

    Board()
    {
        bridge->plug(McuBoard::kMcuAddress, mcuBoard.mcu);
        const std::shared_ptr<kvtest::MakerMcuModel> mcu = mcuBoard.mcu;
        bridge->setOspFlagListener([mcu](std::uint8_t flag) { mcu->takeOspFlag(flag); });
        bridge->setBootLoaderListener([mcu](std::uint8_t mode) { mcu->setBootLoaderMode(mode); });
    }
};

class Server {
public:
    Server(UvcCamera& camera, UsbipLink& link, int signals, kvtest::MakerMcuModel& mcu, std::FILE* trace)
        : camera_(camera), link_(link), signals_(signals), mcu_(mcu), trace_(trace)
    {
    }

    // Until a signal (true) or the kernel's end of the connection (false).
    bool run()
    {
        for (;;) {
            pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {signals_, POLLIN, 0}};
            if (::poll(fds, 2, timeout()) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents & POLLIN)
                return true;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                auto command = link_.read();
                if (!command || !handle(*command))
                    return false;
            }
            if (!sendPayloads())
                return false;
            if (camera_.streaming() != working_) {
                working_ = camera_.streaming();
                mcu_.setWorkMode(working_);
            }
        }
    }

private:
    int timeout() const
    {
        if (pending_.empty() || !camera_.streaming())
            return -1;
        const auto wait = camera_.nextPayloadDue() - UvcCamera::Clock::now();
        return std::max<int>(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
    }

    void note(const char* what, const UsbipLink::Command& command, int status, std::size_t bytes)
    {
        if (!trace_)
            return;
        std::fprintf(trace_, "%s seq %u ep %u dir %u length %d unlink %u setup %s status %d bytes %zu\n", what,
                     command.seqnum, command.endpoint, command.direction, command.length, command.unlinkSeqnum,
                     Hex({command.setup, command.setup + 8}).c_str(), status, bytes);
        std::fflush(trace_);
    }

    bool handle(UsbipLink::Command& command)
    {
        note(command.command == UsbipLink::kCmdUnlink ? "unlink" : "submit", command, 0, command.data.size());
        if (command.command == UsbipLink::kCmdUnlink) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->seqnum == command.unlinkSeqnum) {
                    pending_.erase(it);
                    note("unlinked", command, -ECONNRESET, 0);
                    return link_.answerUnlink(command, -ECONNRESET);
                }
            }
            note("unlinked", command, 0, 0);
            return link_.answerUnlink(command, 0);  // answered before the unlink came
        }
        if (command.endpoint == 0) {
            std::vector<std::uint8_t> in;
            const int status = camera_.control(command.setup, command.data, in);
            note("answer", command, status, in.size());
            return link_.answer(command, status, in);
        }
        if (command.endpoint == (UvcDescriptors::kStreamingEndpoint & 0x0F) && command.direction == UsbipLink::kDirIn) {
            pending_.push_back(std::move(command));
            return true;
        }
        return link_.answer(command, -EPIPE);
    }

    bool sendPayloads()
    {
        while (!pending_.empty()) {
            auto payload = camera_.payload(static_cast<std::size_t>(pending_.front().length), UvcCamera::Clock::now());
            if (!payload)
                return true;
            note("answer", pending_.front(), 0, payload->size());
            if (!link_.answer(pending_.front(), 0, *payload))
                return false;
            pending_.pop_front();
        }
        return true;
    }

    UvcCamera& camera_;
    UsbipLink& link_;
    int signals_;
    kvtest::MakerMcuModel& mcu_;
    std::FILE* trace_;
    std::deque<UsbipLink::Command> pending_;
    bool working_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: kavelo-uvc-usbip [--product NAME] [--serial TEXT] [--journal FILE] [--trace FILE] "
                             "[--flash FILE]\n");
        return 2;
    }
    VhciSession session("kavelo-uvc-usbip");

    std::ofstream journal;
    if (!options.journal.empty())
        journal.open(options.journal, std::ios::app);
    Board board;
    UvcIdentity identity{0x2b03, 0x1234, 0x0100, "Kavelo lab", options.product, options.serial};
    const std::vector<StreamFormat> formats = LabStreamFormats();
    const UvcDescriptors descriptors(identity, formats, kExtensionSelectors);
    std::uint64_t requests = 0;
    UvcCamera camera(descriptors, formats, [&](const uvc_xu_control_query& query, std::vector<std::uint8_t>& data) {
        const int error = board.bridge->handle(query, data);
        ++requests;
        if (journal.is_open()) {
            journal << "{\"selector\": " << int(query.selector) << ", \"query\": " << int(query.query)
                    << ", \"data\": \"" << Hex(data) << "\", \"error\": " << error << "}\n"
                    << std::flush;
        }
        return error;
    });

    if (!session.attach(kDevid))
        return 1;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(
        options.trace.empty() ? nullptr : std::fopen(options.trace.c_str(), "a"), std::fclose);
    Server server(camera, session.link(), session.signals(), *board.mcuBoard.mcu, trace.get());
    const bool stopped = server.run();
    session.end();
    if (!options.flash.empty() && !board.mcuBoard.saveFlash(options.flash))
        std::fprintf(stderr, "kavelo-uvc-usbip: the flash could not be written to %s\n", options.flash.c_str());
    std::printf("{\"stopped\": %s, \"extension_unit_requests\": %llu, \"frames\": %llu}\n",
                stopped ? "true" : "false", static_cast<unsigned long long>(requests),
                static_cast<unsigned long long>(camera.framesSent()));
    return 0;
}
