// The boot memories of an FX3 board: its I2C EEPROMs (by device select, each eepromSize() bytes,
// erased cells 0xFF) and its SPI flash (kSpiSize bytes, as it left the factory: 0x55 throughout).
// They are the board's, not the firmware's: the flash programmer that runs from the FX3's RAM
// reaches them, and they keep what was written when that programmer goes (killed, pulled, a
// power cycle, another start). One object is shared by every programmer that runs on the board
// (Fx3ProgrammerModel takes it) and by the board's power-up (bootImage()); it has its own lock.
//
// What the FX3's boot ROM does at power-up, as such parts do: it reads a boot image from the
// memory its mode pins name and takes it only when it is whole: "CY", the control byte's bit 0
// clear (executable code), type 0xB0, sections that stay inside the memory, and a closing
// section (length 0) whose checksum word equals the 32-bit sum of every data word before it.
// A memory holding anything else (erased, a write cut part way, a flipped bit) is passed over and
// the FX3 falls back to its USB boot loader (04b4:00f3). The simulated board tries its EEPROM
// first, then its SPI flash (a real board's mode pins choose one of them; the simulated one has
// both so that either road of the programmer can be tried).
#pragma once

#include "harness/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kvtest {

class Fx3BootMemory {
public:
    static constexpr std::size_t kSpiSize = 1024 * 1024;
    static constexpr std::size_t kSectorSize = 65536;

    // What a whole boot image loads: RAM bytes by address, and the entry point.
    struct BootImage {
        std::map<std::uint32_t, std::uint8_t> ram;
        std::uint32_t entry = 0;
    };

    Fx3BootMemory() = default;

    void setEepromSize(std::size_t bytes);
    std::size_t eepromSize() const;
    // EEPROM device `select` (0xFF where never written).
    Bytes eeprom(int select) const;
    std::vector<int> eepromSelects() const;
    void writeEeprom(int select, std::size_t offset, const Bytes& data);
    Bytes spi(std::size_t offset, std::size_t length) const;
    void eraseSpiSector(std::size_t sector);
    void writeSpi(std::size_t offset, const Bytes& data);

    // The image the boot ROM starts at power-up; none when neither memory holds a whole one.
    std::optional<BootImage> bootImage() const;
    // Whether `bytes` begin with a whole boot image; with `image`, what it loads.
    static bool WholeImage(const Bytes& bytes, BootImage* image = nullptr);

private:
    Bytes eepromsInOrder() const;

    mutable std::mutex mutex_;
    std::size_t eepromSize_ = 65536;
    std::map<int, Bytes> eeproms_;
    Bytes spi_ = Bytes(kSpiSize, 0x55);
};

}  // namespace kvtest
