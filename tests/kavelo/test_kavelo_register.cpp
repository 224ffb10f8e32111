// kavelo register read and write, run as a user runs them, on the simulated machine's maker camera
// ("DRO Simulated", index 1): the MCU behind its I2C tunnel at 0x48 with an AP1302 and a sensor
// behind that, and a chip with one-byte register addresses at 0x50. What the program prints is
// compared with what the models hold; what it writes, with what they received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/MakerUsbCamera.h"
#include "harness/AP1302Model.h"
#include "harness/MakerMcuModel.h"
#include "harness/RegisterChip.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_register {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using kavelotest::Keys;
using kavelotest::Parse;

const std::set<std::string> kAnswerKeys = {"camera",   "target", "device", "sensor", "register_length",
                                           "register", "width",  "values"};

std::vector<uint64_t> Values(const rapidjson::Value& list)
{
    std::vector<uint64_t> values;
    for (const auto& value : list.GetArray())
        values.push_back(value.GetUint64());
    return values;
}

class KaveloRegister : public kavelotest::KaveloTestbed {
protected:
    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The camera's MCU again, with an AP1302 the test can reach and a sensor behind it.
        ap1302 = std::make_shared<kvtest::AP1302Model>();
        ap1302->addSensor(0x20, 0x0F56);
        mcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
        kavelotest::PrepareMakerMcu(*mcu, "DRO-AR0234");
        // Both models hang on the maker camera's bridge, the MCU at 0x48 and the chip at 0x50;
        // nothing is plugged at 0x51, and the failed-transfer test relies on that.
        simulated->maker().bridge->plug(0x48, mcu);
        // The 1 matches the --reg-len 1 that every row addressing 0x50 passes.
        chip = std::make_shared<kvtest::RegisterChip>(1);
        simulated->maker().bridge->plug(0x50, chip);
    }
    // Tests pass only the words after "register"; the by-value copy is prefixed and handed to the
    // base runner.
    kavelotest::RunResult kavelo(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "register");
        return KaveloTestbed::kavelo(arguments);
    }

    // Empties the logs of all three models, so later checks see only what follows; a test that
    // asserts nothing was touched has to call it first.
    void clearLogs()
    {
        mcu->clearAccesses();
        chip->clearAccesses();
        ap1302->clearLog();
    }

    // Built anew in each SetUp, so a value written in one test never shows in another.
    std::shared_ptr<kvtest::AP1302Model> ap1302;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;
    std::shared_ptr<kvtest::RegisterChip> chip;
};

TEST_F(KaveloRegister, ReadsPrintWhatTheChipsHold)
{
    // The width-2 read of MCU register 0x3000 below expects this id back.
    mcu->setSensorChipId(0x2557);
    // Three bytes from 0x10 on; 0x13 is left unset, and the width-4 row shows it as its last byte,
    // 0x00.
    chip->set(0x10, kvtest::Bytes{0xDE, 0xAD, 0x01});
    ap1302->setRegister(0x60A0, 0x0310);
    ap1302->setRegister(0x60A2, 0x3000);
    ap1302->setSensorRegister(0x20, 0x304A, 0x0210);
    // Rows mix forms: 72 and 12296 are 0x48 and 0x3000 in decimal, 32 is 0x20, and 0x304a is lower
    // case. With --width 4 the bytes 0xDE 0xAD 0x01 0x00 are joined most significant first, giving
    // 0xdead0100.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } rows[] = {
        {{"read", "i2c", "0x48", "0x3000", "-n", "4", "-c", "1"}, "0x18 0x07 0x01 0x01\n"},
        {{"read", "i2c", "72", "12296", "--width", "2", "-c", "1"}, "0x2557\n"},
        {{"read", "i2c", "0x50", "0x10", "--reg-len", "1", "-n", "3", "-c", "1"}, "0xde 0xad 0x01\n"},
        {{"read", "i2c", "0x50", "0x10", "--reg-len", "1", "--width", "4", "-c", "1"}, "0xdead0100\n"},
        {{"read", "ap1302", "0x0000", "-c", "1"}, "0x0265\n"},
        {{"read", "ap1302", "0x60A0", "-n", "2", "-c", "1"}, "0x0310 0x3000\n"},
        {{"read", "sensor", "0x20", "0x3000", "-c", "1"}, "0x0f56\n"},
        {{"read", "sensor", "32", "0x304a", "-c", "1"}, "0x0210\n"},
    };
    for (const auto& row : rows) {
        // The trace names the failing row by its arguments.
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
    // The one-byte chip was read from 0x10 on, its register address one byte long.
    chip->clearAccesses();
    ASSERT_EQ(kavelo({"read", "i2c", "0x50", "0x11", "--reg-len", "1", "-n", "2", "-c", "1"}).status, 0);
    const auto accesses = chip->accesses();
    // The chip logs each byte as an access of its own, so two bytes give two entries, 0x11 then
    // 0x12.
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_FALSE(accesses[0].write);
    EXPECT_EQ(accesses[0].address, 0x11u);
    EXPECT_EQ(accesses[1].address, 0x12u);
}

