/*
 * Implements `kavelo monitor`, which prints one line for each device added or removed as the
 * library reports it. The library's event thread calls EventQueue::Heard, which formats the event,
 * queues the line under a mutex and writes a byte into a non-blocking pipe. The command's thread
 * waits in ppoll on that pipe and on the answer descriptor, then drains the queue and prints each
 * line. HeldInterrupts is constructed before the Listener, so threads started meanwhile inherit
 * the blocked SIGINT and SIGTERM, which then arrive only inside ppoll. With --count the loop ends
 * after N printed events; otherwise it runs until a signal arrives or the answer's reader goes.
 */
#include "commands/MonitorCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "KvHotplugApi.h"
#include "common/CommandError.h"
#include "Names.h"
#include "PrintableText.h"
#include "output/JsonObject.h"
#include "program/NumberText.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// The upper bound NumberText::Bound gives --count: the largest 32-bit unsigned value.
constexpr int64_t kMostEvents = 4294967295;

// Filled by CLI11 through the shared_ptr that the command's callback holds, so the targets outlive
// AddMonitorCommands.
struct MonitorOptions {
    bool list = false;
    int64_t count = 0;  // 0: until interrupted
};

std::optional<std::string> Present(const std::string& text)
{
    // An empty text becomes absent (null in JSON); any other text passes through Printable.
    return text.empty() ? std::nullopt : std::optional<std::string>(Printable(text));
}

std::string OrDash(const std::string& text)
{
    return text.empty() ? "-" : Printable(text);
}

// Any kind other than Camera is named "bridge".
std::string KindName(KvDeviceKind kind)
{
    return kind == KvDeviceKind::Camera ? "camera" : "bridge";
}

std::string EventName(KvDeviceEventKind kind)
{
    // Any kind other than Added is named "removed".
    return kind == KvDeviceEventKind::Added ? "added" : "removed";
}

// "added camera 2 DRU Simulated (SIM0000002, 1-3, /dev/video2)".
std::string EventLine(const KvDeviceEvent& event)
{
    const KvDeviceRecord& device = event.device;
    // Fields the device has not show as "-". The trailing newline lets each queued line be printed
    // as it stands.
    return EventName(event.kind) + " " + KindName(device.kind) + " " + std::to_string(device.index) + " " +
           Printable(device.productName) + " (" + OrDash(device.serial) + ", " + OrDash(device.usbLocation) + ", " +
           OrDash(device.node) + ")\n";
}

