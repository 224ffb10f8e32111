// Boot-data headers read from files: version-2 and version-3 header files of every length around
// the header sizes, QAPU firmware images cut at each boundary, the messages of each refusal, and
// the two header checksums.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FileScratch.h"
#include "KvFirmwareApi.h"
#include "firmware/KvBootDataChecksum.h"
#include "harness/BoardBuilder.h"
#include "harness/LogCapture.h"
#include "harness/QapuImageBuilder.h"

namespace {
namespace header_files {

using kvtest::Bytes;
using ::testing::ElementsAre;

// "[Function][123] text" -> "[Function] text".
std::vector<std::string> WithoutLines(const std::vector<std::string>& messages)
{
    std::vector<std::string> out;
    // Only a numeric bracket right after the leading bracketed name is dropped; digits later in
    // the text, such as a length or a version, stay.
    for (const std::string& m : messages)
        out.push_back(std::regex_replace(m, std::regex(R"(^(\[[^\]]*\])\[[0-9]+\])"), "$1"));
    return out;
}

// Shortens bytes to the given length with the builder's truncation.
Bytes Cut(const Bytes& bytes, size_t length) { return kvtest::QapuImageBuilder::truncated(bytes, length); }

const std::string kV2 = "[KvGetBootdataHeaderV2FromFile] ";
const std::string kV3 = "[KvGetBootdataHeaderV3FromFile] ";

// Each test gets its own scratch folder and a log capture that lives as long as the test.
class HeaderFiles : public ::testing::Test {
protected:
    bootdatatest::FileScratch scratch;
    kvtest::LogCapture log;
};

TEST_F(HeaderFiles, VersionTwoFilesByLength)
{
    Bytes header = kvtest::bootDataHeaderV2("QAPO-AR0144");
    header.push_back(0xEE);  // a 145th byte is not read
    struct Case {
        size_t length;
        int result;
        std::vector<std::string> messages;
    };
    // A version-2 header is 144 bytes: one byte short fails the read, while the exact size and one
    // extra byte both succeed.
    const Case cases[] = {
        {0, -1, {kV2 + "Failed to read header from file"}},
        {143, -1, {kV2 + "Failed to read header from file"}},
        {144, 0, {kV2 + "Valid KvHeaderV2 found"}},
        {145, 0, {kV2 + "Valid KvHeaderV2 found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        log.clear();
        std::unique_ptr<KvHeaderV2> holder;
        EXPECT_EQ(KvGetBootdataHeaderV2FromFile(scratch.write("v2.bin", Cut(header, c.length)), holder), c.result);
        // The holder is filled even when the read fails, so the checks after it never dereference
        // null.
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(WithoutLines(log.messages()), c.messages);
        if (c.result == 0) {
            EXPECT_STREQ(holder->productName, "QAPO-AR0144");
        }
    }
}

TEST_F(HeaderFiles, VersionTwoRefusesOtherVersionsAndMissingFiles)
{
    std::unique_ptr<KvHeaderV2> holder = std::make_unique<KvHeaderV2>();
    KvHeaderV2* before = holder.get();
    const std::string missing = scratch.path("missing.bin");
    EXPECT_EQ(KvGetBootdataHeaderV2FromFile(missing, holder), -1);
    // A missing file leaves the caller's holder object in place rather than replacing it.
    EXPECT_EQ(holder.get(), before);

    Bytes v3 = kvtest::bootDataHeaderV3("QAPU-AR0234", 'C');
    // Padding to 144 bytes lets the length pass, so only the version byte can refuse this file;
    // the holder still receives the header, version 3 included.
    v3.resize(144, 0);
    EXPECT_EQ(KvGetBootdataHeaderV2FromFile(scratch.write("v3.bin", v3), holder), -1);
    EXPECT_NE(holder, nullptr);
    EXPECT_EQ(holder->headerVersion, 3);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre(kV2 + "Open Bootdata File Fail! binfile path=" + missing, kV2 + "Invalid header version: 3"));
}

TEST_F(HeaderFiles, VersionThreeHeaderFilesByLength)
{
    const Bytes header = kvtest::bootDataHeaderV3("QAPO-AR0234", 'C');
    struct Case {
        size_t length;
        int result;
        std::vector<std::string> messages;
    };
    // A version-3 header is 125 bytes; any shorter file fails the read.
    const Case cases[] = {
        {100, -1, {kV3 + "Failed to read header from file"}},
        {124, -1, {kV3 + "Failed to read header from file"}},
        {125, 0, {kV3 + "Valid KvHeaderV3 found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        log.clear();
        Bytes bytes = Cut(header, c.length);
        std::unique_ptr<KvHeaderV3> holder;
        EXPECT_EQ(KvGetBootdataHeaderV3FromFile(scratch.write("v3.bin", bytes), holder), c.result);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(WithoutLines(log.messages()), c.messages);
    }
    // A QAPO boot-data image begins with its header; what follows is not read.
    Bytes image = header;
    image.insert(image.end(), 4096, 0x5A);
    std::unique_ptr<KvHeaderV3> holder;
    EXPECT_EQ(KvGetBootdataHeaderV3FromFile(scratch.write("qapo.bin", image), holder), 0);
    EXPECT_STREQ(holder->productName, "QAPO-AR0234");
}

TEST_F(HeaderFiles, VersionThreeFromAFirmwareImage)
{
    kvtest::QapuImageBuilder image;
    image.version = {24, 7, 1, 2};
    image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(16, 0xAB)};
    std::unique_ptr<KvHeaderV3> holder;
    // The file is not a QAPO header, so the reader tries the QAPU layout, finds the boot-data
    // header inside the image, and logs the image's version from its head.
    EXPECT_EQ(KvGetBootdataHeaderV3FromFile(scratch.write("qapu.bin", image.build()), holder), 0);
    EXPECT_STREQ(holder->productName, "QAPU-AR0234");
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre(kV3 + "Not a valid QAPO KvHeaderV3, trying QAPU format", kV3 + "Bin file version: 24.7.1.2"));
}

// An image cut anywhere inside its boot-data header, or whose control length points past the
// end, fails the header read; an image whose boot data do not start with a version-3 header is
// refused by its version byte.
TEST_F(HeaderFiles, FirmwareImagesCutAtEachBoundary)
{
    kvtest::QapuImageBuilder image;
    const Bytes full = image.build();
    // This is where the boot-data header begins in the image; the cases below cut just before and
    // at its 125-byte end.
    const size_t header = image.bootDataOffset();
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
        std::string last;
    };
    kvtest::QapuImageBuilder farControl = image;
    // A control length that points far past the end fails the header read, just as a cut does.
    farControl.statedControlLength = 0x10000000;
    kvtest::QapuImageBuilder wrongVersion = image;
    wrongVersion.bootData = kvtest::bootDataHeaderV2("QAPU-OLD");
    // Cutting at 125 keeps only the image's start, which is not a header file, so it fails like a
    // header cut by one byte. Only the whole 125 header bytes succeed, logging the default version
    // 24.7.1.0.
    const Case cases[] = {
        {"head only", Cut(full, 125), -1, kV3 + "Failed to read header"},
        {"header cut by one", Cut(full, header + 124), -1, kV3 + "Failed to read header"},
        {"header whole", Cut(full, header + 125), 0, kV3 + "Bin file version: 24.7.1.0"},
        {"control length past the end", farControl.build(), -1, kV3 + "Failed to read header"},
        {"boot data of version 2", wrongVersion.build(), -1, kV3 + "Invalid header version: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::unique_ptr<KvHeaderV3> holder;
        EXPECT_EQ(KvGetBootdataHeaderV3FromFile(scratch.write("cut.bin", c.bytes), holder), c.result);
        // Asserted first, since back() of an empty list would be undefined.
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(WithoutLines(log.messages()).back(), c.last);
    }
}

// An image whose first version byte is 3 reads as a header file.
TEST_F(HeaderFiles, ImageStartingWithThreeIsTakenAsAHeaderFile)
{
    kvtest::QapuImageBuilder image;
    // The first version byte lands at the image's first byte, where a header file keeps its
    // version. The reader therefore takes the first sizeof(KvHeaderV3) bytes as they are.
    image.version = {3, 7, 1, 0};
    const Bytes bytes = image.build();
    std::unique_ptr<KvHeaderV3> holder;
    EXPECT_EQ(KvGetBootdataHeaderV3FromFile(scratch.write("three.bin", bytes), holder), 0);
    EXPECT_EQ(0, std::memcmp(holder.get(), bytes.data(), sizeof(KvHeaderV3)));
}

TEST(BootDataChecksum, SumsModulo65535)
{
    // Compute covers 123 bytes. The fix sum over bytes 0 to 100 is written into bytes 101 and 102,
    // low byte first. The total then sums bytes 0 to 122, the new fix bytes included. With only
    // byte 0 set to 3, that gives 3 and 3 + 3 = 6.
    std::array<uint8_t, 123> bytes{};
    bytes[0] = 3;
    KvBootDataChecksum::Sums sums = KvBootDataChecksum::Compute(bytes);
    EXPECT_EQ(sums.fix, 3);
    EXPECT_EQ(sums.total, 6);
    EXPECT_EQ(bytes[101], 3);
    EXPECT_EQ(bytes[102], 0);

    // Everything 0xFF: 101 x 255 = 25755 = 0x649B; the total counts the new checksum bytes.
    bytes.fill(0xFF);
    sums = KvBootDataChecksum::Compute(bytes);
    EXPECT_EQ(sums.fix, 25755);
    // The total adds the written fix bytes 0x9B and 0x64 and the 20 bytes from 103 to 122.
    EXPECT_EQ(sums.total, 25755 + 0x9B + 0x64 + 20 * 255);
    // Sums reduce modulo 65535, not 65536: 258 x 255 = 65790, which gives 255.
    EXPECT_EQ(KvBootDataChecksum::Sum(std::vector<uint8_t>(258, 0xFF).data(), 258), (258 * 255) % 65535);
}

TEST(BootDataChecksum, AppliedToAHeader)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.contentChecksum = 0x0102;  // summed into the total, never computed
    header.totalChecksum = 0xFFFF;    // not summed
    // Apply computes both sums over the header itself and writes them into its fixChecksum and
    // totalChecksum fields.
    const KvBootDataChecksum::Sums sums = KvBootDataChecksum::Apply(header);
    // Copies: packed fields do not bind to references.
    const uint16_t fix = header.fixChecksum;
    const uint16_t total = header.totalChecksum;
    EXPECT_EQ(fix, 3);
    // The total is 9: version byte 3, the fix checksum's low byte 3, and the content checksum's
    // bytes 1 and 2.
    EXPECT_EQ(total, 3 + 3 + 1 + 2);
    EXPECT_EQ(sums.total, total);
}

}  // namespace header_files
}  // namespace