TEST_F(KaveloRegister, ReadJsonNamesTheRegistersAndTheValues)
{
    // Two 2-byte words from 0x3000: the bytes 0x18 0x07 0x01 0x01, which the byte read prints,
    // come back as 0x1807 and 0x0101, most significant byte first.
    const auto i2c = kavelo({"read", "i2c", "0x48", "0x3000", "-n", "2", "--width", "2", "-c", "1", "--json"});
    ASSERT_EQ(i2c.status, 0) << i2c.err;
    auto document = Parse(i2c.out);
    EXPECT_EQ(Keys(document), kAnswerKeys);
    EXPECT_EQ(std::string(document["target"].GetString()), "i2c");
    EXPECT_EQ(document["device"].GetInt(), 0x48);
    // For an i2c target "sensor" is present but null, and for a sensor target "device" is null
    // instead, so the key set is the same for both.
    EXPECT_TRUE(document["sensor"].IsNull());
    // No --reg-len was given here, so 2 is the default register length toward 0x48.
    EXPECT_EQ(document["register_length"].GetInt(), 2);
    EXPECT_EQ(document["register"].GetInt(), 0x3000);
    EXPECT_EQ(document["width"].GetInt(), 2);
    EXPECT_EQ(Values(document["values"]), (std::vector<uint64_t>{0x1807, 0x0101}));
    EXPECT_EQ(std::string(document["camera"]["name"].GetString()), "DRO Simulated");

    const auto sensor = kavelo({"read", "sensor", "0x20", "0x3000", "-c", "1", "--json"});
    ASSERT_EQ(sensor.status, 0) << sensor.err;
    document = Parse(sensor.out);
    EXPECT_EQ(std::string(document["target"].GetString()), "sensor");
    EXPECT_TRUE(document["device"].IsNull());
    EXPECT_EQ(document["sensor"].GetInt(), 0x20);
    EXPECT_EQ(Values(document["values"]), (std::vector<uint64_t>{0x0F56}));
}

