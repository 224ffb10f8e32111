// The FX20 USB bridge (04b4:00e1) with the FPGA bitstream flash behind it, on a usbfs node:
//   0x40 0xB4  wIndex sector, no data            erase a 64 KiB sector of the bitstream flash
//   0xC0 0xB5  wValue 1, wIndex sector, 1 byte   erase status of that sector (0 = done)
//   0x40 0xB2  wIndex chunk, 2048 bytes          bitstream chunk, written at chunk * 2048
//   0xC0 0xB3  wIndex chunk, 2048 bytes in       status after that chunk
//   0x40 0xA0  wValue/wIndex address, <= 512     write firmware RAM (from 0x10008000)
//   0x40 0xE0  no data                           start the firmware
// Interface 0 must be claimed. Chunks must land on erased sectors, each erase must be followed by
// its status read, and each chunk by its status read before the next request; anything else
// (wrong types or lengths included) is a protocol violation and stalls.
//
// What the FX20 does when its host goes away in the middle of a write: the erase or page program
// under way is the flash's own work and ends by itself; the status read only tells the host that
// it has. So a program that claims interface 0 anew (the one before it was killed between a
// request and its status read, or the device was pulled there) starts a session with no status
// due: its first erase is taken. Within one claim, a request before the status read that is due
// stays a violation of the library's.
// Power (powerCycled()): the firmware RAM is lost and the FX20 comes up in program mode again,
// whatever the bitstream flash holds (its firmware is loaded into RAM by the host every time); the
// flash keeps what was written, a sector cut in the middle of its erase or programming included.
#pragma once

#include "harness/UsbFsModel.h"

#include <cstdint>
#include <map>
#include <set>

namespace kvtest {

class Fx20Model : public UsbFsModel {
public:
    static constexpr std::uint32_t kRamBase = 0x10008000;
    static constexpr std::size_t kFlashSize = 16 * 1024 * 1024 + 65536;

    Fx20Model();

    Bytes flash(std::size_t offset, std::size_t length) const;
    Bytes firmware(std::size_t length) const;  // RAM from kRamBase
    std::set<std::uint16_t> erasedSectors() const;
    int starts() const;

protected:
    int controlRequest(const Setup& setup, Bytes& data) override;
    void interfaceClaimed(unsigned interface) override;
    void powerLost() override;

private:
    int erase(const Setup& setup);
    int eraseStatus(const Setup& setup, Bytes& data);
    int chunk(const Setup& setup, const Bytes& data);
    int chunkStatus(const Setup& setup, Bytes& data);
    int firmwareWrite(const Setup& setup, const Bytes& data);

    Bytes flash_;
    std::map<std::uint32_t, std::uint8_t> ram_;
    std::set<std::uint16_t> erased_;
    int pendingEraseStatus_ = -1;
    int pendingChunkStatus_ = -1;
    int starts_ = 0;
};

}  // namespace kvtest
