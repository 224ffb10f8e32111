// Firmware files of the maker's devices, written byte by byte from their formats, for the sample
// images of the firmware machine and for what its devices hold when it starts:
//
//   FX3 boot image      "CY", control byte 0x0C (no data-only bit, 64 KiB I2C EEPROM), type 0xB0,
//                       sections of u32 word count, u32 address and data words, then a section of
//                       length 0 whose address is the entry point, followed by the 32-bit sum of
//                       every data word. The firmware section at 0x40008000 begins with the USB
//                       device descriptor the bridge enumerates with (the product's vendor and
//                       product ID, bcdDevice the version's first two numbers in BCD), then the
//                       marker "KVFW " and the version text.
//   FX20 combined image the 64-byte head (magic 30 32 58 46, version 0x0100, flags, total size,
//                       section offsets and sizes, head checksum, family "FX3G2", build date),
//                       the FPGA section (a bit-file header naming the FPGA part, then the
//                       configuration data) and the FX20 firmware section (descriptor and version
//                       as in the FX3 firmware), each behind its 32-byte section head and padded
//                       with 0xFF to 4 KiB, then the checksum of the whole file. Every checksum is
//                       the format's own CRC-32 (fx20Crc32).
//   MCU image           a QAPU firmware image (QapuImageBuilder): control section at 0, boot data
//                       at 0x10000 beginning with a version-3 boot-data header that names the
//                       product and carries the version and both header checksums, and the
//                       product-information record at the MCU's product section (TI 0x1FC00,
//                       NXP 0x3FC00).
//   QAPO boot data      a version-3 boot-data header (content at offset 125), the content and
//                       the 80-byte sensor profile, as the board's EEPROM holds it from offset 0.
//   product information a QAPU firmware image without control and boot data: only its head (the
//                       version) and the product-information record: the product name (64 bytes,
//                       zero-padded), the serial number (32 bytes), the four version bytes, then
//                       0xFF to 128 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "harness/Bytes.h"

namespace kvtest {

using FirmwareVersion = std::array<std::uint8_t, 4>;

enum class McuKind { Ti, Nxp };

// The USB identity a bridge firmware enumerates with.
struct UsbIdentity {
    std::uint16_t vendorId = 0x2b03;
    std::uint16_t productId = 0x1234;
};

class FirmwareImages {
public:
    // "24.08.01.00"
    static std::string versionText(const FirmwareVersion& version);

    static Bytes fx3Firmware(const FirmwareVersion& version, const UsbIdentity& identity);
    // The checksum of an FX3 boot image's data words is off by one.
    static Bytes fx3FirmwareBadChecksum(const FirmwareVersion& version, const UsbIdentity& identity);
    // The flash programmer the FX3 boot loader runs for EEPROM and SPI downloads: a section at
    // programmerAddress() beginning with programmerMark(), started there.
    static Bytes fx3Programmer();
    static std::uint32_t programmerAddress();
    static const Bytes& programmerMark();

    static Bytes fx20Combined(const FirmwareVersion& version, const UsbIdentity& identity);
    // The checksum of the FX20 combined-image format: the reflected CRC-32 (0xEDB88320, start and
    // final XOR 0xFFFFFFFF) whose table differs from the published one in entries 0x6F
    // (0xDD0D7CD9) and 0xF5 (0xCDD706B3).
    static std::uint32_t fx20Crc32(const Bytes& bytes, std::size_t length);
    // What a device must hold after an upgrade: the FX20 combined image's two sections (the FPGA
    // bitstream, the firmware) as its head places them, and the FX3 boot image's first section's
    // data words (its firmware).
    static std::pair<Bytes, Bytes> fx20Sections(const Bytes& image);
    static Bytes fx3FirmwareSection(const Bytes& image);
    // The FPGA part the sample bitstreams are for.
    static std::string fpgaPart();

    static Bytes mcuImage(McuKind kind, const FirmwareVersion& version, const std::string& product);
    // The product-information data of a board (product name, serial number, version).
    static Bytes productRecord(const std::string& product, const std::string& serial, const FirmwareVersion& version);
    static Bytes productInfo(McuKind kind, const FirmwareVersion& version, const std::string& product,
                             const std::string& serial);
    static std::uint32_t productAddress(McuKind kind);
    // Where the MCU images put their sections.
    static constexpr std::uint32_t kControlAddress = 0x0000;
    static constexpr std::uint32_t kBootDataAddress = 0x10000;

    static Bytes qapoBootData(const FirmwareVersion& version, const std::string& product);

    // Offsets into the files, for the samples that break them.
    static constexpr std::size_t kBootDataHeaderSize = 125;
    static constexpr std::size_t kTotalChecksumOffset = 123;
    static std::size_t mcuBootDataOffset(McuKind kind);

    // Bytes of `length` in a pattern that never holds 0xFF (an erased-looking word).
    static Bytes pattern(std::size_t length, std::uint8_t seed);
};

}  // namespace kvtest
