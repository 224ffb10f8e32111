/*
 * Serves the usbfs ioctls of a modelled USB device. handleIoctl() answers ENODEV to everything
 * except reaping once the device has vanished, counts interface claims and driver detaches, and
 * hands each submitted URB to submit(). submit() reads the setup packet from the caller's buffer.
 * It answers standard string-descriptor requests through standardRequest() and every other request
 * through the derived controlRequest(). It then records the transfer and queues its completion for
 * the submitting client, and reap() hands these completions back first in, first out. Tests set
 * faults and read the record through the accessors, each of which takes the state lock.
 */
#include "harness/UsbFsModel.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>

namespace kvtest {

namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStringDescriptor = 3;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::size_t kSetupSize = 8;

// Writes the length byte, the type, then each character as a two-byte code unit with a zero high
// byte. For "abc" this gives 2 + 6 = 8 bytes.
Bytes StringDescriptor(const std::string& text)
{
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), kStringDescriptor};
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

UsbFsModel::UsbFsModel(std::string manufacturer, std::string product, std::string serial)
    : manufacturer_(std::move(manufacturer)), product_(std::move(product)), serial_(std::move(serial))
{
}

std::string UsbFsModel::requestName(unsigned long code) const
{
    switch (code) {
    case USBDEVFS_SUBMITURB: return "USBDEVFS_SUBMITURB";
    case USBDEVFS_REAPURBNDELAY: return "USBDEVFS_REAPURBNDELAY";
    case USBDEVFS_REAPURB: return "USBDEVFS_REAPURB";
    case USBDEVFS_DISCARDURB: return "USBDEVFS_DISCARDURB";
    case USBDEVFS_CLAIMINTERFACE: return "USBDEVFS_CLAIMINTERFACE";
    case USBDEVFS_RELEASEINTERFACE: return "USBDEVFS_RELEASEINTERFACE";
    case USBDEVFS_GETDRIVER: return "USBDEVFS_GETDRIVER";
    case USBDEVFS_IOCTL: return "USBDEVFS_IOCTL";
    case USBDEVFS_GET_CAPABILITIES: return "USBDEVFS_GET_CAPABILITIES";
    default: return DeviceModel::requestName(code);
    }
}

void UsbFsModel::handleIoctl(IoctlCall& call)
{
    // Reaping stays open after the device vanishes, so completions queued before can still be
    // collected.
    if (vanished_ && call.request() != USBDEVFS_REAPURBNDELAY)
        return call.fail(ENODEV);
    switch (call.request()) {
    case USBDEVFS_GET_CAPABILITIES:
        call.arg<std::uint32_t>() = 0;
        return call.succeed();
    case USBDEVFS_GETDRIVER:
        return call.fail(ENODATA);  // no kernel driver bound
    case USBDEVFS_IOCTL: {
        auto& request = call.arg<usbdevfs_ioctl>();
        // Only the disconnect sub-request is counted. Its answer, ENODATA, tells the caller that
        // no driver was bound.
        if (request.ioctl_code != static_cast<int>(USBDEVFS_DISCONNECT))
            return call.fail(ENOTTY);
        ++detaches_;
        return call.fail(ENODATA);  // nothing was bound
    }
    case USBDEVFS_CLAIMINTERFACE: {
        const unsigned interface = call.arg<unsigned>();
        // Claims are counted per interface, so two claims need two releases before the interface
        // leaves claimedInterfaces().
        ++claims_[interface];
        interfaceClaimed(interface);
        return call.succeed();
    }
    case USBDEVFS_RELEASEINTERFACE: {
        const unsigned interface = call.arg<unsigned>();
        auto found = claims_.find(interface);
        // Releasing an interface with no claim left fails with EINVAL.
        if (found == claims_.end())
            return call.fail(EINVAL);
        if (--found->second == 0)
            claims_.erase(found);
        return call.succeed();
    }
    case USBDEVFS_SUBMITURB: return submit(call);
    case USBDEVFS_REAPURBNDELAY: return reap(call);
    case USBDEVFS_DISCARDURB: return call.fail(EINVAL);  // every URB completes at once
    default: return DeviceModel::handleIoctl(call);
    }
}