TEST_F(KaveloRegister, WritesReachTheChips)
{
    // Values may be decimal: 205 prints back as 0xcd. Each answer names the camera by index, name
    // and video node.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } rows[] = {
        {{"write", "i2c", "0x50", "0x20", "0xab", "205", "--reg-len", "1", "-y", "-c", "1"},
         "wrote 0xab 0xcd to register 0x20 of I2C device 0x50 of 1 DRO Simulated (/dev/video1)\n"},
        {{"write", "i2c", "0x48", "0x3108", "0x0190", "--width", "2", "-y", "-c", "1"},
         "wrote 0x0190 to register 0x3108 of I2C device 0x48 of 1 DRO Simulated (/dev/video1)\n"},
        {{"write", "ap1302", "0x1000", "0x1234", "0x5678", "--yes", "-c", "1"},
         "wrote 0x1234 0x5678 to AP1302 register 0x1000 of 1 DRO Simulated (/dev/video1)\n"},
        {{"write", "sensor", "0x20", "0x304c", "0x0100", "-y", "-c", "1"},
         "wrote 0x0100 to register 0x304c of sensor 0x20 behind the AP1302 of 1 DRO Simulated (/dev/video1)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
    // Two bytes in one message from 0x20 on.
    const auto writes = chip->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x20u);
    EXPECT_EQ(writes[0].value, 0xAB);
    EXPECT_EQ(writes[1].address, 0x21u);
    EXPECT_EQ(writes[1].value, 0xCD);
    // The width-2 value arrives at the MCU as one word at 0x3108.
    EXPECT_EQ(mcu->word(0x3108), 0x0190);
    // AP1302 registers are 16 bits wide, so the second value of one write lands two addresses on,
    // at 0x1002.
    EXPECT_EQ(ap1302->registerValue(0x1000), 0x1234);
    EXPECT_EQ(ap1302->registerValue(0x1002), 0x5678);
    EXPECT_EQ(ap1302->sensorRegister(0x20, 0x304C), 0x0100);

    // A write answer under --json carries the same keys as a read answer.
    const auto json = kavelo({"write", "ap1302", "0x1004", "0xbeef", "-y", "-c", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kAnswerKeys);
    EXPECT_EQ(document["register"].GetInt(), 0x1004);
    EXPECT_EQ(Values(document["values"]), (std::vector<uint64_t>{0xBEEF}));
    EXPECT_EQ(ap1302->registerValue(0x1004), 0xBEEF);
}

TEST_F(KaveloRegister, BadInputIsRefusedBeforeTheCameraIsTouched)
{
    // Status 2 is input that does not parse, or a write lacking -y; status 4 is a number that
    // parses but falls out of range, or a camera that is not the maker's.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } rows[] = {
        {{"read", "i2c", "0x48", "0x3x00", "-c", "1"}, 2, "the register \"0x3x00\" is not a number"},
        {{"read", "i2c", "0x4g", "0x3000", "-c", "1"}, 2, "the device address \"0x4g\" is not a number"},
        {{"read", "i2c", "-1", "0x3000", "-c", "1"}, 4, "the device address -1 does not fit a 7-bit I2C address"},
        {{"read", "i2c", "0x48", "0x3000", "-n", "x", "-c", "1"}, 2, "the count \"x\" is not a number"},
        {{"read", "i2c", "0x48", "0x3000", "--reg-len", "3", "-c", "1"}, 2, "--reg-len"},
        {{"write", "ap1302", "0x1000", "12a", "-y", "-c", "1"}, 2, "the value \"12a\" is not a number"},
        {{"read", "i2c", "0x80", "0x3000", "-c", "1"}, 4, "0x80 does not fit a 7-bit I2C address (at most 0x7f)"},
        {{"read", "i2c", "0x50", "0x100", "--reg-len", "1", "-c", "1"}, 4,
         "the register 0x100 does not fit a 1-byte register address"},
        {{"read", "i2c", "0x48", "0x10000", "-c", "1"}, 4, "does not fit a 2-byte register address"},
        {{"read", "ap1302", "0x10000", "-c", "1"}, 4, "does not fit a 16-bit register address"},
        {{"read", "ap1302", "0xfffe", "-n", "2", "-c", "1"}, 4, "2 registers from 0xfffe go beyond 0xffff"},
        {{"read", "sensor", "0x100", "0x3000", "-c", "1"}, 4, "the sensor id 0x100 does not fit"},
        {{"read", "i2c", "0x48", "0x3000", "-n", "0", "-c", "1"}, 4, "the count must be at least 1"},
        {{"read", "i2c", "0x48", "0x3000", "-n", "20000", "--width", "4", "-c", "1"}, 4, "at most 65535 bytes"},
        {{"write", "ap1302", "0x1000", "0x10000", "-y", "-c", "1"}, 4, "the value 0x10000 does not fit a 16-bit register"},
        {{"write", "i2c", "0x50", "0x10", "0x100", "--reg-len", "1", "-y", "-c", "1"}, 4,
         "the value 0x100 does not fit a 8-bit register (--width 1)"},
        {{"write", "i2c", "0x48", "0x3108", "70000", "--width", "2", "-y", "-c", "1"}, 4, "(--width 2)"},
        {{"write", "ap1302", "0x1000", "0x0001", "-c", "1"}, 2, "a register write needs -y/--yes"},
        {{"write", "i2c", "0x50", "0x10", "0x01", "--reg-len", "1", "-c", "1"}, 2, "nothing was written"},
        {{"read", "ap1302", "0x0000", "-c", "0"}, 4, "is not one of the maker's cameras"},
    };
    // Cleared first, so the empty-log checks after the loop count only these rows.
    clearLogs();
    // Worked limits: 0xfffe with -n 2 needs 0xfffe and 0x10000, past 0xffff. -n 20000 with --width
    // 4 asks for 80000 bytes, past 65535.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        // Every refusal, whatever its status, starts with the program's name.
        EXPECT_THAT(result.err, ::testing::StartsWith("kavelo: "));
        kavelotest::ExpectRefused(result, row.status, row.error);
    }
    EXPECT_THAT(mcu->accesses(), IsEmpty());
    EXPECT_THAT(chip->accesses(), IsEmpty());
    EXPECT_THAT(ap1302->accesses(), IsEmpty());

    // Refused once the camera is known: a register address the USB tunnel does not carry.
    const auto wide = kavelo({"write", "i2c", "0x48", "0x3108", "0x01", "--reg-len", "4", "-y", "-c", "1"});
    // Unlike the rows above, this one gets as far as the camera, yet the MCU has received no
    // write.
    EXPECT_EQ(wide.status, 4);
    EXPECT_THAT(wide.err, HasSubstr("the I2C tunnel of a USB camera carries register addresses of 1 or 2 bytes, not 4"));
    EXPECT_THAT(mcu->writes(), IsEmpty());

    // Without -y and without a terminal, --json still reports the refusal as an error object with
    // its exit status, and the register keeps 0x0000.
    const auto json = kavelo({"write", "ap1302", "0x1000", "0x0001", "-c", "1", "--json"});
    EXPECT_EQ(json.status, 2);
    const auto document = Parse(json.out);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 2);
    EXPECT_THAT(std::string(document["error"]["message"].GetString()), HasSubstr("needs -y"));
    EXPECT_EQ(ap1302->registerValue(0x1000), 0x0000);
}

