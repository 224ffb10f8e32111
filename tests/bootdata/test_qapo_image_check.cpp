// QAPO boot-data images judged without a board: the header's version, product and sums, and the
// refusals the EEPROM upgrade makes before it erases anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "FileScratch.h"
#include "KvFirmwareApi.h"
#include "QapoImages.h"

namespace {
namespace qapo_image_check {

// Every field of a judgement, one line each, to compare two judgements whole.
std::string Judgement(const KvFirmwareImageInfo& info)
{
    // Joining every field lets the test compare the file check and the in-memory check in one
    // expectation whose failure shows each differing field.
    return std::to_string(static_cast<int>(info.kind)) + "\n" + info.kindName + "\n" + info.mcu + "\n" + info.version +
           "\n" + info.product + "\n" + info.fpgaPart + "\n" + std::to_string(info.fileSize) + "\n" +
           std::to_string(info.writeSize) + "\n" + (info.checksumsHold ? "hold" : "do not hold") + "\n" +
           info.destination + "\n" + info.problem;
}

using bootdatatest::QapoImage;
using kvtest::Bytes;
using ::testing::StartsWith;

// Takes the bytes by value and shortens the copy.
Bytes Cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// Builds a version-2 image: a 144-byte header with version 1.2.3, then filler up to 344 bytes. The
// upgrade writes all of it, giving writeSize 344 and version "01.02.03".
Bytes VersionTwo()
{
    KvHeaderV2 header{};
    header.headerVersion = 2;
    std::strncpy(header.productName, "QAPO-AR0144-M", sizeof(header.productName));
    header.productVersion = 1;
    header.versionMinor = 2;
    header.versionPatch = 3;
    Bytes bytes(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + 144);
    bytes.resize(344, 0x21);
    return bytes;
}

struct QapoCase {
    const char* name;
    std::function<Bytes()> file;
    int result;
    const char* version;
    const char* product;
    // This is what the upgrade would write, or 0 when it refuses. For a version-3 image it is the
    // 125-byte header, the content and the 80-byte profile, so 300 bytes of content give 505.
    uint64_t writeSize;
    bool checksumsHold;
    const char* problem;
};

// Prints a case by its name, since the std::function member has nothing readable to show.
void PrintTo(const QapoCase& c, std::ostream* os) { *os << c.name; }

class QapoImageCheck : public ::testing::TestWithParam<QapoCase> {
protected:
    bootdatatest::FileScratch scratch;
};

TEST_P(QapoImageCheck, SaysWhatTheBootDataAreAndWhetherTheUpgradeTakesThem)
{
    const QapoCase& c = GetParam();
    const Bytes bytes = c.file();
    KvFirmwareImageInfo info;

    EXPECT_EQ(KvCheckFirmwareImage(scratch.write("bootdata.bin", bytes), info), c.result);

    // Kind, names and destination are the same for every case, refused ones included.
    EXPECT_EQ(static_cast<int>(info.kind), 4);
    EXPECT_EQ(info.kindName, "QAPO boot data");
    EXPECT_EQ(info.mcu, "");
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.product, c.product);
    EXPECT_EQ(info.fpgaPart, "");
    EXPECT_EQ(info.fileSize, bytes.size());
    EXPECT_EQ(info.writeSize, c.writeSize);
    EXPECT_EQ(info.checksumsHold, c.checksumsHold);
    EXPECT_EQ(info.destination, "QAPO boot-data EEPROM");
    EXPECT_EQ(info.problem, c.problem);

    // The same bytes handed over directly are judged alike.
    KvFirmwareImageInfo data;
    EXPECT_EQ(KvCheckFirmwareImageData(bytes, data), c.result);
    EXPECT_EQ(Judgement(data), Judgement(info));
}

// The EEPROM holds at most 131072 bytes. Content of 131072 - 205 makes 125 + 130867 + 80 = 131072
// and is taken, while one more byte is refused. A file cut at 300 bytes falls short of the 425
// bytes (header plus content) its header announces.
INSTANTIATE_TEST_SUITE_P(
    Images, QapoImageCheck,
    ::testing::Values(
        QapoCase{"Good", [] { return QapoImage("QAPO-AR0234-C"); }, 0, "24.07.01.00", "QAPO-AR0234-C", 505, true, ""},
        // The upgrade writes both sums anew: broken ones refuse nothing.
        QapoCase{"SumsBroken", [] { return QapoImage("QAPO-AR0234-C", 300, false); }, 0, "24.07.01.00",
                 "QAPO-AR0234-C", 505, false, ""},
        QapoCase{"CutInItsContent", [] { return Cut(QapoImage("QAPO-AR0234-C"), 300); }, 1, "24.07.01.00",
                 "QAPO-AR0234-C", 0, true,
                 "Firmware of 300 bytes ends before the 425 bytes its boot-data header announces"},
        QapoCase{"CutInItsHeader", [] { return Cut(QapoImage("QAPO-AR0234-C"), 100); }, 1, "", "", 0, false,
                 "Firmware of 100 bytes is shorter than its version-3 boot-data header (125 bytes)"},
        QapoCase{"LargerThanTheEeprom", [] { return QapoImage("QAPO-AR0234-C", 131072 - 205 + 1); }, 1, "", "", 0,
                 false, "Invalid firmware size: 131073 bytes (valid range: 1 ~ 131072)"},
        QapoCase{"FillsTheEeprom", [] { return QapoImage("QAPO-AR0234-C", 131072 - 205); }, 0, "24.07.01.00",
                 "QAPO-AR0234-C", 131072, true, ""},
        QapoCase{"VersionTwo", VersionTwo, 0, "01.02.03", "QAPO-AR0144-M", 344, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace qapo_image_check
}  // namespace