// One JSON document on one line (the keys are those docs/kavelo.md lists for kavelo monitor).
std::string EventJson(const KvDeviceEvent& event)
{
    const KvDeviceRecord& device = event.device;
    rapidjson::Document document(rapidjson::kObjectType);
    JsonObject entry(document.GetAllocator());
    // Every key is added for either kind: the camera-only values (display_name, interface,
    // product_type) are null for a bridge, and bridge_type is null for a camera.
    const bool camera = device.kind == KvDeviceKind::Camera;
    entry.add("event", EventName(event.kind))
        .add("kind", KindName(device.kind))
        .add("index", static_cast<int64_t>(device.index))
        .add("name", Printable(device.productName))
        .add("display_name", camera ? Present(device.displayName) : std::nullopt)
        .add("node", device.node)
        .add("serial_number", Present(device.serial))
        .add("usb_location", Present(device.usbLocation))
        .add("location_path", Present(device.locationPath))
        .add("interface", camera ? std::optional<std::string>(Names::Interface(device.interfaceType)) : std::nullopt)
        .add("product_type", camera ? std::optional<std::string>(Names::ProductType(device.productType)) : std::nullopt)
        .add("bridge_type", camera ? std::nullopt
                                   : std::optional<std::string>(KvGetCypressDeviceTypeName(device.bridgeType)))
        .add("vendor_id", device.vendorId != 0 ? std::optional<int64_t>(device.vendorId) : std::nullopt)
        .add("product_id", device.productId != 0 ? std::optional<int64_t>(device.productId) : std::nullopt);
    rapidjson::Value value = entry.take();
    rapidjson::StringBuffer buffer;
    // A plain Writer, not a pretty one, keeps the document on a single line, and the newline is
    // appended after it.
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The lines the library's event thread hands to the command's thread, which it wakes through a pipe.
class EventQueue {
public:
    explicit EventQueue(bool json) : json_(json)
    {
        int fds[2];
        // Both ends are close-on-exec and non-blocking. A non-blocking write keeps push from
        // stalling the library's thread on a full pipe, and a non-blocking read lets take drain
        // until read fails with EAGAIN. If pipe2 fails, nothing is opened and the constructor
        // throws.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw CommandError(kExitFailed, std::string("no pipe for the events: ") + std::strerror(errno));
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
    }
    ~EventQueue()
    {
        ::close(readEnd_);
        ::close(writeEnd_);
    }
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The C-style callback: `self` is the queue handed to KvAddDeviceEventListener. Monitor
    // declares the queue before the Listener, so the listener is removed before the queue is
    // destroyed.
    static void Heard(const KvDeviceEvent& event, void* self) { static_cast<EventQueue*>(self)->push(event); }

    // Used both for queued events and for the --list lines, so the two print alike.
    std::string format(const KvDeviceEvent& event) const { return json_ ? EventJson(event) : EventLine(event); }

    void push(const KvDeviceEvent& event)
    {
        {
            // Formatting and queuing happen on the library's thread under the lock; the wake byte
            // is written after the lock is released.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(format(event));
        }
        // The byte's value does not matter: it only makes the read end readable. The write's
        // result is ignored, because a failed write on a full pipe still leaves the reader woken.
        const char byte = 1;
        // A full pipe already wakes the reader.
        (void)!::write(writeEnd_, &byte, 1);
    }

    // The lines queued so far, oldest first.
    std::vector<std::string> take()
    {
        char drain[64];
        // The pipe is drained before the lock is taken. A push landing between the drain and the
        // lock has its line taken now, and its leftover byte only causes one later wake with
        // nothing queued, so no line is lost.
        while (::read(readEnd_, drain, sizeof drain) > 0) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied and cleared in one step under the lock, oldest first.
        std::vector<std::string> lines(lines_.begin(), lines_.end());
        lines_.clear();
        return lines;
    }

    // The read end that ppoll watches for queued lines.
    int wakeDescriptor() const { return readEnd_; }

private:
    // Fixed at construction: every line is either JSON or text.
    bool json_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

// SIGINT and SIGTERM held on this thread, and so on every thread started meanwhile (the
// library's): they come only while the command waits (ppoll), which they wake.
class HeldInterrupts {
public:
    HeldInterrupts()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        // Blocks SIGINT and SIGTERM on this thread and keeps the previous mask in before_, which
        // the destructor restores.
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldInterrupts() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    // The mask to wait with: the one from before, where they were not held.
    const sigset_t& waiting() const { return before_; }

private:
    // Passed to ppoll, which installs it only for the wait, so a held signal is delivered there
    // and wakes it.
    sigset_t before_;
};

class Listener {
public:
    explicit Listener(EventQueue& queue) : id_(KvAddDeviceEventListener(&EventQueue::Heard, &queue))
    {
        // A negative id means the library could not register the listener.
        if (id_ < 0)
            throw CommandError(kExitFailed, "cannot watch for devices (udev's monitor is not available)");
    }
    // Runs before the queue's destructor, because Monitor declares the queue first.
    ~Listener() { KvRemoveDeviceEventListener(id_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int id_;
};

// True when the reader of the answer went (a pipe whose reader closed, a hung-up terminal): the
// command then ends at once rather than at the next event's write.
bool AnswerGone(const pollfd& answer)
{
    // poll reports POLLERR and POLLHUP even when no events were asked for, which is how the answer
    // descriptor is watched.
    return (answer.revents & (POLLERR | POLLHUP)) != 0;
}

void Monitor(Context& context, const MonitorOptions& options)
{
    // In --json mode the output is switched to line-by-line answering before anything is printed.
    if (context.json())
        context.output().answerInLines();
    // The order matters: signals are blocked first, then the queue exists before the listener that
    // feeds it.
    const HeldInterrupts held;
    EventQueue queue(context.json());
    const Listener listener(queue);
    // The present devices are formatted and printed directly, not queued, and do not count toward
    // --count. Events heard meanwhile wait in the queue and print afterwards.
    if (options.list) {
        std::vector<KvDeviceRecord> present;
        KvListDevices(present);
        for (const KvDeviceRecord& device : present) {
            KvDeviceEvent event;
            event.kind = KvDeviceEventKind::Added;
            event.device = device;
            context.output().print(queue.format(event));
        }
    }
    int64_t heard = 0;
    // A count of 0 loops until a signal arrives or the answer's reader goes.
    while (options.count == 0 || heard < options.count) {
        // The answer's descriptor is watched for its reader going only (no events asked).
        pollfd watched[2] = {{queue.wakeDescriptor(), POLLIN, 0}, {context.output().answerDescriptor(), 0, 0}};
        // A null timeout waits without limit: only a queued line, a signal, or the answer's reader
        // going ends the wait.
        const int ready = ppoll(watched, 2, nullptr, &held.waiting());
        // Checked first, so a signal ends the command even when lines are still queued.
        if (Signals::Interrupted())
            return;
        // EINTR from any other signal just loops again.
        if (ready < 0 && errno != EINTR)
            throw CommandError(kExitFailed, std::string("waiting for devices failed: ") + std::strerror(errno));
        if (ready > 0 && AnswerGone(watched[1]))
            throw CommandError(kExitAnswerClosed, "");
        // take runs after every wake, and an empty result is harmless. Example: with --count 2 and
        // three lines queued, two are printed, heard reaches 2, the loop breaks, the while test
        // fails and the third line is never printed.
        for (const std::string& line : queue.take()) {
            context.output().print(line);
            if (options.count != 0 && ++heard == options.count)
                break;
        }
    }
}

// "event, kind, ...": the keys of an event's document, as EventJson writes them.
std::string EventKeys()
{
    rapidjson::Document document;
    // Parses the document of a default-constructed event, so the key names come out in EventJson's
    // order. If the parse does not yield an object, the result is an empty string.
    document.Parse(EventJson(KvDeviceEvent{}).c_str());
    std::string keys;
    if (document.IsObject())
        for (const auto& member : document.GetObject())
            keys += (keys.empty() ? "" : ", ") + std::string(member.name.GetString());
    return keys;
}

}  // namespace

void AddMonitorCommands(CLI::App& app, Context& context)
{
    // Shared with the callback, so the flag and option targets stay valid after this function
    // returns.
    auto options = std::make_shared<MonitorOptions>();
    Command* monitor = context.addCommand(
        app, "monitor", "Print each camera and bridge that arrives or leaves, as it happens",
        {"kavelo monitor", "kavelo monitor --list", "kavelo monitor --json --count 1"},
        [&context, options] { Monitor(context, *options); });
    // The help text is built at registration, when EventKeys runs once.
    monitor->details("One line per camera or bridge (FX3 and SD3 boot loaders, the FX3 flash programmer, an "
                     "FX20 in program mode) that arrives or leaves while it runs, as it happens, from udev's "
                     "monitor (nothing is polled): added camera 2 DRU Simulated (SIM0000002, 1-3, /dev/video2) "
                     "or removed ...: the event, the kind, the index (a camera's -c index, a bridge's place in "
                     "firmware bridges), the product name (a bridge's kind), then the serial number, the USB "
                     "port and the node, - for what the device has not. A removed device is described as it was "
                     "while present. With --json each line is one JSON document (keys " +
                     EventKeys() +
                     "; see docs/kavelo.md); the error document that ends a run stands on one line too. It ends with status 141 as soon as the reader of its "
                     "standard output goes, without waiting for a device event.");
    monitor->add_flag("--list", options->list, "First print the cameras and bridges present, as \"added\" "
                                               "lines.");
    // Bound limits --count to 1 through kMostEvents, so the default 0 (run until interrupted)
    // comes only from leaving the option out.
    NumberText::Bound(monitor->add_option("--count", options->count,
                                          "End with status 0 after N events (1 to 4294967295; the --list lines "
                                          "do not count). Without it, monitor runs until SIGINT or SIGTERM "
                                          "(status 130).")
                          ->type_name("N"),
                      1, kMostEvents);
}

}  // namespace kavelo
