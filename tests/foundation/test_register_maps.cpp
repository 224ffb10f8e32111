// Register-name maps of the QAPU and QAPO board families.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TableCopies.h"
#include "foundation/KvQAPORegister.h"
#include "foundation/KvQAPURegister.h"

namespace {

using RegisterTable = tablecopy::RegisterTable;
using Info = KvDecodeRegister::KvRegisterInfo;

bool operator==(const Info& a, const Info& b)
{
    return a.address == b.address && a.msb == b.msb && a.width == b.width;
}

std::set<std::string> Names(const RegisterTable& table)
{
    std::set<std::string> names;
    for (const auto& row : table) {
        names.insert(row.first);
    }
    return names;
}

bool SameRows(const RegisterTable& a, const RegisterTable& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (const auto& [name, info] : a) {
        const auto other = b.find(name);
        if (other == b.end() || !(other->second == info)) {
            return false;
        }
    }
    return true;
}

struct TableCase {
    const char* name;
    const RegisterTable* table;
    std::size_t rows;
};

struct RowCase {
    const char* table;
    const RegisterTable* rows;
    const char* name;
    Info info;
};

} // namespace

TEST(RegisterMaps, EachTableHasItsRowCount)
{
    const std::vector<TableCase> cases = {
        {"QAPU CameraInfo", &KvQAPURegister::CameraInfo, 9},   {"QAPU CameraProfile", &KvQAPURegister::CameraProfile, 5},
        {"QAPU ISPCtrl", &KvQAPURegister::ISPCtrl, 22},        {"QAPU ISPHeader", &KvQAPURegister::ISPHeader, 16},
        {"QAPO CameraProfile", &KvQAPORegister::CameraProfile, 5}, {"QAPO ISPCtrl", &KvQAPORegister::ISPCtrl, 22},
        {"QAPO ISPHeader", &KvQAPORegister::ISPHeader, 16},
    };
    for (const TableCase& c : cases) {
        EXPECT_EQ(c.table->size(), c.rows) << c.name;
    }
}

TEST(RegisterMaps, SpotRowsHoldTheirPlaces)
{
    const std::vector<RowCase> cases = {
        {"QAPU CameraInfo", &KvQAPURegister::CameraInfo, "Year", {0x3000, 15, 8}},
        {"QAPU CameraInfo", &KvQAPURegister::CameraInfo, "Month", {0x3000, 7, 8}},
        {"QAPU CameraInfo", &KvQAPURegister::CameraInfo, "Sensor_Custom_ID", {0x300A, 15, 16}},
        {"QAPU CameraProfile", &KvQAPURegister::CameraProfile, "Framerate", {0x310A, 7, 8}},
        {"QAPU ISPCtrl", &KvQAPURegister::ISPCtrl, "ExposureTime", {0x3118, 15, 32}},
        {"QAPU ISPCtrl", &KvQAPURegister::ISPCtrl, "FlickMode", {0x317C, 6, 7}},
        {"QAPU ISPCtrl", &KvQAPURegister::ISPCtrl, "MIPIFreq", {0x317E, 15, 16}},
        {"QAPU ISPHeader", &KvQAPURegister::ISPHeader, "ProductName", {0x4014, 7, 512}},
        {"QAPU ISPHeader", &KvQAPURegister::ISPHeader, "ProfileCheck", {0x4100, 15, 8}},
        {"QAPO CameraProfile", &KvQAPORegister::CameraProfile, "Throughput", {0x6132, 15, 10}},
        {"QAPO ISPCtrl", &KvQAPORegister::ISPCtrl, "ExposureGain", {0x5006, 16, 8}},
        {"QAPO ISPCtrl", &KvQAPORegister::ISPCtrl, "FlipMode", {0x100C, 2, 3}},
        {"QAPO ISPCtrl", &KvQAPORegister::ISPCtrl, "FlickMode", {0x5440, 15, 16}},
        {"QAPO ISPHeader", &KvQAPORegister::ISPHeader, "ProductName", {0x0014, 7, 512}},
        {"QAPO ISPHeader", &KvQAPORegister::ISPHeader, "ProfileCheck", {0x007C, 7, 8}},
    };
    for (const RowCase& c : cases) {
        const auto row = c.rows->find(c.name);
        ASSERT_NE(row, c.rows->end()) << c.table << " " << c.name;
        EXPECT_EQ(row->second.address, c.info.address) << c.table << " " << c.name;
        EXPECT_EQ(row->second.msb, c.info.msb) << c.table << " " << c.name;
        EXPECT_EQ(row->second.width, c.info.width) << c.table << " " << c.name;
    }
}

