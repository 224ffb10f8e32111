// A USB device's usbfs node (/dev/bus/usb/BBB/DDD) as libusb's Linux backend drives it: the
// capability query, interface claim and release, the kernel-driver query and detach, and control
// transfers, which arrive as USBDEVFS_SUBMITURB and are collected with USBDEVFS_REAPURBNDELAY.
//
// The model answers the standard string-descriptor request itself (language 0x0409; indexes 1
// manufacturer, 2 product, 3 serial number, as UsbDeviceTree's descriptors name them) and hands
// every vendor request to controlRequest() of the device model that derives from it (the FX3
// boot loader, the FX20, ...). A request the device refuses stalls: the URB completes with
// -EPIPE, as the kernel reports a stall. Only control URBs on endpoint 0 are taken; anything else
// is a protocol error of the caller (EINVAL, recorded).
//
// Every control transfer is kept in transfers() in arrival order; protocol rules a device model
// finds broken (a wrong request type, a length the device does not take, an order it does not
// allow) are kept in violations() and stall the request.
//
// Fault: vanishAfter(bytes) makes the device leave in the middle of a download, as one pulled
// out does: once its vendor requests have carried that many more bytes of OUT data, the request
// that would go past them is not taken, and it and every later request on the node fail with
// ENODEV, as usbfs answers for a device that is gone (leave() at once). The URBs completed before
// are still collected, as usbfs lets a program reap them after a disconnect.
//
// powerCycled(): the device lost its power and has it again (a pulled device plugged in again):
// the host's claims and unreaped URBs and the pulled state go, and the derived model drops what its
// RAM held (powerLost()); what its flash or EEPROM holds stays.
#pragma once

#include "harness/Bytes.h"
#include "harness/DeviceModel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class UsbFsModel : public DeviceModel {
public:
    struct Setup {
        std::uint8_t requestType = 0;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::uint16_t index = 0;
        std::uint16_t length = 0;
        bool in() const { return (requestType & 0x80) != 0; }
    };
    // One control transfer as it reached the device.
    struct Transfer {
        Setup setup;
        Bytes data;      // OUT: bytes received; IN: bytes answered
        int status = 0;  // 0, or the negative errno the URB completed with
    };

    UsbFsModel(std::string manufacturer, std::string product, std::string serial);

    std::string requestName(unsigned long code) const override;

    std::vector<Transfer> transfers() const;
    // Vendor transfers only (request type bit 5..6 = vendor).
    std::vector<Transfer> vendorTransfers() const;
    std::vector<std::string> violations() const;
    void clearTransfers();
    // Interface numbers claimed and not released, over all opens.
    std::vector<unsigned> claimedInterfaces() const;
    // Number of kernel-driver detaches asked for.
    int detachCount() const;
    // The string-descriptor requests stall (as a device without strings does).
    void setStringsFail(bool fail);
    void vanishAfter(std::size_t bytes);
    // The device left the bus (pulled, or enumerating again as another device): every later
    // request on its node fails with ENODEV, but for the collection of the URBs it completed
    // before, which usbfs still hands out after a disconnect (a transfer under way then ends; a
    // failed collection would leave libusb waiting for it for good).
    void leave();
    bool vanished() const;
    // Bytes of OUT data the vendor requests carried so far.
    std::size_t writtenBytes() const;
    void powerCycled();
    // Called with each vendor or class request as it arrives, before the device acts on it (on the
    // worker thread, under the model's lock: only quick work there, such as a signal to the program
    // that sent it, to cut it off at that request).
    void setRequestListener(std::function<void(const Setup&)> listener);

protected:
    // A vendor or class request: OUT requests find the received bytes in `data`; IN requests put
    // at most setup.length bytes into it. Returns 0, or a negative errno (-EPIPE: stall).
    virtual int controlRequest(const Setup& setup, Bytes& data) = 0;
    // Records a broken protocol rule; returns -EPIPE for the caller to stall with.
    int violation(const std::string& text);
    // A program claimed `interface` (a new host session on the device). Under the state lock.
    virtual void interfaceClaimed(unsigned interface) {}
    // The device lost its power: what it held in RAM is gone. Under the state lock.
    virtual void powerLost() {}

    void handleIoctl(IoctlCall& call) override;
    // A new open has no URBs of its own yet: a client ID may be that of an earlier open whose
    // program was killed before it reaped what it submitted.
    void opened(ClientId client) override;

private:
    struct Completed {
        unsigned long urbAddress = 0;
        int status = 0;
        int actualLength = 0;
    };

    void submit(IoctlCall& call);
    void reap(IoctlCall& call);
    int standardRequest(const Setup& setup, Bytes& data);

    std::string manufacturer_;
    std::string product_;
    std::string serial_;
    bool stringsFail_ = false;
    std::map<ClientId, std::deque<Completed>> completed_;
    std::map<unsigned, int> claims_;
    int detaches_ = 0;
    std::vector<Transfer> transfers_;
    std::vector<std::string> violations_;
    std::size_t written_ = 0;
    std::optional<std::size_t> vanishAt_;
    bool vanished_ = false;
    std::function<void(const Setup&)> requestListener_;
};

}  // namespace kvtest
