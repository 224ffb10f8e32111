// The FX3's USB boot loader (04b4:00f3) on a usbfs node, as UsbFsModel serves it. It takes:
//   0x40 0xA0  wValue/wIndex = address bits 0-15/16-31, 1..2048 bytes: write RAM (word aligned)
//   0x40 0xA0  the same without data: jump to the entry point; the boot loader is gone after it
// Anything else stalls; a wrong request type or an unaligned or oversized write is a protocol
// violation. After the jump the started firmware answers only the reboot request (0x40 0xB1, one
// byte) and stalls everything else. RAM is kept byte by byte; onStart() runs (on the
// worker thread: only schedule work there, e.g. with kvtest::afterSleeping) when the jump arrives.
#pragma once

#include "harness/UsbFsModel.h"

#include <cstdint>
#include <functional>
#include <map>

namespace kvtest {

class Fx3BootLoaderModel : public UsbFsModel {
public:
    using Memory = std::map<std::uint32_t, std::uint8_t>;
    using StartAction = std::function<void(std::uint32_t entry, const Memory& ram)>;

    Fx3BootLoaderModel();

    // At power-up the boot ROM found a whole image in the board's memory and started it: the
    // chip runs it from the start (no onStart action: no host started it).
    void bootedFrom(const Memory& ram, std::uint32_t entry);
    void onStart(StartAction action);
    Memory ram() const;
    // Bytes of RAM from `address` on (0 where nothing was written).
    Bytes ramAt(std::uint32_t address, std::size_t length) const;
    bool started() const;
    std::uint32_t entry() const;
    int reboots() const;

protected:
    Fx3BootLoaderModel(std::string manufacturer, std::string product);
    int controlRequest(const Setup& setup, Bytes& data) override;

private:
    Memory ram_;
    bool started_ = false;
    std::uint32_t entry_ = 0;
    int reboots_ = 0;
    StartAction onStart_;
};

}  // namespace kvtest
