// kavelo sensor-config export and decode, run as a user runs them on the simulated machine: the
// dump compared with the registers the maker camera's MCU holds, and its decoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SensorTestbed.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using sensortest::Keys;
using sensortest::Parse;
using sensortest::Slurp;

// The exact top-level keys that `export --json` must print, with none missing and none extra; the
// docs test at the end checks this set too.
const std::set<std::string> kExportKeys = {"camera", "file", "bytes"};
const std::set<std::string> kDecodeKeys = {"dump", "file"};

// The dump opens with a header of this many bytes, and the address records follow it.
constexpr std::size_t kHeaderBytes = 79;
// 79 + 310 × 4 = 1319, so any other size means a record is missing or extra.
constexpr std::size_t kDumpBytes = 1319;  // the header and 310 records of 4 bytes

// Runs the kavelo command-line tool against the testbed's simulated MCU, so each dump can be
// checked against the MCU's live register values.
class KaveloSensorConfig : public sensortest::SensorTestbed {
protected:
    // Every record of a dump holds the two bytes the MCU has at its address, high byte first.
    void expectRecordsOfTheMcu(const std::string& dump)
    {
        // A fatal assert here stops the walk over the records, which would otherwise check a wrong
        // layout.
        ASSERT_EQ(dump.size(), kDumpBytes);
        // The length form of the constructor keeps the trailing NUL, which a plain literal would
        // drop. It checks that the product name is NUL-padded at offset 0.
        EXPECT_EQ(dump.substr(0, 14), std::string("DRO Simulated\0", 14));
        // A second NUL-ended text starts at offset 64 of the header.
        EXPECT_EQ(dump.substr(64, 7), std::string("26.9.1\0", 7));
        // Collecting the addresses lets the check below catch a dump that repeats one address in
        // place of another.
        std::set<std::uint32_t> addresses;
        // The `at + 4 <= size` bound stops at the last whole record.
        for (std::size_t at = kHeaderBytes; at + 4 <= dump.size(); at += 4) {
            // Reading through `uint8_t` keeps bytes above 0x7F from sign-extending when they are
            // shifted or compared.
            const auto* record = reinterpret_cast<const std::uint8_t*>(dump.data() + at);
            // The address is stored low byte first, so bytes 0x3E 0x31 give 0x313E.
            const std::uint32_t address = record[0] | (record[1] << 8);
            addresses.insert(address);
            EXPECT_EQ((kvtest::Bytes{record[2], record[3]}), mcu().get(address, 2)) << std::hex << address;
        }
        // Since there are 310 records, 310 distinct addresses means no address repeats.
        EXPECT_EQ(addresses.size(), 310u);
        // These addresses must be among the records, including 0x313E, which the export test sets.
        for (const std::uint32_t address : {0x3000u, 0x313Eu, 0x4000u, 0x414Eu, 0x513Eu})
            EXPECT_TRUE(addresses.count(address)) << std::hex << address;
    }
};

