// The FX3 boot loader on the kernel's USB gadget stack: a configfs gadget 04b4:00f3 whose one
// FunctionFS function answers every control request as Fx3BootLoader judges it. After the jump it
// re-enumerates as the real chip does: the gadget leaves the bus and comes back with the IDs of
// the device descriptor at the started firmware's entry point (it stays away when there is none
// there). Started as 04b4:4720 it is the flash programmer (Fx3Programmer, product string "FX3
// Flash Programmer"); otherwise the started firmware, which takes only its reboot request. It
// leaves the bus in the middle of a RAM download when asked to (vanishAfter()).
//
// run() serves until a signal arrives on `signals` (a signalfd); each request is said on standard
// error, and what happened is summed up by report() (one line of JSON).
#pragma once

#include "ConfigfsGadget.h"
#include "FunctionFsEp0.h"
#include "FunctionFsMount.h"
#include "Fx3BootLoader.h"
#include "Fx3Programmer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Fx3Gadget {
public:
    // `ramImage`: what the boot loader is meant to receive; `eepromImage`: what a flash programmer
    // it starts is meant to write to the EEPROM.
    Fx3Gadget(const std::string& name, const std::string& udc, BootImage ramImage,
              std::vector<std::uint8_t> eepromImage);
    // The device leaves the bus, as one pulled out does, at the RAM write that would carry the
    // boot loader past `bytes`: that request is never answered.
    void vanishAfter(std::size_t bytes) { vanishAfter_ = bytes; }
    ~Fx3Gadget();
    Fx3Gadget(const Fx3Gadget&) = delete;
    Fx3Gadget& operator=(const Fx3Gadget&) = delete;

    void run(int signals);
    std::string report() const;
    bool faultless() const;

private:
    void handle(const usb_functionfs_event& event);
    void answer(const ControlRequest& request);
    void answerAsProgrammer(const ControlRequest& request);
    void reenumerate();
    bool vanishesAt(const ControlRequest& request) const;

    Fx3BootLoader loader_;
    std::vector<std::uint8_t> eepromImage_;
    std::optional<Fx3Programmer> programmer_;
    std::string udc_;
    ConfigfsGadget gadget_;
    FunctionFsMount mount_;
    FunctionFsEp0 ep0_;
    std::string startedAs_;
    std::optional<std::size_t> vanishAfter_;
    bool vanished_ = false;
};