TEST_F(KaveloRegister, OnATerminalAWriteWithoutYesAsksFirst)
{
    // Without a terminal, a write lacking -y is refused outright, as the refusal rows show, so the
    // question can only be reached through script.
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script(1) gives the program a terminal; it is missing";
    // script runs the program on a terminal of its own and types what it reads from its input.
    const struct {
        // An empty answer counts as no, the capital N of [y/N]. The rows run in this order on one
        // model, so the "y" row must come last, or the earlier rows would find 0x0001.
        const char* answer;
        int status;
        uint16_t value;
        const char* out;
    } rows[] = {
        {"", 4, 0x0000, "kavelo: not written"},
        {"n", 4, 0x0000, "kavelo: not written"},
        {"y", 0, 0x0001, "wrote 0x0001 to AP1302 register 0x1000"},
    };
    kavelotest::RunOptions options;
    options.workingFolder = folder;
    options.environment = simulated->environment();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // printf types the answer and a newline. script's -q keeps its own messages out, -e
        // returns the program's status, -c runs the command, and /dev/null discards the
        // typescript.
        const std::string command = "printf '" + std::string(row.answer) + "\\n' | /usr/bin/script -qec '" +
                                    KAVELO_PROGRAM + " register write ap1302 0x1000 0x0001 -c 1' /dev/null";
        const auto result = kavelotest::RunProgram("/bin/sh", {"-c", command}, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, row.status) << result.out;
        // script relays the whole terminal, so the question and the messages, errors included, all
        // arrive in result.out.
        EXPECT_THAT(result.out, HasSubstr("Write 0x0001 to AP1302 register 0x1000 of 1 DRO Simulated "
                                          "(/dev/video1)? [y/N] "));
        EXPECT_THAT(result.out, HasSubstr(row.out));
        EXPECT_EQ(ap1302->registerValue(0x1000), row.value);
    }
}

TEST_F(KaveloRegister, AFailedTransferIsStatusOneWithTheLibrarysReason)
{
    // Nothing answers at 0x51: the bridge stalls the tunnel's control.
    const auto missing = kavelo({"read", "i2c", "0x51", "0x00", "--reg-len", "1", "-c", "1", "--json"});
    // Status 1 is a transfer that failed, apart from 2 and 4 for refused input; the JSON error
    // object carries the same exit.
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("kavelo: cannot read 1 byte at register 0x00 of I2C device 0x51 (the library: "));
    const auto document = Parse(missing.out);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 1);

    // More than one transfer of the tunnel carries: the library refuses without a word.
    const auto long_ = kavelo({"read", "i2c", "0x48", "0x3000", "-n", "251", "-c", "1"});
    EXPECT_EQ(long_.status, 1);
    EXPECT_THAT(long_.err, HasSubstr("cannot read 251 bytes at register 0x3000 of I2C device 0x48 (the library gave "
                                     "no reason; one transfer of a USB camera's I2C tunnel carries at most 250"));
}

TEST(KaveloRegisterDocs, EveryJsonKeyIsDocumented)
{
    // Each key a register answer carries must appear in the docs, and the docs must hold the
    // section for read --json.
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kAnswerKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("### `kavelo register read --json`"));
}

}  // namespace kavelo_register
}  // namespace
