// Test-side builder of QAPU firmware images: the 20-byte head, the control and boot-data
// sections, and the optional product-information and calibration records, all little-endian.
// The boot-data section starts with a version-3 header from bootDataHeaderV3() unless a test
// gives its own bytes; that header carries the image's version as a board's application reports
// it (stampHeaderVersion) and both its checksums.
//
//   QapuImageBuilder image;
//   image.version = {24, 7, 1, 0};
//   image.product = QapuImageBuilder::Record{0x1FC00, Bytes(16, 0xAB)};
//   Bytes file = image.build();
//   Bytes cut = QapuImageBuilder::truncated(file, image.productOffset() + 4);
//
// The default image is a TI image (no product record, a 64-byte control section). An NXP MCU
// starts its application at 0x800, so nxp() gives the default NXP image: the control section from
// 0 reaching past that entry point, and a product record at the NXP product section.
#pragma once

#include "harness/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvtest {

struct QapuImageBuilder {
    struct Record {
        std::uint32_t address = 0;
        Bytes data;
        // Length written in the record's head; the data size when not given.
        std::optional<std::uint32_t> statedLength{};
    };

    std::array<std::uint8_t, 4> version{24, 7, 1, 0};
    std::uint32_t controlAddress = 0;  // where both MCUs need it
    Bytes control = Bytes(64, 0xC0);
    std::uint32_t bootDataAddress = 0x10000;
    Bytes bootData;  // empty: a version-3 header of "QAPU-AR0234" and 32 content bytes
    std::optional<Record> product;
    std::optional<Record> calibration;
    // Lengths written in the head instead of the section sizes, for inconsistent images.
    std::optional<std::uint32_t> statedControlLength;
    std::optional<std::uint32_t> statedBootDataLength;

    // A sound NXP image: a 0x840-byte control section at 0 and a 16-byte product record at 0x3FC00.
    static QapuImageBuilder nxp();

    Bytes build() const;
    // The boot-data section build() writes.
    Bytes bootDataSection() const;
    // Offsets of the boot-data section, the product record (P) and the calibration record (K).
    std::size_t bootDataOffset() const;
    std::size_t productOffset() const;
    std::size_t calibrationOffset() const;

    // The first `length` bytes of an image (all of it when longer).
    static Bytes truncated(const Bytes& image, std::size_t length);
};

// Writes `version` into a version-3 boot-data header as the application reports it (maker
// firmware version bytes 0 and 1 at offset 103, byte 2 as the vendor firmware version at 105,
// byte 3 as the customer number at 107) and makes both header checksums right: the fixed-section
// sum of bytes 0..100 at 101 and the total sum of bytes 0..122 at 123, each modulo 0xFFFF,
// little-endian.
void stampHeaderVersion(Bytes& header, const std::array<std::uint8_t, 4>& version);

// Appends `value` little-endian.
void appendLittleEndian32(Bytes& out, std::uint32_t value);

}  // namespace kvtest
