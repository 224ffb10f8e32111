// The TI bootstrap loader of a QAPU board's MCU, as an I2C chip the MCU hands the bus to while
// it is in boot-loader mode (MakerMcuModel::attachBootLoader). It judges every frame on its own:
//
//   frame   0x80, length L (16-bit LE: command + data), command, data, CRC-32 (LE) of command and
//           data: reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion (table-driven here)
//   answer  one acknowledgement byte: 0x00, or 0x51 bad header, 0x52 bad CRC, 0x53 length not
//           matching the message, 0x54 too much data; then, for commands with a response, a
//           frame 0x80, Lr, 0x3B status (0 success) or 0x32 CRC-32 of the flash range
//
// Commands: 0x12 connect (acknowledgement only); 0x21 unlock with the 32-byte password (status 5
// wrong password); 0x23 range erase start..end inclusive; 0x20 program 1..128 bytes at an address,
// only over erased (0xFF) bytes; 0x26 CRC of start, length; 0x40 start application (no answer;
// the loader leaves). Erase, program and CRC need the unlock first (status 4 locked); ranges
// outside the 128 KiB flash give status 6, programming over unerased bytes status 7.
// Register 0xBB (a one-byte write, then a read) reads 0x51 while the loader is ready.
// A read returns the pending answer bytes (an idle loader reads 0xFF). Over the USB tunnel a read
// comes after a 2-byte write of the frame's head (0x80, L), which must match the last frame.
//
// Inactive or silent, it does not acknowledge its address (EREMOTEIO).
//
// What it makes of the application's traffic, which reaches it when a write was cut and the
// loader still holds the MCU's address: a register read of the application (a 2-byte register
// address, then a read) is a message too short to be a frame, answered as the loader answers any
// bad frame, with the header-error acknowledgement 0x51; the bytes read past it are 0xFF, the
// idle level of a bus the loader no longer drives. So the version register reads 81.255.255.255
// and the MCU-type register 0x51 0xFF: neither a failed read nor a zero version, which is why a
// host must ask the loader itself (its ready register, its connect command) to see it.
//
// After reset (holdsApplication): like the TI MCUs' bootstrap loaders, which start the
// application only when its reset vector is programmed and stay in the loader while the
// application area is blank, it starts the application when the first 8 bytes of the flash (the
// vector table at the start of the control section) are programmed, and keeps running otherwise.
#pragma once

#include "harness/BootLoaderChip.h"
#include "harness/LoaderFlash.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace kvtest {

class TiBootLoaderModel : public BootLoaderChip {
public:
    static constexpr std::size_t kFlashSize = 0x20000;
    static constexpr std::uint32_t kCalibration = 0x1F800;

    struct Frame {
        std::uint8_t command = 0;
        Bytes data;
        Bytes raw;
        std::uint8_t ack = 0;
    };

    TiBootLoaderModel();

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;

    void setActive(bool active) override;
    bool active() const override;
    Bytes flash(std::uint32_t address, std::size_t length) const override;
    void setFlash(std::uint32_t address, const Bytes& bytes) override;
    std::uint32_t calibrationAddress() const override { return kCalibration; }
    bool holdsApplication() const override;

    // Test side.
    void setPassword(const std::array<std::uint8_t, 32>& password);
    void setReady(bool ready);                 // register 0xBB: 0x51 or 0x00
    void setSilent(bool silent);               // NAK everything
    void overrideAck(std::uint8_t command, std::uint8_t ack);        // next frame of that command
    void overrideStatus(std::uint8_t command, std::uint8_t status);  // next frame of that command
    void flipBitAfterProgram(std::uint32_t address);  // a cell that does not hold its value

    std::vector<Frame> frames() const;
    std::vector<std::uint8_t> commands() const;
    // Start and end (inclusive) of every erase carried out.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erases() const;
    int headMismatches() const;
    bool unlocked() const;
    void clearLog();

    static std::uint32_t crc32(const Bytes& data);

private:
    void handleFrame(const Bytes& data);
    void respond(std::uint8_t command, const Bytes& data);
    void status(std::uint8_t value);
    std::uint8_t run(std::uint8_t command, const Bytes& data);

    mutable std::mutex mutex_;
    LoaderFlash flash_;
    std::array<std::uint8_t, 32> password_;
    bool active_ = false;
    bool ready_ = true;
    bool silent_ = false;
    bool unlocked_ = false;
    bool modeRead_ = false;
    std::uint16_t lastHead_ = 0;
    int headMismatches_ = 0;
    std::deque<std::uint8_t> out_;
    std::map<std::uint8_t, std::uint8_t> ackOverride_;
    std::map<std::uint8_t, std::uint8_t> statusOverride_;
    std::vector<Frame> frames_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erases_;
};

}  // namespace kvtest