void UsbFsModel::submit(IoctlCall& call)
{
    auto& urb = call.arg<usbdevfs_urb>();
    // The length is checked before any setup byte is read, so a buffer shorter than the 8-byte
    // setup packet never gets parsed.
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL || (urb.endpoint & 0x7F) != 0 || urb.buffer_length < 8) {
        violations_.push_back("only control transfers on endpoint 0 are served");
        return call.fail(EINVAL);
    }
    const auto bufferLength = static_cast<std::size_t>(urb.buffer_length);
    // The URB's own address is what reap() later hands back to the caller.
    const unsigned long address = call.value();
    IoctlBuffer buffer = call.resolve(offsetof(usbdevfs_urb, buffer), bufferLength);
    const std::uint8_t* raw = buffer.data();
    Setup setup;
    setup.requestType = raw[0];
    setup.request = raw[1];
    setup.value = static_cast<std::uint16_t>(raw[2] | raw[3] << 8);
    setup.index = static_cast<std::uint16_t>(raw[4] | raw[5] << 8);
    setup.length = static_cast<std::uint16_t>(raw[6] | raw[7] << 8);
    // The buffer must be exactly the setup packet plus wLength. For example, wLength 64 needs a
    // buffer_length of 72; any other length is recorded and refused.
    if (kSetupSize + setup.length != bufferLength) {
        violations_.push_back("URB buffer does not match wLength");
        return call.fail(EINVAL);
    }

    Bytes data;
    if (!setup.in())
        data.assign(raw + kSetupSize, raw + bufferLength);
    // Only vendor OUT data counts toward written_ and the vanish limit. With written_ at 100 and
    // vanishAt_ at 150, a 60-byte request makes 160 > 150: the device vanishes and the bytes are
    // not counted. A 50-byte request reaches exactly 150 and is taken.
    if (!setup.in() && (setup.requestType & 0x60) == 0x40) {
        if (vanishAt_ && written_ + data.size() > *vanishAt_) {
            vanished_ = true;
            return call.fail(ENODEV);
        }
        written_ += data.size();
    }
    // The listener sees vendor and class requests before the device acts on them. Standard
    // requests never reach it.
    if ((setup.requestType & 0x60) != 0 && requestListener_)
        requestListener_(setup);
    int status = (setup.requestType & 0x60) == 0 ? standardRequest(setup, data) : controlRequest(setup, data);
    int actual = 0;
    if (status == 0) {
        // An IN answer is cut to wLength and written after the setup packet. OUT transfers report
        // all of wLength as done, and a stalled transfer reports 0 bytes.
        if (setup.in()) {
            if (data.size() > setup.length)
                data.resize(setup.length);
            if (!data.empty())
                buffer.assign(data, kSetupSize);
            actual = static_cast<int>(data.size());
        } else {
            actual = setup.length;
        }
    }
    // Stalled transfers are recorded too. The ioctl itself always succeeds, and the URB's status
    // carries the stall to reap().
    transfers_.push_back({setup, data, status});
    completed_[call.client()].push_back({address, status, actual});
    call.succeed();
}

void UsbFsModel::reap(IoctlCall& call)
{
    // Each client has its own queue, so one open never collects another open's URBs.
    auto& queue = completed_[call.client()];
    if (queue.empty())
        return call.fail(vanished_ ? ENODEV : EAGAIN);
    const Completed done = queue.front();
    queue.pop_front();
    auto& slot = call.arg<unsigned long>();
    // The address is stored first. resolve(0, ...) then reaches the completed URB through it, and
    // the status and length are written there.
    slot = done.urbAddress;
    IoctlBuffer urbBlock = call.resolve(0, sizeof(usbdevfs_urb));
    auto& urb = urbBlock.as<usbdevfs_urb>();
    urb.status = done.status;
    urb.actual_length = done.actualLength;
    call.succeed();
}

