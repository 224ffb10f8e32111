/*
 * Assembles QAPU firmware images in file order: the 4 version bytes, four 32-bit words giving each
 * section's address and length, the control and boot-data sections, and then the optional records.
 * The offset helpers add up the same sizes that build() writes, so offsets derived from them line
 * up with the built bytes. The version is written twice, once in the head and once, through
 * stampHeaderVersion(), in the default boot-data header.
 */
#include "harness/QapuImageBuilder.h"

#include "harness/BoardBuilder.h"

#include <algorithm>

namespace kvtest {

namespace {

constexpr std::size_t kHeadSize = 20;
constexpr std::size_t kRecordHeadSize = 8;

// A record's head is its address followed by its length (8 bytes), and the data follows. A stated
// length changes only the head, not the bytes appended.
void appendRecord(Bytes& out, const QapuImageBuilder::Record& record)
{
    appendLittleEndian32(out, record.address);
    appendLittleEndian32(out, record.statedLength.value_or(static_cast<std::uint32_t>(record.data.size())));
    out.insert(out.end(), record.data.begin(), record.data.end());
}

}  // namespace

void appendLittleEndian32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

QapuImageBuilder QapuImageBuilder::nxp()
{
    QapuImageBuilder image;
    image.controlAddress = 0;
    // At 0x840 bytes starting from 0, the control section covers the NXP entry point at 0x800.
    image.control = Bytes(0x840, 0xC0);
    image.product = Record{0x3FC00, Bytes(16, 1), std::nullopt};
    return image;
}

Bytes QapuImageBuilder::bootDataSection() const
{
    // Bytes a test supplies are used as they are, without a version stamp or checksums.
    if (!bootData.empty())
        return bootData;
    Bytes section = bootDataHeaderV3("QAPU-AR0234", 'C');
    stampHeaderVersion(section, version);
    section.insert(section.end(), 32, 0xB0);
    return section;
}

void stampHeaderVersion(Bytes& header, const std::array<std::uint8_t, 4>& version)
{
    constexpr std::size_t kMakerVersion = 103;
    constexpr std::size_t kVendorVersion = 105;
    constexpr std::size_t kCustomNumber = 107;
    constexpr std::size_t kFixChecksum = 101;
    constexpr std::size_t kTotalChecksum = 123;
    constexpr std::size_t kHeaderSize = 125;
    // A header shorter than 125 bytes is left untouched, without any error.
    if (header.size() < kHeaderSize)
        return;
    header[kMakerVersion] = version[0];
    header[kMakerVersion + 1] = version[1];
    header[kVendorVersion] = version[2];
    header[kVendorVersion + 1] = 0;
    header[kCustomNumber] = version[3];
    header[kCustomNumber + 1] = 0;
    auto sum = [&header](std::size_t count) {
        std::uint32_t total = 0;
        for (std::size_t i = 0; i < count; ++i)
            total += header[i];
        // Taking the sum modulo 0xFFFF means a sum of exactly 0xFFFF gives 0.
        return static_cast<std::uint16_t>(total % 0xFFFF);
    };
    const std::uint16_t fix = sum(kFixChecksum);
    header[kFixChecksum] = static_cast<std::uint8_t>(fix);
    header[kFixChecksum + 1] = static_cast<std::uint8_t>(fix >> 8);
    // This runs after the fixed checksum has been written, so the total also covers bytes 101 and
    // 102.
    const std::uint16_t total = sum(kTotalChecksum);
    header[kTotalChecksum] = static_cast<std::uint8_t>(total);
    header[kTotalChecksum + 1] = static_cast<std::uint8_t>(total >> 8);
}

std::size_t QapuImageBuilder::bootDataOffset() const { return kHeadSize + control.size(); }
// bootDataSection() rebuilds the section on every call, so the offset follows the current version
// and bootData.
std::size_t QapuImageBuilder::productOffset() const { return bootDataOffset() + bootDataSection().size(); }

std::size_t QapuImageBuilder::calibrationOffset() const
{
    return productOffset() + (product ? kRecordHeadSize + product->data.size() : 0);
}

Bytes QapuImageBuilder::build() const
{
    const Bytes section = bootDataSection();
    // The 4 version bytes and the four words below make up the 20-byte head (kHeadSize).
    Bytes out(version.begin(), version.end());
    appendLittleEndian32(out, controlAddress);
    appendLittleEndian32(out, statedControlLength.value_or(static_cast<std::uint32_t>(control.size())));
    appendLittleEndian32(out, bootDataAddress);
    appendLittleEndian32(out, statedBootDataLength.value_or(static_cast<std::uint32_t>(section.size())));
    out.insert(out.end(), control.begin(), control.end());
    out.insert(out.end(), section.begin(), section.end());
    if (product)
        appendRecord(out, *product);
    if (calibration)
        appendRecord(out, *calibration);
    return out;
}

Bytes QapuImageBuilder::truncated(const Bytes& image, std::size_t length)
{
    // The length is clamped so the iterator never passes the end; a length of 0 gives an empty
    // image.
    return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(length, image.size())));
}

}  // namespace kvtest
