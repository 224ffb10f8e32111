// The FX3's USB boot loader (04b4:00f3) as the lab's gadget plays it, judging what the host sends
// against the boot image it is meant to receive. The boot loader takes:
//   0x40 0xA0  wValue/wIndex = address bits 0-15/16-31, 4..2048 bytes, a multiple of 4, at a
//              word-aligned address: write RAM
//   0x40 0xA0  without data: jump to the entry point; the boot loader is gone after it
// and stalls every other request. The firmware it started takes only its reboot request (0x40
// 0xB1, one byte). Beyond what the device itself refuses, faults() records what a correct host
// would never send: RAM writes that are not the image's next bytes (its sections' bytes in the
// file's order, each once, none skipped, none changed), a jump before the whole image arrived or
// to another entry point, data words whose 32-bit sum is not the image's checksum, and RAM
// requests after the jump.
#pragma once

#include "BootImage.h"
#include "ControlRequest.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Fx3BootLoader {
public:
    // What the started firmware enumerates as: the device descriptor at its entry point.
    struct Identity {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t release = 0;
    };

    explicit Fx3BootLoader(BootImage image);

    // Whether the device takes the request (false: it stalls). An OUT request's data, once
    // received, goes to received().
    bool takes(const ControlRequest& request);
    void received(const ControlRequest& request, const std::vector<std::uint8_t>& data);

    bool started() const { return started_; }
    std::uint32_t entry() const { return entry_; }
    // The started firmware's USB identity; none when its entry point holds no device descriptor.
    std::optional<Identity> startedIdentity() const;

    const std::vector<std::string>& faults() const { return faults_; }
    int ramWrites() const { return ramWrites_; }
    std::size_t ramBytes() const { return ramBytes_; }
    int stalls() const { return stalls_; }
    int reboots() const { return reboots_; }
    std::size_t imageBytes() const { return image_.size(); }

private:
    bool takesRamRequest(const ControlRequest& request);
    void jump(std::uint32_t address);
    void judgeWrite(std::uint32_t address, const std::vector<std::uint8_t>& data);
    // The next image section with bytes not yet received; false when the image is whole.
    bool nextSection();
    void fault(const std::string& text);
    bool stall();

    const BootImage image_;
    std::map<std::uint32_t, std::uint8_t> ram_;
    std::size_t section_ = 0;
    std::size_t offset_ = 0;
    bool inStep_ = true;
    std::uint32_t sum_ = 0;
    bool started_ = false;
    std::uint32_t entry_ = 0;
    int ramWrites_ = 0;
    std::size_t ramBytes_ = 0;
    int stalls_ = 0;
    int reboots_ = 0;
    std::vector<std::string> faults_;
};