TEST_F(KaveloSensorConfig, ExportWritesTheMcuRegistersToAFileOrStandardOutput)
{
    mcu().setWord(0x313E, 0x1800);  // brightness 0.5, to tell this dump from a fresh camera's
    // The positional "dro.bin" is resolved inside the test's folder, which `file()` also names.
    const auto text = kavelo({"sensor-config", "export", "-c", "1", "dro.bin"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "exported the sensor configuration of 1 DRO Simulated (/dev/video1) to dro.bin (1319 bytes)\n");
    expectRecordsOfTheMcu(Slurp(file("dro.bin")));

    const auto json = kavelo({"sensor-config", "export", "-c", "1", "again.bin", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kExportKeys);
    EXPECT_EQ(document["bytes"].GetInt(), 1319);
    EXPECT_EQ(std::string(document["file"].GetString()), "again.bin");

    // With "-" the dump alone goes to standard output, so the tool's message moves to standard
    // error.
    const auto piped = kavelo({"sensor-config", "export", "-c", "1", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    expectRecordsOfTheMcu(piped.out);
    EXPECT_THAT(piped.err, HasSubstr("to standard output"));
}

TEST_F(KaveloSensorConfig, DecodeTurnsAnExportIntoACameraProfile)
{
    ASSERT_EQ(kavelo({"sensor-config", "export", "-c", "1", "dro.bin"}).status, 0);
    const auto text = kavelo({"sensor-config", "decode", "dro.bin", "dro.json"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "decoded dro.bin into dro.json\n");
    const auto decoded = Parse(Slurp(file("dro.json")));
    ASSERT_TRUE(decoded.IsObject());
    EXPECT_EQ(std::string(decoded["ProductName"].GetString()), "DRO Simulated");
    EXPECT_EQ(decoded["CameraProfile"]["Width"].GetInt(), 640);   // 0x3100
    EXPECT_EQ(decoded["CameraProfile"]["Height"].GetInt(), 480);  // 0x3102
    EXPECT_EQ(decoded["ISPProfiles"]["JpegQual"].GetInt(), 233);  // 0x3180

    const auto json = kavelo({"sensor-config", "decode", "dro.bin", "again.json", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Keys(Parse(json.out)), kDecodeKeys);

    // Decoding to "-" must give byte for byte the JSON written to dro.json.
    const auto piped = kavelo({"sensor-config", "decode", "dro.bin", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Slurp(file("dro.json")));
}

TEST_F(KaveloSensorConfig, BadInputIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(kavelo({"sensor-config", "export", "-c", "1", "dro.bin"}).status, 0);
    // This file is one byte past a full dump (1320), so decode must refuse it by size alone.
    std::ofstream(file("big.bin"), std::ios::binary) << Slurp(file("dro.bin")) << 'x';
    // Every row ends by checking that this file is unchanged, which shows each refusal happens
    // before anything is written.
    std::ofstream(file("kept.json")) << "{\"kept\": 1}";
    const kavelotest::Refusal rows[] = {
        {"missing dump", {"sensor-config", "decode", "none.bin", "kept.json"}, 4,
         "kavelo: cannot read none.bin: No such file or directory\n"},
        {"a dump too large", {"sensor-config", "decode", "big.bin", "kept.json"}, 4,
         "kavelo: refused big.bin: it is 1320 bytes, larger than any camera's dump (1319 bytes)\n"},
        {"a folder", {"sensor-config", "decode", ".", "kept.json"}, 4, "kavelo: cannot read .: it is a folder\n"},
        {"a dump cut in its header", {"sensor-config", "decode", "short.bin", "kept.json"}, 1,
         "kavelo: cannot decode short.bin into kept.json: the library: "},
        {"- with --json", {"sensor-config", "decode", "dro.bin", "-", "--json"}, 2, "--json has no room there"},
        {"export - with --json", {"sensor-config", "export", "-c", "1", "-", "--json"}, 2, "--json has no room there"},
        {"export from another camera", {"sensor-config", "export", "-c", "0", "kept.json"}, 4,
         "kavelo: 0 Simulated UVC Camera (/dev/video0) is not one of the maker's cameras\n"},
        {"export into a missing folder", {"sensor-config", "export", "-c", "1", "none/dro.bin"}, 1,
         "kavelo: cannot write none/dro.bin: No such file or directory\n"},
    };
    // Thirty bytes is shorter than the 79-byte header, so the library's decode fails and the tool
    // returns status 1.
    std::ofstream(file("short.bin"), std::ios::binary) << std::string(30, 'D');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = kavelo(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_THAT(result.err, HasSubstr(row.message));
        // The check runs for each row, so the first row that writes the output fails it.
        EXPECT_EQ(Slurp(file("kept.json")), "{\"kept\": 1}");
    }
}

TEST_F(KaveloSensorConfig, ARegisterTheMcuRefusesEndsTheExportWithWhatWasRead)
{
    // The read at this address fails, so the export stops after the records before it.
    mcu().refuseReadsAt(0x3102);  // the second control register
    const auto result = kavelo({"sensor-config", "export", "-c", "1", "dro.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot export the sensor configuration of 1 DRO Simulated (/dev/video1) "
                                      "to dro.bin: the library: "));
    // 79 + 7 × 4 = 107, which is the same size checked on the file below.
    EXPECT_THAT(result.err, HasSubstr("; dro.bin holds the 107 bytes written before it\n"));
    EXPECT_EQ(result.out, "");
    // The header, the six identity records and the first control record.
    EXPECT_EQ(Slurp(file("dro.bin")).size(), kHeaderBytes + 7 * 4);
}

TEST(KaveloSensorConfigDocs, EveryJsonKeyIsDocumented)
{
    // Both JSON key sets used above must appear in the documentation, so a key added to either set
    // needs documenting.
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kExportKeys, &kDecodeKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo sensor-config export --json"));
}

}  // namespace
