/*
 * Runs the emulated FX3 on the kernel gadget stack. The constructor builds loader, configfs
 * gadget, FunctionFS mount and endpoint 0 in member order, then binds the boot-loader identity.
 * run() waits on endpoint 0 and the signal fd; answer() sends each setup request to the flash
 * programmer once one exists, to a simulated unplug, or to the boot loader. The request that makes
 * the boot loader jump triggers reenumerate().
 */
#include "Fx3Gadget.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::uint16_t kCypress = 0x04B4;
constexpr std::uint16_t kFlashProgrammer = 0x4720;

ConfigfsGadget::Identity BootLoaderIdentity()
{
    ConfigfsGadget::Identity identity;
    identity.vendor = kCypress;
    identity.product = 0x00F3;
    identity.release = 0x0100;
    identity.manufacturer = "Cypress";
    identity.product_name = "FX3 BootLoader";
    identity.serial = "0000000004BE";
    return identity;
}

const char* EventName(unsigned type)
{
    switch (type) {
    case FUNCTIONFS_BIND: return "bind";
    case FUNCTIONFS_UNBIND: return "unbind";
    case FUNCTIONFS_ENABLE: return "enable";
    case FUNCTIONFS_DISABLE: return "disable";
    case FUNCTIONFS_SETUP: return "setup";
    case FUNCTIONFS_SUSPEND: return "suspend";
    case FUNCTIONFS_RESUME: return "resume";
    default: return "unknown";
    }
}

