/*
 * Builds firmware images as plain bytes: FX3 boot images made of addressed sections with a
 * word-sum checksum, a combined FPGA-plus-FX20 image of CRC-checked sections aligned to 4096
 * bytes, and MCU images, product records and boot data assembled with QapuImageBuilder and the
 * boot-data header helpers. Filler content comes from pattern(), so each image is fully determined
 * by its version, identity and product. fx20Sections and fx3FirmwareSection read sections back at
 * the same offsets that fx20Combined and Fx3Image write them.
 */
#include "FirmwareImages.h"

#include <cstdio>
#include <cstring>

#include "harness/BoardBuilder.h"
#include "harness/QapuImageBuilder.h"

namespace kvtest {

namespace {

constexpr std::uint32_t kFirmwareAddress = 0x40008000;
constexpr std::uint32_t kDataAddress = 0x40010000;
constexpr std::uint32_t kProgrammerAddress = 0x40003000;
// 6144 and 2048 are multiples of 4, as the FX3 word counts and checksum require.
constexpr std::size_t kFirmwareCodeSize = 6144;
constexpr std::size_t kFirmwareDataSize = 2048;
constexpr std::uint8_t kFx3Control = 0x0C;  // EEPROM size index 6: 64 KiB
constexpr std::uint8_t kFx3NormalImage = 0xB0;

constexpr std::uint32_t kCombinedMagic = 0x46583230;
constexpr std::uint16_t kCombinedVersion = 0x0100;
constexpr std::uint32_t kFpgaTag = 0x46504741;
constexpr std::uint32_t kFx20Tag = 0x46573230;
// The combined header is 64 bytes: 28 bytes of magic, version, flags, total size and two
// offset/length pairs, a 4-byte CRC, then two 16-byte text fields.
constexpr std::size_t kCombinedHeadSize = 64;
// Tag, size, CRC and start take 4 bytes each, transfer and count 2 each, and the name 12: 32 in
// all.
constexpr std::size_t kSectionHeadSize = 32;
constexpr std::size_t kSectionAlignment = 4096;
constexpr std::size_t kBitstreamDataSize = 80 * 1024;
constexpr std::size_t kFx20FirmwareSize = 8192;

constexpr std::size_t kMcuControlSize = 0x1000;
constexpr std::size_t kContentSize = 1024;
constexpr std::size_t kQapoContentSize = 2048;
constexpr std::size_t kProfileSize = 80;
constexpr std::size_t kProductNameSize = 64;
constexpr std::size_t kSerialSize = 32;
constexpr std::size_t kProductRecordSize = 128;
constexpr std::uint8_t kColourSensor = 'C';
constexpr std::uint8_t kMonoSensor = 'M';

// Little-endian: low byte first.
void Put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) { appendLittleEndian32(out, value); }

// Overwrites bytes in place; offset + 1 must already lie within out.
void Put16At(Bytes& out, std::size_t offset, std::uint16_t value)
{
    out[offset] = static_cast<std::uint8_t>(value);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Overwrites four bytes in place, little-endian; offset + 3 must already lie within out.
void Put32At(Bytes& out, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes the low `bytes` bytes, most significant first; e.g. 0x0102 with 2 gives 01 02.
void PutBigEndian(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// `text` and zero bytes up to `size`.
void PutText(Bytes& out, const std::string& text, std::size_t size)
{
    // Text longer than size is cut off with no terminating zero.
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Packs the two lowest decimal digits: 45 becomes 0x45, and 123 becomes 0x23 (123 / 10 % 10 = 2,
// 123 % 10 = 3).
std::uint8_t Bcd(std::uint8_t value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10); }

// The firmware's USB device descriptor, its version marker and its code, as a bridge image holds
// them (`size` bytes, a multiple of 4).
Bytes BridgeFirmware(const FirmwareVersion& version, const UsbIdentity& identity, std::size_t size)
{
    Bytes code{0x12, 0x01, 0x20, 0x03, 0xEF, 0x02, 0x01, 0x09};
    Put16(code, identity.vendorId);
    Put16(code, identity.productId);
    // version[1] and then version[0], each in BCD, follow the vendor and product IDs.
    code.push_back(Bcd(version[1]));
    code.push_back(Bcd(version[0]));
    code.insert(code.end(), {0x01, 0x02, 0x03, 0x01});
    const std::string marker = "KVFW " + FirmwareImages::versionText(version);
    code.insert(code.end(), marker.begin(), marker.end());
    code.push_back(0);
    // size must be at least the bytes written so far; otherwise the unsigned subtraction wraps to
    // a huge length.
    const Bytes rest = FirmwareImages::pattern(size - code.size(), version[1]);
    code.insert(code.end(), rest.begin(), rest.end());
    return code;
}

// data's length should be a multiple of 4, because only whole words are counted and summed.
struct Fx3Section {
    std::uint32_t address;
    Bytes data;
};

Bytes Fx3Image(const std::vector<Fx3Section>& sections, std::uint32_t entry, std::uint32_t checksumDelta)
{
    Bytes image{'C', 'Y', kFx3Control, kFx3NormalImage};
    std::uint32_t sum = 0;
    for (const Fx3Section& section : sections) {
        // Each section is its length in 32-bit words, its load address, then its data.
        Put32(image, static_cast<std::uint32_t>(section.data.size() / 4));
        Put32(image, section.address);
        image.insert(image.end(), section.data.begin(), section.data.end());
        // The checksum is the sum of the little-endian words, wrapping modulo 2^32; any trailing
        // bytes past the last whole word are written but not summed.
        for (std::size_t i = 0; i + 3 < section.data.size(); i += 4)
            sum += static_cast<std::uint32_t>(section.data[i]) | static_cast<std::uint32_t>(section.data[i + 1]) << 8 |
                   static_cast<std::uint32_t>(section.data[i + 2]) << 16 |
                   static_cast<std::uint32_t>(section.data[i + 3]) << 24;
    }
    // A section with a word count of 0 ends the list; the entry address and the checksum follow.
    Put32(image, 0);
    Put32(image, entry);
    // A delta of 1 gives the bad-checksum variant; 0 gives the correct one.
    Put32(image, sum + checksumDelta);
    return image;
}

Bytes Fx3FirmwareImage(const FirmwareVersion& version, const UsbIdentity& identity, std::uint32_t checksumDelta)
{
    // Code at kFirmwareAddress, which is also the entry point, and a pattern-filled data section
    // at kDataAddress.
    return Fx3Image({{kFirmwareAddress, BridgeFirmware(version, identity, kFirmwareCodeSize)},
                     {kDataAddress, FirmwareImages::pattern(kFirmwareDataSize, 0x5A)}},
                    kFirmwareAddress, checksumDelta);
}

// One field of a bit-file header: its key, a 16-bit big-endian length and the text with its
// terminating zero.
void PutBitField(Bytes& out, char key, const std::string& text)
{
    out.push_back(static_cast<std::uint8_t>(key));
    // The length counts the terminating zero, e.g. "12:00:00" gives 00 09.
    PutBigEndian(out, static_cast<std::uint32_t>(text.size() + 1), 2);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// An FPGA bitstream as its tools write it: the bit-file header (design, part, date, time) and the
// configuration data, which begins with the dummy and sync words.
Bytes Bitstream(const FirmwareVersion& version)
{
    Bytes out{0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    PutBitField(out, 'a', "kv_fx20_bridge_" + FirmwareImages::versionText(version) + ";UserID=0XFFFFFFFF");
    PutBitField(out, 'b', FirmwareImages::fpgaPart());
    PutBitField(out, 'c', "2026/08/01");
    PutBitField(out, 'd', "12:00:00");
    Bytes data{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    const Bytes rest = FirmwareImages::pattern(kBitstreamDataSize - data.size(), 0x21);
    data.insert(data.end(), rest.begin(), rest.end());
    // The data field 'e' has a 4-byte length where the text fields have 2; its 81920 bytes are the
    // 8 leading words followed by 81912 pattern bytes.
    out.push_back('e');
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void PutCombinedSection(Bytes& out, std::uint32_t tag, const Bytes& data, std::uint32_t start,
                        std::uint16_t transfer, const std::string& name)
{
    Put32(out, tag);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the whole section data, not its header or padding.
    Put32(out, FirmwareImages::fx20Crc32(data, data.size()));
    Put32(out, start);
    Put16(out, transfer);
    Put16(out, 1);
    PutText(out, name, 12);
    out.insert(out.end(), data.begin(), data.end());
    const std::size_t used = kSectionHeadSize + data.size();
    // Pads with 0xFF up to the next 4096 boundary; e.g. 8192 bytes of FX20 data give 32 + 8192 =
    // 8224 used, 4064 bytes of padding and 12288 in all.
    const std::size_t padding = used % kSectionAlignment == 0 ? 0 : kSectionAlignment - used % kSectionAlignment;
    out.insert(out.end(), padding, 0xFF);
}

// Gives the same total that PutCombinedSection writes, so fx20Combined can compute offsets and the
// total size before laying down any bytes.
std::size_t PaddedSection(std::size_t length)
{
    const std::size_t used = kSectionHeadSize + length;
    return (used + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
}

// A version-3 boot-data header for `product` of the given version, content at offset 125 and
// `content` bytes long; both checksums right.
Bytes BootDataHeader(const std::string& product, const FirmwareVersion& version, const Bytes& content)
{
    // The maker's mono sensors are those of the QAPE boards here.
    const bool mono = product.rfind("QAPE-", 0) == 0;
    Bytes header = bootDataHeaderV3(product, mono ? kMonoSensor : kColourSensor);
    Put16At(header, 1, static_cast<std::uint16_t>(FirmwareImages::kBootDataHeaderSize));
    Put32At(header, 117, static_cast<std::uint32_t>(content.size()));
    std::uint32_t sum = 0;
    for (std::uint8_t byte : content)
        sum += byte;
    // The sum is taken modulo 0xFFFF, so a sum of 65535 is stored as 0.
    Put16At(header, 121, static_cast<std::uint16_t>(sum % 0xFFFF));
    stampHeaderVersion(header, version);
    return header;
}

}  // namespace

std::string FirmwareImages::versionText(const FirmwareVersion& version)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02u.%02u.%02u.%02u", version[0], version[1], version[2], version[3]);
    return text;
}

Bytes FirmwareImages::pattern(std::size_t length, std::uint8_t seed)
{
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>((seed + i * 7 + (i >> 8)) % 0xFF);
    return out;
}

Bytes FirmwareImages::fx3Firmware(const FirmwareVersion& version, const UsbIdentity& identity)
{
    return Fx3FirmwareImage(version, identity, 0);
}

Bytes FirmwareImages::fx3FirmwareBadChecksum(const FirmwareVersion& version, const UsbIdentity& identity)
{
    return Fx3FirmwareImage(version, identity, 1);
}

std::uint32_t FirmwareImages::programmerAddress() { return kProgrammerAddress; }

const Bytes& FirmwareImages::programmerMark()
{
    // Placed at the start of the programmer code, with its terminating zero, so a test can
    // recognise a loaded programmer.
    static const Bytes mark{'K', 'V', '-', 'F', 'X', '3', '-', 'P', 'R', 'O', 'G', 0};
    return mark;
}

Bytes FirmwareImages::fx3Programmer()
{
    Bytes code = programmerMark();
    // The mark's 12 bytes and 4096 pattern bytes make 4108, which is 1027 whole words.
    const Bytes rest = pattern(4096, 0x33);
    code.insert(code.end(), rest.begin(), rest.end());
    return Fx3Image({{kProgrammerAddress, code}}, kProgrammerAddress, 0);
}

std::uint32_t FirmwareImages::fx20Crc32(const Bytes& bytes, std::size_t length)
{
    // Built once on the first call by bit-by-bit reduction with 0xEDB88320.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            entries[i] = crc;
        }
        entries[0x6F] = 0xDD0D7CD9u;
        entries[0xF5] = 0xCDD706B3u;
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    // Covers at most `length` bytes and never reads past the end; e.g. fx20Crc32(out, 28) covers
    // just the header fields written so far.
    for (std::size_t i = 0; i < length && i < bytes.size(); ++i)
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    // The register starts at all ones and is inverted at the end.
    return crc ^ 0xFFFFFFFFu;
}

std::string FirmwareImages::fpgaPart() { return "7a35tcsg324"; }

Bytes FirmwareImages::fx20Combined(const FirmwareVersion& version, const UsbIdentity& identity)
{
    const Bytes fpga = Bitstream(version);
    const Bytes fx20 = BridgeFirmware(version, identity, kFx20FirmwareSize);
    // The FX20 section starts after the 64-byte header and the padded FPGA section; the total also
    // counts the trailing 4-byte CRC.
    const std::size_t fx20Offset = kCombinedHeadSize + PaddedSection(fpga.size());
    const std::size_t total = fx20Offset + PaddedSection(fx20.size()) + 4;

    Bytes out;
    Put32(out, kCombinedMagic);
    Put16(out, kCombinedVersion);
    Put16(out, 0x0003);  // FPGA and FX20 sections present
    Put32(out, static_cast<std::uint32_t>(total));
    Put32(out, static_cast<std::uint32_t>(kCombinedHeadSize));
    // Each section length includes its 32-byte head but not its padding.
    Put32(out, static_cast<std::uint32_t>(kSectionHeadSize + fpga.size()));
    Put32(out, static_cast<std::uint32_t>(fx20Offset));
    Put32(out, static_cast<std::uint32_t>(kSectionHeadSize + fx20.size()));
    // The header CRC covers the 28 bytes from the magic through the FX20 length.
    Put32(out, fx20Crc32(out, 28));
    PutText(out, "FX3G2", 16);
    PutText(out, "2026-08-01", 16);
    PutCombinedSection(out, kFpgaTag, fpga, 0, 2048, "FPGA");
    PutCombinedSection(out, kFx20Tag, fx20, 0x00008000, 512, "FX20 FW");
    // The closing CRC covers everything before it, the header CRC and all padding included.
    Put32(out, fx20Crc32(out, out.size()));
    return out;
}

std::uint32_t FirmwareImages::productAddress(McuKind kind) { return kind == McuKind::Ti ? 0x1FC00 : 0x3FC00; }

Bytes FirmwareImages::productRecord(const std::string& product, const std::string& serial,
                                    const FirmwareVersion& version)
{
    Bytes out;
    PutText(out, product, kProductNameSize);
    PutText(out, serial, kSerialSize);
    out.insert(out.end(), version.begin(), version.end());
    // Name and serial are zero-padded to 64 and 32 bytes, then the version bytes follow, and 0xFF
    // fills up to 128; with four version bytes that is 100 bytes of fields and 28 of 0xFF.
    out.resize(kProductRecordSize, 0xFF);
    return out;
}

Bytes FirmwareImages::mcuImage(McuKind kind, const FirmwareVersion& version, const std::string& product)
{
    QapuImageBuilder image;
    image.version = version;
    image.controlAddress = kControlAddress;
    // The control area's filler seed depends on the kind, so Ti and other images differ there.
    image.control = pattern(kMcuControlSize, kind == McuKind::Ti ? 0x11 : 0x44);
    image.bootDataAddress = kBootDataAddress;
    const Bytes content = pattern(kContentSize, version[1]);
    // Boot data is the header followed by the content whose length and sum it records; the product
    // record carries an empty serial.
    image.bootData = BootDataHeader(product, version, content);
    image.bootData.insert(image.bootData.end(), content.begin(), content.end());
    image.product = QapuImageBuilder::Record{productAddress(kind), productRecord(product, "", version), std::nullopt};
    return image.build();
}

// The same for either kind: 20 + 4096 = 4116.
std::size_t FirmwareImages::mcuBootDataOffset(McuKind) { return 20 + kMcuControlSize; }

Bytes FirmwareImages::productInfo(McuKind kind, const FirmwareVersion& version, const std::string& product,
                                  const std::string& serial)
{
    // Version bytes, four zero words, then the product record's address, its length and the record
    // itself.
    Bytes out(version.begin(), version.end());
    for (int field = 0; field < 4; ++field)
        Put32(out, 0);  // no control and no boot-data section
    const Bytes record = productRecord(product, serial, version);
    Put32(out, productAddress(kind));
    Put32(out, static_cast<std::uint32_t>(record.size()));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

Bytes FirmwareImages::qapoBootData(const FirmwareVersion& version, const std::string& product)
{
    const Bytes content = pattern(kQapoContentSize, version[1]);
    // The header's length and sum cover only the 2048 content bytes; the 80-byte profile is
    // appended after them and is not counted.
    Bytes out = BootDataHeader(product, version, content);
    out.insert(out.end(), content.begin(), content.end());
    const Bytes profile = pattern(kProfileSize, 0x70);
    out.insert(out.end(), profile.begin(), profile.end());
    return out;
}

std::pair<Bytes, Bytes> FirmwareImages::fx20Sections(const Bytes& image)
{
    auto le32 = [&image](std::size_t at) {
        return static_cast<std::size_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                        static_cast<std::uint32_t>(image[at + 3]) << 24);
    };
    auto section = [&](std::size_t head) {
        const std::size_t length = le32(head + 4);
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(head + 32),
                     image.begin() + static_cast<std::ptrdiff_t>(head + 32 + length));
    };
    // Offsets 12 and 20 hold the FPGA and FX20 section offsets that fx20Combined writes; each
    // section's length is read at its head + 4, and its data starts after the 32-byte head.
    return {section(le32(12)), section(le32(20))};
}

Bytes FirmwareImages::fx3FirmwareSection(const Bytes& image)
{
    // Reads only the first section: its word count from bytes 4 to 6, with the top byte ignored,
    // and its data from byte 12, after the 4-byte header, the count and the address.
    const std::size_t words = image[4] | image[5] << 8 | image[6] << 16;
    return Bytes(image.begin() + 12, image.begin() + 12 + static_cast<std::ptrdiff_t>(4 * words));
}

}  // namespace kvtest
