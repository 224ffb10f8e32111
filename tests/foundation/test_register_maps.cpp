// Register-name maps of the QAPU and QAPO board families.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TableCopies.h"
#include "TableRows.h"
#include "models/KvQAPORegister.h"
#include "models/KvQAPURegister.h"

namespace {

using RegisterTable = tablecopy::RegisterTable;
using Info = KvDecodeRegister::KvRegisterInfo;

// Collects a table's keys into an ordered set, so two tables compare by names alone, ignoring
// addresses and row order.
std::set<std::string> Names(const RegisterTable& table)
{
    std::set<std::string> names;
    for (const auto& row : table) {
        names.insert(row.first);
    }
    return names;
}

// In the order of tablerows::RegisterTableRows().
std::vector<const RegisterTable*> Tables()
{
    // Indices must match RegisterTableRows and tablecopy::RegisterTables, since the tests pair
    // entries by position.
    return {&KvQAPURegister::CameraInfo,    &KvQAPURegister::CameraProfile, &KvQAPURegister::ISPCtrl,
            &KvQAPURegister::ISPHeader,     &KvQAPORegister::CameraProfile, &KvQAPORegister::ISPCtrl,
            &KvQAPORegister::ISPHeader};
}

struct TableCase {
    const char* name;
    const RegisterTable* table;
    std::size_t rows;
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
    // Each table's row count is checked separately, so a failure names the table.
    for (const TableCase& c : cases) {
        EXPECT_EQ(c.table->size(), c.rows) << c.name;
    }
}

TEST(RegisterMaps, EveryTableHoldsExactlyItsListedRows)
{
    const auto& expected = tablerows::RegisterTableRows();
    const std::vector<const RegisterTable*> tables = Tables();
    // The counts must agree before the position-by-position pairing below.
    ASSERT_EQ(tables.size(), expected.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_TRUE(tablerows::HoldsTheRegisterRows(*tables[i], expected[i])) << expected[i].table;
    }
}

TEST(RegisterMaps, NamesAreExactAndCaseSensitive)
{
    // Lookup is exact: other letter case, an extra suffix, blanks, or a prefix all miss.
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
        // Every QAPO header name must exist in QAPU as well; at() throws std::out_of_range
        // otherwise, which fails the test.
        const Info& qapu = KvQAPURegister::ISPHeader.at(name);
        if (name == "ProfileCheck") {
            continue;
        }
        // For example, a QAPO field at 0x0010 must sit at 0x4010 in QAPU, with the same msb and
        // width.
        EXPECT_EQ(qapu.address, qapo.address + 0x4000) << name;
        EXPECT_EQ(qapu.msb, qapo.msb) << name;
        EXPECT_EQ(qapu.width, qapo.width) << name;
    }
    const Info& qapuProfile = KvQAPURegister::ISPHeader.at("ProfileCheck");
    const Info& qapoProfile = KvQAPORegister::ISPHeader.at("ProfileCheck");
    // ProfileCheck is the one field that breaks the offset rule, so its addresses and msb are
    // pinned directly.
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
        // Each field must cover whole bytes; otherwise the byte count below would drop a
        // remainder.
        ASSERT_EQ(info.width % 8, 0u) << name;
        // msb 15 starts the field in the word's high byte (byte = address), and any other msb in
        // the low byte (address + 1). For example, address 0x0010 with msb 7 and width 16 covers
        // bytes 17 and 18.
        const int firstByte = info.address + (info.msb == 15 ? 0 : 1);
        for (int b = firstByte; b < firstByte + static_cast<int>(info.width / 8); ++b) {
            ASSERT_LT(b, 125) << name;
            // The counter is read before it is incremented, so any value other than 0 means a
            // second field has claimed this byte.
            EXPECT_EQ(owner[static_cast<std::size_t>(b)]++, 0) << name << " overlaps at byte " << b;
        }
    }
}

// The copies another source file built from the same headers: private objects of their own,
// with the same listed rows.
TEST(RegisterMaps, EverySourceFileHoldsItsOwnCopyOfTheListedRows)
{
    const auto& expected = tablerows::RegisterTableRows();
    const std::vector<const RegisterTable*> mine = Tables();
    const auto other = tablecopy::RegisterTables();
    ASSERT_EQ(other.size(), expected.size());
    for (std::size_t i = 0; i < other.size(); ++i) {
        // Different addresses show that each source file's copy is a separate object.
        EXPECT_NE(other[i], mine[i]) << expected[i].table << " must be private to each source file";
        EXPECT_TRUE(tablerows::HoldsTheRegisterRows(*other[i], expected[i])) << expected[i].table;
    }
}