int UsbFsModel::standardRequest(const Setup& setup, Bytes& data)
{
    // Only GET_DESCRIPTOR for a string, device-to-host, is served. Any other standard request
    // stalls.
    if (setup.requestType != 0x80 || setup.request != kGetDescriptor || (setup.value >> 8) != kStringDescriptor)
        return -EPIPE;
    if (stringsFail_)
        return -EPIPE;
    const unsigned index = setup.value & 0xFF;
    // Index 0 is the language list, which holds the one language, and it is answered whatever
    // language is asked for.
    if (index == 0) {
        data = {4, kStringDescriptor, kLanguageEnglishUs & 0xFF, kLanguageEnglishUs >> 8};
        return 0;
    }
    if (setup.index != kLanguageEnglishUs)
        return violation("string descriptor asked in a language the device does not have");
    const std::string* text = index == 1 ? &manufacturer_ : index == 2 ? &product_ : index == 3 ? &serial_ : nullptr;
    // Index 4 or above, or an empty string, stalls, as it does for a device that lacks that
    // string.
    if (text == nullptr || text->empty())
        return -EPIPE;
    data = StringDescriptor(*text);
    return 0;
}

void UsbFsModel::vanishAfter(std::size_t bytes)
{
    auto lock = lockState();
    // The limit counts from the bytes already written. After 100 bytes, vanishAfter(50) puts it at
    // 150.
    vanishAt_ = written_ + bytes;
}

void UsbFsModel::opened(ClientId client)
{
    // Drops whatever an earlier open with the same client ID left unreaped.
    completed_.erase(client);
}

void UsbFsModel::setRequestListener(std::function<void(const Setup&)> listener)
{
    auto lock = lockState();
    requestListener_ = std::move(listener);
}

void UsbFsModel::powerCycled()
{
    auto lock = lockState();
    // The transfer log, violations, written_ and detach count stay. Only the host-side state and
    // the pulled state go before powerLost().
    vanishAt_.reset();
    vanished_ = false;
    claims_.clear();
    completed_.clear();
    clearFaults();
    powerLost();
}

void UsbFsModel::leave()
{
    auto lock = lockState();
    // Unlike vanishAfter(), this takes effect at once and leaves written_ as it is.
    vanished_ = true;
}

bool UsbFsModel::vanished() const
{
    auto lock = lockState();
    return vanished_;
}

std::size_t UsbFsModel::writtenBytes() const
{
    auto lock = lockState();
    return written_;
}

int UsbFsModel::violation(const std::string& text)
{
    violations_.push_back(text);
    return -EPIPE;
}

std::vector<UsbFsModel::Transfer> UsbFsModel::transfers() const
{
    auto lock = lockState();
    return transfers_;
}

std::vector<UsbFsModel::Transfer> UsbFsModel::vendorTransfers() const
{
    auto lock = lockState();
    std::vector<Transfer> vendor;
    // Vendor means bits 5 and 6 of the request type are 0x40. Class and standard transfers are
    // left out.
    for (const auto& transfer : transfers_)
        if ((transfer.setup.requestType & 0x60) == 0x40)
            vendor.push_back(transfer);
    return vendor;
}

std::vector<std::string> UsbFsModel::violations() const
{
    auto lock = lockState();
    return violations_;
}

void UsbFsModel::clearTransfers()
{
    auto lock = lockState();
    transfers_.clear();
}

std::vector<unsigned> UsbFsModel::claimedInterfaces() const
{
    auto lock = lockState();
    std::vector<unsigned> claimed;
    // Listed in ascending interface number, the order of claims_.
    for (const auto& entry : claims_)
        claimed.push_back(entry.first);
    return claimed;
}

int UsbFsModel::detachCount() const
{
    auto lock = lockState();
    return detaches_;
}

void UsbFsModel::setStringsFail(bool fail)
{
    auto lock = lockState();
    stringsFail_ = fail;
}

}  // namespace kvtest