TEST(RegisterMaps, NamesAreExactAndCaseSensitive)
{
    for (const RegisterTable* table : {&KvQAPURegister::ISPCtrl, &KvQAPORegister::ISPCtrl}) {
        EXPECT_EQ(table->count("JpegQual"), 1u);
        for (const char* wrong : {"JpegQuality", "jpegqual", "JPEGQUAL", "JpegQual ", " JpegQual", "Jpeg"}) {
            EXPECT_EQ(table->count(wrong), 0u) << wrong;
        }
    }
    EXPECT_EQ(KvQAPURegister::CameraInfo.count("Sensor_Chip_ID"), 1u);
    EXPECT_EQ(KvQAPURegister::CameraInfo.count("SensorChipID"), 0u);
}

TEST(RegisterMaps, BothFamiliesNameTheSameFields)
{
    EXPECT_EQ(Names(KvQAPURegister::CameraProfile), Names(KvQAPORegister::CameraProfile));
    EXPECT_EQ(Names(KvQAPURegister::ISPCtrl), Names(KvQAPORegister::ISPCtrl));
    EXPECT_EQ(Names(KvQAPURegister::ISPHeader), Names(KvQAPORegister::ISPHeader));
}

TEST(RegisterMaps, QapuHeaderLiesAtTheQapoOffsetsPlus0x4000ExceptTheProfileByte)
{
    for (const auto& [name, qapo] : KvQAPORegister::ISPHeader) {
        const Info& qapu = KvQAPURegister::ISPHeader.at(name);
        if (name == "ProfileCheck") {
            continue;
        }
        EXPECT_EQ(qapu.address, qapo.address + 0x4000) << name;
        EXPECT_EQ(qapu.msb, qapo.msb) << name;
        EXPECT_EQ(qapu.width, qapo.width) << name;
    }
    const Info& qapuProfile = KvQAPURegister::ISPHeader.at("ProfileCheck");
    const Info& qapoProfile = KvQAPORegister::ISPHeader.at("ProfileCheck");
    EXPECT_EQ(qapuProfile.address, 0x4100);
    EXPECT_EQ(qapuProfile.msb, 15);
    EXPECT_EQ(qapoProfile.address, 0x007C);
    EXPECT_EQ(qapoProfile.msb, 7);
}

TEST(RegisterMaps, HeaderFieldsCoverDistinctBytesOfTheHeader)
{
    // Header byte b lies in the high byte of word b when b is even, in the low byte of word b - 1
    // when odd. Every field but the profile byte covers bytes of its own within the 125-byte header.
    std::vector<int> owner(125, 0);
    for (const auto& [name, info] : KvQAPORegister::ISPHeader) {
        if (name == "ProfileCheck") {
            continue;
        }
        ASSERT_EQ(info.width % 8, 0u) << name;
        const int firstByte = info.address + (info.msb == 15 ? 0 : 1);
        for (int b = firstByte; b < firstByte + static_cast<int>(info.width / 8); ++b) {
            ASSERT_LT(b, 125) << name;
            EXPECT_EQ(owner[static_cast<std::size_t>(b)]++, 0) << name << " overlaps at byte " << b;
        }
    }
}

TEST(RegisterMaps, EverySourceFileHoldsItsOwnCopyOfTheSameRows)
{
    const std::vector<const RegisterTable*> mine = {
        &KvQAPURegister::CameraInfo,    &KvQAPURegister::CameraProfile, &KvQAPURegister::ISPCtrl,
        &KvQAPURegister::ISPHeader,     &KvQAPORegister::CameraProfile, &KvQAPORegister::ISPCtrl,
        &KvQAPORegister::ISPHeader,
    };
    const auto other = tablecopy::RegisterTables();
    ASSERT_EQ(other.size(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_NE(other[i], mine[i]) << "table " << i << " must be private to each source file";
        EXPECT_TRUE(SameRows(*other[i], *mine[i])) << "table " << i;
    }
}
