// Register access to the MCU of the QAPU boards (MIPI CSI-2 directly, DRO and DRU cameras behind
// the USB bridge): 16-bit register addresses, values most significant byte first, every access
// one generic I2C read or write of the owning camera. The MCU answers at 0x48 behind a USB
// bridge and at the camera record's I2C address on a MIPI board; the address is taken from the
// camera at each access. AP1302 host register R lies in the MCU's window at 0xF0000000 | R.
#pragma once

#include <cstdint>

class KvKaveloCamera;

class KvMcuRegisters {
public:
    static constexpr uint8_t kUsbAddress = 0x48;
    static constexpr uint8_t kRegisterLength = 2;
    static constexpr uint32_t kAP1302Window = 0xF0000000;
    static constexpr uint8_t kWindowRegisterLength = 4;
    // Where the firmware gives its version (four bytes) and the type of the MCU it runs on.
    static constexpr uint16_t kVersionRegister = 0x3000;
    static constexpr uint16_t kMcuTypeRegister = 0x3020;

    // Bound to its camera for the camera's life; touches no device.
    explicit KvMcuRegisters(KvKaveloCamera* camera);

    // The MCU's 7-bit I2C address as the camera's record gives it now.
    uint8_t DeviceAddress() const;

    // `length` bytes from `reg` on: 0, or -1 with the buffer as the transfer left it.
    int Read(uint16_t reg, uint16_t length, uint8_t* data);
    int Write(uint16_t reg, uint16_t length, const uint8_t* data);
    // One 16-bit big-endian register; the value is written only on success.
    int ReadWord(uint16_t reg, uint16_t& value);
    int WriteWord(uint16_t reg, uint16_t value);
    // A 32-bit value over two registers, the first holding the upper half: two 2-byte reads or
    // writes. The read fails when either read fails and then leaves the value alone; the write
    // returns -1 when either write failed.
    int ReadWordPair(uint16_t upperReg, uint16_t lowerReg, uint32_t& value);
    int WriteWordPair(uint16_t upperReg, uint16_t lowerReg, uint32_t value);

    // AP1302 host register through the MCU's window (4-byte register address, 2 data bytes).
    int ReadAP1302(uint16_t reg, uint16_t& value);
    int WriteAP1302(uint16_t reg, uint16_t value);

private:
    int ReadAt(uint8_t registerLength, uint32_t reg, uint16_t length, uint8_t* data);
    int WriteAt(uint8_t registerLength, uint32_t reg, uint16_t length, const uint8_t* data);

    KvKaveloCamera* camera;
};
