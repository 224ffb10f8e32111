// The FX3 running the flash programmer (04b4:4720) on a usbfs node. It takes:
//   0xC0 0xB0  8 bytes in                        identity "FX3PROG" and a zero byte
//   0x40 0xBA  wValue select, wIndex address     write I2C EEPROM device `select` (<= 2048 bytes)
//   0xC0 0xBB  wValue select, wIndex address     read it back
//   0x40 0xC4  wValue 1, wIndex sector           erase a 64 KiB SPI sector (busy for a while)
//   0xC0 0xC4  wValue 0, 1 byte in               SPI status: 1 busy, 0 ready
//   0x40 0xC2  wIndex page (256 bytes)           write SPI flash (<= 2048 bytes)
//   0x40 0xB1  1 byte out                        reboot
// An EEPROM device holds eepromSize() bytes; access past it or to a device select above 7 (a
// 3-bit field), SPI writes over memory that is not erased, writes or erases while busy, wrong
// request types or lengths are protocol violations.
// With setWriteProtected(true) the EEPROMs take writes without storing them and SPI writes stall.
// The EEPROMs and the SPI flash are the board's (Fx3BootMemory): a programmer started again on the
// same board is given the same memory, and finds what the one before it wrote.
// A sector erase keeps the flash busy for setBusyReads() status reads of the program that asked for
// it; one that opens the device anew (the one before it killed or pulled while the flash was busy)
// finds the erase over, as a real flash's erase ends in its own time whether or not anyone asks.
#pragma once

#include "harness/Fx3BootMemory.h"
#include "harness/UsbFsModel.h"

#include <cstdint>
#include <map>
#include <memory>

namespace kvtest {

class Fx3ProgrammerModel : public UsbFsModel {
public:
    static constexpr std::size_t kSpiSize = Fx3BootMemory::kSpiSize;
    static constexpr std::size_t kSectorSize = Fx3BootMemory::kSectorSize;

    explicit Fx3ProgrammerModel(std::shared_ptr<Fx3BootMemory> memory = std::make_shared<Fx3BootMemory>());
    std::shared_ptr<Fx3BootMemory> memory() const { return memory_; }

    void setEepromSize(std::size_t bytes);
    // Status reads that answer busy after each erase (2 by default).
    void setBusyReads(int reads);
    void setWriteProtected(bool on);
    // Bytes of EEPROM device `select` (0xFF where never written).
    Bytes eeprom(int select) const;
    std::vector<int> eepromSelects() const;
    Bytes spi(std::size_t offset, std::size_t length) const;
    std::vector<std::size_t> erasedSectors() const;
    int reboots() const;

protected:
    int controlRequest(const Setup& setup, Bytes& data) override;
    void opened(ClientId client) override;

private:
    int eepromWrite(const Setup& setup, const Bytes& data);
    int eepromRead(const Setup& setup, Bytes& data);
    int spiRequest(const Setup& setup, Bytes& data);
    bool expectType(const Setup& setup, std::uint8_t type);

    const std::shared_ptr<Fx3BootMemory> memory_;
    std::vector<std::size_t> erased_;
    int busyReads_ = 2;
    int busyLeft_ = 0;
    int reboots_ = 0;
    bool writeProtected_ = false;
};

}  // namespace kvtest
