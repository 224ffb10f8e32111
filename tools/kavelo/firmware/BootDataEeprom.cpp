/*
 * Reads a camera's boot-data EEPROM over generic I2C and checks it against a firmware image. Its
 * space is split over I2C device addresses starting at 0x54, one per 64 KiB half, and Read walks
 * it in chunks that never cross a page. A version-3 header carries a 16-byte sensor fuse ID and
 * two checksums. Unfinished judges whether that header was left half-written, and Compare rebuilds
 * the expected header with this unit's fuse ID before comparing byte by byte.
 */
#include "firmware/BootDataEeprom.h"

#include <algorithm>
#include <cctype>

#include "KvFirmwareApi.h"
#include "KvRegisterApi.h"

namespace kavelo {

namespace {

constexpr uint8_t kLowerHalf = 0x54;    // offsets 0x00000-0x0FFFF; 0x55 holds the rest
constexpr uint32_t kHalfSize = 0x10000;
constexpr uint8_t kOffsetLength = 2;
constexpr size_t kChunk = 128;          // one read stays inside one page, so inside one half

// The version-3 header: the fuse ID the write stamps, and its two checksums, each the byte sum
// modulo 65535 of the bytes before it, stored little-endian.
constexpr size_t kHeaderSize = 125;
constexpr uint8_t kLayout3 = 3;
constexpr size_t kFuseIdOffset = 5;
constexpr size_t kFuseIdBytes = 16;
constexpr size_t kFixChecksum = 101;
constexpr size_t kTotalChecksum = 123;
constexpr uint32_t kModulus = 0xFFFF;

// Example: bytes summing to 65535 give 0 and bytes summing to 65536 give 1, since the modulus is
// 65535, not 65536.
uint16_t Sum(const std::vector<uint8_t>& bytes, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint16_t>(sum % kModulus);
}

uint16_t Stored(const std::vector<uint8_t>& bytes, size_t at)
{
    // Little-endian: bytes 0x34 then 0x12 read as 0x1234.
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void Store(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

bool SumsHold(const std::vector<uint8_t>& header)
{
    return Stored(header, kFixChecksum) == Sum(header, kFixChecksum) &&
           Stored(header, kTotalChecksum) == Sum(header, kTotalChecksum);
}

bool Erased(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0xFF; });
}

// The bytes written per unit: the fuse ID at offsets 5 to 20 and the checksum pairs at 101 to 102
// and 123 to 124.
bool IsStampByte(size_t offset)
{
    return (offset >= kFuseIdOffset && offset < kFuseIdOffset + kFuseIdBytes) ||
           offset == kFixChecksum || offset == kFixChecksum + 1 || offset == kTotalChecksum ||
           offset == kTotalChecksum + 1;
}

}  // namespace

bool BootDataEeprom::Read(const std::shared_ptr<KvCamera>& camera, size_t length, std::vector<uint8_t>& bytes)
{
    bytes.assign(length, 0);
    for (size_t offset = 0; offset < length;) {
        // Up to the next page boundary, so that a read never crosses from one half into the other.
        const size_t part = std::min(kChunk - offset % kChunk, length - offset);
        const auto device = static_cast<uint8_t>(kLowerHalf + offset / kHalfSize);
        if (KvGenericI2CRead(camera, device, kOffsetLength, static_cast<uint32_t>(offset % kHalfSize),
                             static_cast<uint16_t>(part), bytes.data() + offset) < 0)
            return false;
        offset += part;
    }
    return true;
}

std::optional<std::vector<uint8_t>> BootDataEeprom::SensorFuseId(const std::shared_ptr<KvCamera>& camera)
{
    std::string text;
    // Needs at least 32 characters; anything after them is ignored, and any non-hex pair gives no
    // ID.
    if (KvReadSensorFuseId(camera, text) != 0 || text.size() < 2 * kFuseIdBytes)
        return std::nullopt;
    std::vector<uint8_t> id(kFuseIdBytes);
    for (size_t i = 0; i < kFuseIdBytes; ++i) {
        const std::string pair = text.substr(2 * i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return std::nullopt;
        id[i] = static_cast<uint8_t>(std::stoul(pair, nullptr, 16));
    }
    return id;
}

bool BootDataEeprom::HoldsBody(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image)
{
    // An image no longer than the header has no body, so it holds trivially; the header itself is
    // never compared here.
    if (image.size() <= kHeaderSize)
        return true;
    std::vector<uint8_t> held;
    if (!Read(camera, image.size(), held))
        return false;
    return std::equal(held.begin() + kHeaderSize, held.end(), image.begin() + kHeaderSize);
}

std::optional<std::string> BootDataEeprom::Unfinished(const std::shared_ptr<KvCamera>& camera, bool askSensor)
{
    std::vector<uint8_t> header;
    // An unreadable, all-0xFF or non-version-3 header gives no verdict, so only a version-3 header
    // can be reported unfinished.
    if (!Read(camera, kHeaderSize, header) || Erased(header) || header[0] != kLayout3)
        return std::nullopt;
    if (!SumsHold(header))
        return std::string("its header's checksums do not sum up (the write puts them in last)");
    if (!askSensor)
        return std::nullopt;
    const std::optional<std::vector<uint8_t>> id = SensorFuseId(camera);
    // A fuse ID that cannot be read gives no verdict rather than a mismatch.
    if (id && !std::equal(id->begin(), id->end(), header.begin() + kFuseIdOffset))
        return std::string("its header does not carry this unit's sensor ID (the write stamps it after the last page)");
    return std::nullopt;
}

BootDataEeprom::Comparison BootDataEeprom::Compare(const std::shared_ptr<KvCamera>& camera,
                                                   const std::vector<uint8_t>& image)
{
    Comparison comparison;
    comparison.compared = image.size();
    std::vector<uint8_t> expected(image);
    const bool stamped = expected.size() >= kHeaderSize && expected[0] == kLayout3;
    if (stamped) {
        const std::optional<std::vector<uint8_t>> id = SensorFuseId(camera);
        comparison.stampCompared = id.has_value();
        if (id) {
            std::copy(id->begin(), id->end(), expected.begin() + kFuseIdOffset);
            // The fix checksum is stored before the total is summed, because the total covers
            // bytes 0 to 122, which include the fix checksum at 101 to 102.
            Store(expected, kFixChecksum, Sum(expected, kFixChecksum));
            Store(expected, kTotalChecksum, Sum(expected, kTotalChecksum));
        }
    }
    std::vector<uint8_t> held;
    if (!Read(camera, expected.size(), held)) {
        comparison.problem = "the EEPROM does not answer";
        return comparison;
    }
    comparison.read = true;
    for (size_t offset = 0; offset < expected.size(); ++offset) {
        // Without a readable fuse ID the stamp bytes are skipped, since the image cannot know
        // them, and stampCompared tells the caller so. firstDifference is set only when a byte
        // differs.
        if (held[offset] == expected[offset] || (stamped && !comparison.stampCompared && IsStampByte(offset)))
            continue;
        comparison.firstDifference = offset;
        break;
    }
    return comparison;
}

}  // namespace kavelo