std::string Ids(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// Members initialise in declaration order, so the gadget has made ffs.NAME before mount_ mounts
// instance NAME, and ep0_ writes its descriptors on that mount before bind().
Fx3Gadget::Fx3Gadget(const std::string& name, const std::string& udc, BootImage ramImage,
                     std::vector<std::uint8_t> eepromImage)
    : loader_(std::move(ramImage)), eepromImage_(std::move(eepromImage)), udc_(udc),
      gadget_(name, BootLoaderIdentity()), mount_(name), ep0_(mount_.path())
{
    gadget_.bind(udc_);
    std::fprintf(stderr, "kavelo-fx3-gadget: 04b4:00f3 bound to %s\n", udc_.c_str());
}

Fx3Gadget::~Fx3Gadget()
{
    // Off the bus before endpoint 0 closes and the instance is unmounted.
    try {
        // After this body ep0_, mount_ and gadget_ are destroyed in that order; gadget_'s own
        // unbind() then does nothing.
        gadget_.unbind();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavelo-fx3-gadget: %s\n", error.what());
    }
}

void Fx3Gadget::run(int signals)
{
    pollfd watched[] = {{ep0_.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        // A signal ends run() before a ready event is read; the signal is not read from the fd
        // here.
        if (watched[1].revents != 0)
            return;
        usb_functionfs_event event{};
        // A setup the host gave up (false) is dropped unanswered.
        if (watched[0].revents != 0 && ep0_.readEvent(event))
            handle(event);
    }
}

void Fx3Gadget::handle(const usb_functionfs_event& event)
{
    if (event.type != FUNCTIONFS_SETUP) {
        std::fprintf(stderr, "kavelo-fx3-gadget: %s\n", EventName(event.type));
        return;
    }
    // Comparing started() before and after makes reenumerate() run only for the request that made
    // the jump.
    const bool wasStarted = loader_.started();
    answer(FunctionFsEp0::RequestOf(event));
    if (!wasStarted && loader_.started())
        reenumerate();
}

void Fx3Gadget::answer(const ControlRequest& request)
{
    // Logged first, so a request that makes the device vanish still shows.
    std::fprintf(stderr, "kavelo-fx3-gadget: request %02x %02x %04x %04x %u\n", request.requestType,
                 request.request, request.value, request.index, request.length);
    if (programmer_)
        return answerAsProgrammer(request);
    // The request is never answered and the device stays off the bus; vanished_ only reaches the
    // report.
    if (vanishesAt(request)) {
        std::fprintf(stderr, "kavelo-fx3-gadget: pulled out after %zu bytes\n", loader_.ramBytes());
        vanished_ = true;
        gadget_.unbind();
        return;
    }
    if (!loader_.takes(request)) {
        ep0_.stall(request);
        return;
    }
    // The boot loader and the firmware take OUT requests only.
    loader_.received(request, ep0_.receive(request));
}

bool Fx3Gadget::vanishesAt(const ControlRequest& request) const
{
    // With vanishAfter(1000) and 960 bytes received, a 64-byte write gives 1024 > 1000 and
    // vanishes; the jump, with no data, never does.
    return vanishAfter_ && !loader_.started() && !request.in() && request.length > 0 &&
           loader_.ramBytes() + request.length > *vanishAfter_;
}

void Fx3Gadget::answerAsProgrammer(const ControlRequest& request)
{
    if (!programmer_->takes(request))
        ep0_.stall(request);
    else if (request.in())
        ep0_.send(programmer_->reply(request));
    else
        programmer_->received(request, ep0_.receive(request));
}

void Fx3Gadget::reenumerate()
{
    std::fprintf(stderr, "kavelo-fx3-gadget: jump to 0x%08x\n", loader_.entry());
    // Off the bus first: new IDs and product string reach the host only at the next bind.
    gadget_.unbind();
    const auto identity = loader_.startedIdentity();
    // Without a descriptor the gadget stays unbound and startedAs_ stays empty, so the report
    // shows an entry but started_as null.
    if (!identity) {
        std::fprintf(stderr, "kavelo-fx3-gadget: no device descriptor at the entry point: stays off the bus\n");
        return;
    }
    gadget_.setIds(identity->vendor, identity->product, identity->release);
    // Only 04b4:4720 gets the programmer; other firmware keeps the boot-loader product string and
    // answers through the boot loader, which now takes only the reboot request.
    if (identity->vendor == kCypress && identity->product == kFlashProgrammer) {
        programmer_.emplace(eepromImage_);
        gadget_.setProductName("FX3 Flash Programmer");
    }
    gadget_.bind(udc_);
    startedAs_ = Ids(identity->vendor, identity->product);
    std::fprintf(stderr, "kavelo-fx3-gadget: came back as %s\n", startedAs_.c_str());
}

bool Fx3Gadget::faultless() const
{
    return loader_.faults().empty() && (!programmer_ || programmer_->faults().empty());
}

std::string Fx3Gadget::report() const
{
    std::vector<std::string> all = loader_.faults();
    if (programmer_)
        all.insert(all.end(), programmer_->faults().begin(), programmer_->faults().end());
    std::string faults = "[";
    for (const std::string& fault : all)
        faults += (faults.size() > 1 ? ", " : "") + Quoted(fault);
    faults += "]";
    // Without a programmer the EEPROM keys are still there, as null.
    std::string eeprom = ", \"eeprom_bytes\": null, \"eeprom_reads\": null, \"eeprom_holds_image\": null";
    if (programmer_)
        eeprom = ", \"eeprom_bytes\": " + std::to_string(programmer_->eepromBytesWritten()) +
                 ", \"eeprom_reads\": " + std::to_string(programmer_->eepromReads()) +
                 ", \"eeprom_holds_image\": " + (programmer_->holdsImage() ? "true" : "false");
    char entry[16];
    // Decimal, as JSON numbers are: 0x40000000 becomes 1073741824.
    std::snprintf(entry, sizeof entry, "%u", loader_.entry());
    // reboots adds the programmer's count to the loader's; entry is null until the jump.
    return std::string("{\"ram_writes\": ") + std::to_string(loader_.ramWrites()) +
           ", \"ram_bytes\": " + std::to_string(loader_.ramBytes()) +
           ", \"image_bytes\": " + std::to_string(loader_.imageBytes()) +
           ", \"entry\": " + (loader_.started() ? entry : "null") +
           ", \"started_as\": " + (startedAs_.empty() ? "null" : Quoted(startedAs_)) +
           ", \"vanished\": " + (vanished_ ? "true" : "false") + ", \"stalls\": " + std::to_string(loader_.stalls()) +
           ", \"reboots\": " + std::to_string(loader_.reboots() + (programmer_ ? programmer_->reboots() : 0)) + eeprom +
           ", \"faults\": " + faults + "}";
}
