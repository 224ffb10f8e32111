/*
 * Computes the two boot-data header checksums. Compute sums bytes 0 to 100, writes that fix sum
 * into bytes 101 and 102, then sums bytes 0 to 122, so the total covers the new fix sum. Apply
 * runs this on a copy of a header's first 123 bytes and stores both results in the header.
 */
#include "firmware/KvBootDataChecksum.h"

#include <cstddef>
#include <cstring>

#include "firmware/LittleEndian.h"

uint16_t KvBootDataChecksum::Sum(const uint8_t* bytes, std::size_t count)
{
    // The sum is at most 123 * 255 = 31365, so 32 bits cannot overflow.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint16_t>(sum % kModulus);
}

KvBootDataChecksum::Sums KvBootDataChecksum::Compute(std::array<uint8_t, kSummedBytes>& bytes)
{
    Sums sums;
    sums.fix = Sum(bytes.data(), kFixedBytes);
    WriteLittleEndian16(bytes.data() + kFixChecksumOffset, sums.fix);
    sums.total = Sum(bytes.data(), kSummedBytes);
    return sums;
}

KvBootDataChecksum::Sums KvBootDataChecksum::Apply(KvHeaderV3& header)
{
    std::array<uint8_t, kSummedBytes> bytes{};
    std::memcpy(bytes.data(), &header, kSummedBytes);
    const Sums sums = Compute(bytes);
    header.fixChecksum = sums.fix;
    header.totalChecksum = sums.total;
    return sums;
}

static_assert(offsetof(KvHeaderV3, fixChecksum) == KvBootDataChecksum::kFixChecksumOffset,
              "fixChecksum follows the fixed section");
static_assert(offsetof(KvHeaderV3, totalChecksum) == KvBootDataChecksum::kTotalChecksumOffset,
              "totalChecksum follows the summed bytes");
