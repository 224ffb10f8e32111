// The NXP boot loader of a QAPU board's MCU over I2C, as a chip the MCU hands the bus to while it
// is in boot-loader mode (MakerMcuModel::attachBootLoader), or plugged at an address of its own
// (0x10) on the bus or behind the USB tunnel. It judges what it receives on its own:
//
//   framing   0x5A, type; command (0xA4) and data (0xA5) packets add a payload length (LE) and a
//             CRC-16/XMODEM (LE) over the header bytes 0..3 and the payload
//   ACK 0xA1  both ways; a packet with a wrong length or CRC is answered with NAK (5A A2)
//   ping      5A A6 -> 5A A7, version 4 bytes, options 2 bytes, CRC over the first 8 bytes
//   commands  tag, flags, 0, parameter count, parameters (32-bit LE); every command is ACKed and
//             answered by an 18-byte response (tag, flags, 0, 2, status, value), which the host
//             must ACK before anything follows; a reserved byte other than 0, a parameter count
//             the command does not take, or a memory identifier (third parameter of ReadMemory,
//             WriteMemory, FlashEraseRegion) other than 0 give status 4
//             0x07 GetProperty 0x01 version, 0x0B max packet size (settable), 0x10 device ID,
//                  others status 10300
//             0x03 ReadMemory start, count: after the host's ACK, data packets of at most the
//                  max packet size, each ACKed by the host, then a final response
//             0x04 WriteMemory start, count (flags 0x01): data packets of at most the max packet
//                  size, each ACKed, then a final response; bytes land only on erased flash
//                  (status 10104 otherwise); a data packet the test has it NAK (nakDataPacket)
//                  is dropped and the data phase waits for it again
//             0x02 FlashEraseRegion start, count: 1 KiB aligned (status 101 otherwise)
//             0x09 Execute, 0x0B Reset: the loader leaves after the host's ACK; an Execute whose
//                  jump address holds an erased word (or lies outside the flash) starts no
//                  application and is counted (erasedStarts)
//             0x0D FlashEraseAllUnsecure
//             flash ranges beyond 256 KiB give status 10200; unknown tags status 10000
// A read returns the pending answer bytes (an idle loader reads 0x00).
// Inactive or silent, it does not acknowledge its address (EREMOTEIO).
//
// What it makes of traffic it does not understand, which reaches it when a write was cut and the
// loader still holds the MCU's address: bytes that do not start with the framing byte 0x5A are
// dropped, and so is any answer the host had not read (the host has moved on; the loader's packet
// layer starts over on the next transfer), so the reads that follow get the idle 0x00 of a loader
// with nothing to send. An application's register read (2-byte address, then a read) thus reads
// 00 00 00 00 at the version and 00 00 at the MCU type. A ping, or a command packet, ends a data
// phase the host left: the host's way to start over after a transfer it lost.
//
// After reset (holdsApplication): like the NXP MCUs' ROM boot loader, which jumps to the
// application only when its vector table is programmed and stays active while the application
// area is blank, it starts the application when the first 8 bytes of the flash (initial stack
// pointer and reset address, at the start of the control section) are programmed.
#pragma once

#include "harness/BootLoaderChip.h"
#include "harness/LoaderFlash.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kvtest {

class NxpBootLoaderModel : public BootLoaderChip {
public:
    static constexpr std::size_t kFlashSize = 0x40000;
    static constexpr std::uint32_t kCalibration = 0x3F800;

    struct Command {
        std::uint8_t tag = 0;
        std::uint8_t flags = 0;
        std::vector<std::uint32_t> parameters;
        Bytes raw;
    };

    NxpBootLoaderModel();

    void write(const Bytes& data) override;
    Bytes read(std::size_t length) override;

    void setActive(bool active) override;
    bool active() const override;
    Bytes flash(std::uint32_t address, std::size_t length) const override;
    void setFlash(std::uint32_t address, const Bytes& bytes) override;
    std::uint32_t calibrationAddress() const override { return kCalibration; }
    bool holdsApplication() const override;

    // Test side.
    void setMaxPacketSize(std::uint32_t size);
    void setSilent(bool silent);
    void nakNextCommand(std::uint8_t tag);                  // NAK instead of ACK
    void corruptNextResponseCrc(std::uint8_t tag);          // the response's CRC is wrong
    void failNextCommand(std::uint8_t tag, std::uint32_t status);
    // The n-th host data packet from now (1: the next) is NAKed and its bytes are not programmed.
    void nakDataPacket(std::size_t n);
    void flipBitAfterProgram(std::uint32_t address);

    std::vector<Command> commands() const;
    std::vector<std::uint8_t> tags() const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erases() const;  // start, count
    std::vector<std::size_t> dataPacketSizes() const;       // host data packets received
    int pings() const;
    int protocolErrors() const;
    // Execute commands that jumped into erased flash.
    int erasedStarts() const;

    static std::uint16_t crc16(const Bytes& data);

private:
    enum class Phase { Idle, AckResponse, ReceiveData, SendData, AckFinal, Leave };

    void handleCommand(const Bytes& data);
    void handleData(const Bytes& data);
    void handleHostAck();
    void queuePacket(std::uint8_t type, const Bytes& payload, bool corrupt = false);
    void queueResponse(std::uint8_t tag, std::uint32_t status, std::uint32_t value, bool corrupt = false);
    void queueNextDataPacket();
    std::uint32_t run(const Command& command, std::uint8_t& responseTag, std::uint32_t& value);

    mutable std::mutex mutex_;
    LoaderFlash flash_;
    std::uint32_t maxPacket_ = 32;
    bool active_ = false;
    bool silent_ = false;
    Phase phase_ = Phase::Idle;
    Phase afterAck_ = Phase::Idle;
    std::uint32_t dataAddress_ = 0;
    std::uint32_t dataLeft_ = 0;
    std::uint32_t dataStatus_ = 0;
    std::deque<std::uint8_t> out_;
    std::vector<std::uint8_t> nakTags_;
    std::vector<std::uint8_t> corruptTags_;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> failTags_;
    std::vector<Command> commands_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erases_;
    std::vector<std::size_t> dataPackets_;
    std::size_t nakDataIn_ = 0;
    int pings_ = 0;
    int protocolErrors_ = 0;
    int erasedStarts_ = 0;
};

}  // namespace kvtest
