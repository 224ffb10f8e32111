// The two checksums of a version-3 boot-data header: fixChecksum over bytes 0 to 100 and
// totalChecksum over bytes 0 to 122 (with the new fixChecksum in place), each the byte sum modulo
// 65535, stored little-endian at offsets 101 and 123.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "KvTypes.h"

class KvBootDataChecksum {
public:
    static constexpr std::size_t kFixedBytes = 101;
    static constexpr std::size_t kSummedBytes = 123;
    static constexpr std::size_t kFixChecksumOffset = 101;
    static constexpr std::size_t kTotalChecksumOffset = 123;
    static constexpr uint32_t kModulus = 0xFFFF;
    // A fixChecksum of this value marks a blank (erased) header.
    static constexpr uint16_t kBlank = 0xFFFF;

    struct Sums {
        uint16_t fix = 0;
        uint16_t total = 0;
    };

    // Sum of `count` bytes taken as unsigned numbers, modulo 65535.
    static uint16_t Sum(const uint8_t* bytes, std::size_t count);
    // Both sums of header bytes 0 to 122; the new fixChecksum is put into bytes 101 and 102
    // before the total is taken.
    static Sums Compute(std::array<uint8_t, kSummedBytes>& bytes);
    // The same on a whole header, whose two checksum fields are set.
    static Sums Apply(KvHeaderV3& header);
};
