// kavelo imu, run as a user runs it, on a machine with the UVC camera (index 0) and the maker's
// QAPE camera "DRU Simulated" (index 1, a USB camera whose MCU carries the IMU block). The
// readings printed are compared with the register words the MCU holds; modes and self-test bits
// with what the MCU received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/MakerUsbCamera.h"
#include "harness/AP1302Model.h"
#include "harness/MakerMcuModel.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_imu {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using kavelotest::Keys;
using kavelotest::Lines;
using kavelotest::Parse;

// Runs the kavelo imu subcommands against a simulated machine and checks their printed and JSON
// output against the register words a modelled MCU holds. SelfTestingMcu stands in for the MCU: it
// keeps resting accelerometer and gyroscope words and, whenever the self-test byte is written,
// rewrites the axis registers as moved readings. The KaveloImu fixture adds the maker camera, its
// settings file and that MCU in SetUp, and prefixes "imu" to every run. The key sets below pin
// down each JSON document's exact top-level keys. The last test checks that the documentation
// covers every one of them.
const std::set<std::string> kModeKeys = {"camera", "action", "mode"};
const std::set<std::string> kAxisKeys = {"sample", "x", "y", "z", "unit"};
const std::set<std::string> kTemperatureKeys = {"sample", "temperature", "unit"};
const std::set<std::string> kTimeKeys = {"sample", "time", "unit"};
const std::set<std::string> kIspuKeys = {"sample", "x", "y", "z", "w", "yaw", "pitch", "roll"};
const std::set<std::string> kSelfTestKeys = {"camera", "normal", "positive", "negative", "checks", "verdict"};
const std::set<std::string> kReadingKeys = {"acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z"};
const std::set<std::string> kCheckKeys = {"axis", "positive_change", "negative_change", "minimum", "maximum", "pass"};

// The board's IMU while a self-test runs: the self-test bits written at 0x5035 (accelerometer in
// bits 0-1: 1 positive, 2 negative; gyroscope in bits 2-3: 1 positive, 3 negative) move every
// axis by 0x1000 counts, up or down, as the sensor's self-test actuation does.
class SelfTestingMcu : public kvtest::MakerMcuModel {
public:
    // Resting words chosen so that each self-test direction gives a distinct reading. The acc x
    // word 0x0100 is 256 counts, which the self-test test expects as 62.46 mg.
    static constexpr std::array<std::uint32_t, 3> kAcc = {0x0100, 0xFF00, 0x1000};
    static constexpr std::array<std::uint32_t, 3> kGyr = {0x0010, 0x0000, 0xFFF0};
    // Shift in counts applied to every axis while a self-test direction is active. 4096 counts is
    // the 999.42 mg and 249.86 dps change the self-test checks expect.
    static constexpr std::int32_t kMove = 0x1000;

    explicit SelfTestingMcu(std::shared_ptr<kvtest::I2cChip> ap1302) : MakerMcuModel(std::move(ap1302))
    {
        // Done in the constructor so the axis registers already hold the resting words before the
        // camera is plugged in.
        setResting(kAcc, kGyr);
    }

    // The readings with the self-test off. The registers are set after the resting lock is let
    // go: registerWritten() takes that lock under the chip's, so taking the chip's under it here
    // would be the reverse order.
    void setResting(const std::array<std::uint32_t, 3>& acc, const std::array<std::uint32_t, 3>& gyr)
    {
        {
            std::lock_guard<std::mutex> lock(restingMutex_);
            acc_ = acc;
            gyr_ = gyr;
        }
        setImuAxes(kImuAccelerometer, acc);
        setImuAxes(kImuGyroscope, gyr);
    }

protected:
    // Lets the base model store the byte first, then reacts only to writes of the self-test byte.
    // Acc code 1 moves up and 2 moves down. Gyr code 1 moves up and 3 moves down. Any other code
    // (acc 3, gyr 2, or 0) restores the resting words. Example: 0xFD gives acc 1 and gyr 3, so the
    // accelerometer moves up and the gyroscope moves down.
    void registerWritten(std::uint32_t address, std::uint8_t value) override
    {
        MakerMcuModel::registerWritten(address, value);
        if (address != kImuSelfTestControl + 1)
            return;
        const int acc = value & 0x03;
        const int gyr = (value >> 2) & 0x03;
        // Copies the resting words under their own lock, so that lock is not held while setImuAxes
        // runs.
        const auto [restingAcc, restingGyr] = resting();
        setImuAxes(kImuAccelerometer, Moved(restingAcc, acc == 1 ? 1 : acc == 2 ? -1 : 0));
        setImuAxes(kImuGyroscope, Moved(restingGyr, gyr == 1 ? 1 : gyr == 3 ? -1 : 0));
    }

private:
    // A copy of the resting readings, taken under their lock alone.
    std::pair<std::array<std::uint32_t, 3>, std::array<std::uint32_t, 3>> resting()
    {
        std::lock_guard<std::mutex> lock(restingMutex_);
        return {acc_, gyr_};
    }

    // Each word as a 16-bit reading moved by `direction` x kMove, in a 32-bit word.
    static std::array<std::uint32_t, 3> Moved(const std::array<std::uint32_t, 3>& words, int direction)
    {
        std::array<std::uint32_t, 3> out{};
        // Each word is cut to its low 16 bits as a signed value, moved, then stored back as an
        // unsigned 16-bit word. Example: 0xFFF0 is -16, and -16 + 4096 = 4080 = 0x0FF0. With
        // direction 0 the word is returned whole, so upper bits such as those of 0xFFFF8000
        // survive.
        for (size_t i = 0; i < words.size(); ++i)
            out[i] = direction == 0 ? words[i]
                                    : static_cast<std::uint16_t>(static_cast<std::int16_t>(words[i]) + direction * kMove);
        return out;
    }

    // Guards acc_ and gyr_, which tests write through setResting while registerWritten reads them
    // on the chip's side.
    std::mutex restingMutex_;
    std::array<std::uint32_t, 3> acc_{};
    std::array<std::uint32_t, 3> gyr_{};
};

// Fixture whose machine has the UVC camera at index 0 plus the maker camera at index 1 with the
// self-testing MCU behind its bridge.
class KaveloImu : public kavelotest::KaveloTestbed {
protected:
    KaveloImu() : KaveloTestbed(Machine::UvcOnly) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        // A skipped or already failed base setup leaves bed and simulated unusable, so the maker
        // camera is not added.
        if (IsSkipped() || HasFatalFailure())
            return;
        kvtest::UvcCamera camera;
        camera.port = "1-2";
        camera.node = 1;
        camera.card = "DRU Simulated";
        // The interface name and serial carry a trailing newline, unlike card. The tool's output
        // shows the card text without it.
        camera.interfaceName = camera.card + "\n";
        camera.serial = std::string("SIM0000002\n");
        // Index 1 comes from node 1, and the tests select it with "-c 1". The tool prints this
        // camera as "1 DRU Simulated (/dev/video1)".
        maker = kvtest::addMakerUsbCamera(bed, simulated->world(), camera);
        kvtest::V4L2NodeModel::Format format;
        format.pixelformat = V4L2_PIX_FMT_YUYV;
        format.description = "YUYV 4:2:2";
        // A single YUYV format at 640x480 with a 1/30 frame interval.
        format.sizes = {{640, 480, {{1, 30}}}};
        maker.node->addFormat(format);
        // The settings file names it a DRU: a QAPE camera, which has the IMU.
        std::ofstream(maker.configFolder + "/KvConfig.conf") << "[DRU]\nproducts = DRU Simulated\n";
        // The tool finds the settings file through this variable. Without it the camera is not
        // named a DRU and has no IMU.
        environment.push_back("KAVELOSDK_CONFIG_PATH=" + maker.configFolder);

        // The MCU is prepared and given its self-test status word before plug, so the tool sees a
        // complete MCU at address 0x48 from its first access.
        mcu = std::make_shared<SelfTestingMcu>(std::make_shared<kvtest::AP1302Model>());
        kavelotest::PrepareMakerMcu(*mcu, "DRU-AR0234");
        mcu->set(kvtest::MakerMcuModel::kImuSelfTestStatus, 0x07);
        maker.bridge->plug(0x48, mcu);
    }
    // Every run in this fixture is "kavelo imu ...". Tests outside the fixture call the testbed
    // directly.
    kavelotest::RunResult kavelo(std::vector<std::string> arguments, kavelotest::RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "imu");
        return KaveloTestbed::kavelo(arguments, options);
    }

    kvtest::MakerUsbCamera maker;
    // Shared with the bridge, so tests can change registers and inspect accesses between runs.
    std::shared_ptr<SelfTestingMcu> mcu;
};

// ---- read ----------------------------------------------------------------------------------

TEST_F(KaveloImu, EachKindPrintsTheConvertedRegisterWords)
{
    // Only the low 16 bits count when read. 0x7FFF is 32767 counts, giving 7995.15 mg at 0.244 mg
    // per count. 0xFFFF8000 is -32768, giving -7995.39. For gyr, 0x0100 is 256 counts at 0.061 dps
    // per count, giving 15.62, and 0xFF00 is -256, giving -15.62.
    mcu->setResting({0x00007FFF, 0xFFFF8000, 0x00000000}, {0x00000100, 0x00000000, 0x0000FF00});
    // 0x0A00 is 2560. The expected 35.00 degC is 25 + 2560/256.
    mcu->setLong(kvtest::MakerMcuModel::kImuTemperature, 0x00000A00);
    // 0x9C40 is 40000 ticks. The expected 1.00 s puts each tick at 25 microseconds.
    mcu->setLong(kvtest::MakerMcuModel::kImuTime, 0x00009C40);
    // x = 1.0, w = 0.25, yaw = -0.5, little-endian floats.
    mcu->set(kvtest::MakerMcuModel::kImuIspu, kvtest::Bytes{0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0xBF,
                                                             0, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        const char* kind;
        std::string line;
    } rows[] = {
        {"acc", "x=7995.15 y=-7995.39 z=0.00 mg\n"},
        {"gyr", "x=15.62 y=0.00 z=-15.62 dps\n"},
        {"temperature", "35.00 degC\n"},
        {"time", "1.00 s\n"},
        {"ispu", "x=1.00 y=0.00 z=0.00 w=0.25 yaw=-0.50 pitch=0.00 roll=0.00\n"},
    };
    // Each kind is run separately, so a failing row is named by its SCOPED_TRACE.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const auto result = kavelo({"read", row.kind, "-c", "1"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.line);
    }

    const auto acc = kavelo({"read", "acc", "-c", "1", "--json"});
    ASSERT_EQ(acc.status, 0) << acc.err;
    auto document = Parse(acc.out);
    EXPECT_EQ(Keys(document), kAxisKeys);
    EXPECT_EQ(document["sample"].GetInt(), 1);
    EXPECT_NEAR(document["x"].GetDouble(), 7995.148, 0.001);
    EXPECT_NEAR(document["y"].GetDouble(), -7995.392, 0.001);
    EXPECT_EQ(std::string(document["unit"].GetString()), "mg");

    const auto temperature = kavelo({"read", "temperature", "-c", "1", "--json"});
    document = Parse(temperature.out);
    EXPECT_EQ(Keys(document), kTemperatureKeys);
    EXPECT_EQ(document["temperature"].GetDouble(), 35.0);
    EXPECT_EQ(std::string(document["unit"].GetString()), "degC");

    // The time word is unsigned: 4294967295 ticks x 25 microseconds gives 107374.18 s, not a
    // negative time.
    mcu->setLong(kvtest::MakerMcuModel::kImuTime, 0xFFFFFFFF);
    const auto time = kavelo({"read", "time", "-c", "1", "--json"});
    document = Parse(time.out);
    EXPECT_EQ(Keys(document), kTimeKeys);
    EXPECT_NEAR(document["time"].GetDouble(), 107374.18, 0.01);

    const auto ispu = kavelo({"read", "ispu", "-c", "1", "--json"});
    document = Parse(ispu.out);
    EXPECT_EQ(Keys(document), kIspuKeys);
    EXPECT_EQ(document["x"].GetDouble(), 1.0);
    EXPECT_EQ(document["w"].GetDouble(), 0.25);
    EXPECT_EQ(document["yaw"].GetDouble(), -0.5);
}

TEST_F(KaveloImu, AccAndGyrReadInTheSelfTestModeAsked)
{
    // The first byte 0x12 and the upper bits 0xF0 of the self-test byte are preset so the test can
    // check that the tool changes only the mode bits.
    mcu->set(kvtest::MakerMcuModel::kImuSelfTestControl, kvtest::Bytes{0x12, 0xF0});
    ASSERT_EQ(kavelo({"read", "acc", "--self-test", "positive", "-c", "1"}).status, 0);
    // Acc positive sets the low two bits to 1 and keeps 0xF0.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuSelfTestControl + 1), 0xF1);
    const auto gyr = kavelo({"read", "gyr", "--self-test", "negative", "-c", "1"});
    ASSERT_EQ(gyr.status, 0) << gyr.err;
    // Gyr negative adds code 3 in bits 2-3 (0x0C). The acc bits left at 1 by the previous run
    // stay, giving 0xF1 | 0x0C = 0xFD.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuSelfTestControl + 1), 0xFD);
    // The gyroscope moved down by 0x1000 counts: 16 - 4096 counts is -248.88 dps.
    EXPECT_THAT(gyr.out, ::testing::StartsWith("x=-248.88 "));
    // The control word's first byte is never rewritten by either run.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuSelfTestControl), 0x12);
}

TEST_F(KaveloImu, ReadGivesOneLinePerSample)
{
    // "--interval 0" takes the three samples back to back. The temperature register is not set in
    // this test, and each line is expected to read 25.00 degC.
    const auto text = kavelo({"read", "temperature", "-n", "3", "--interval", "0", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(Lines(text.out), ElementsAre("25.00 degC", "25.00 degC", "25.00 degC"));

    const auto json = kavelo({"read", "acc", "-n", "3", "--interval", "10", "-c", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // JSON output is one document per line, numbered from sample 1.
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto document = Parse(lines[i]);
        EXPECT_EQ(document["sample"].GetInt(), static_cast<int>(i + 1));
        EXPECT_EQ(Keys(document), kAxisKeys);
    }
}

TEST_F(KaveloImu, ASignalEndsAStreamWithWholeLinesAndStatus130)
{
    const struct {
        int signal;
        bool json;
    } rows[] = {{SIGINT, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const auto& row : rows) {
        const bool json = row.json;
        SCOPED_TRACE(std::string(json ? "json " : "text ") + (row.signal == SIGINT ? "SIGINT" : "SIGTERM"));
        kavelotest::RunOptions options;
        options.signalToSend = row.signal;
        // With "-n 0" the read does not stop on its own, so the run options send the signal once
        // two lines have been printed.
        options.signalAfterLines = 2;
        std::vector<std::string> arguments = {"read", "gyr", "-n", "0", "--interval", "20", "-c", "1"};
        if (json)
            arguments.push_back("--json");
        const auto result = kavelo(arguments, options);
        // 130 is the shell's 128 + 2 exit code, used here for SIGTERM as well as SIGINT.
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_THAT(result.err, HasSubstr("kavelo: interrupted"));
        ASSERT_FALSE(result.out.empty());
        // The stream ends with a newline, so the signal never cuts a line in half.
        EXPECT_EQ(result.out.back(), '\n');
        const auto lines = Lines(result.out);
        EXPECT_GE(lines.size(), 2u);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!json) {
                // The resting gyr words 0x0010 and 0xFFF0 are 16 and -16 counts: 16 x 0.061 = 0.98
                // dps.
                EXPECT_EQ(lines[i], "x=0.98 y=0.00 z=-0.98 dps");
                continue;
            }
            const auto document = Parse(lines[i]);
            // In JSON the last line is the error document with exit 130, and every line before it
            // is a numbered sample.
            if (i + 1 == lines.size())
                EXPECT_EQ(document["error"]["exit"].GetInt(), 130);
            else
                EXPECT_EQ(document["sample"].GetInt(), static_cast<int>(i + 1));
        }
    }
}

TEST_F(KaveloImu, AClosedOutputEndsTheStreamWith141)
{
    kavelotest::RunOptions options;
    options.closedOutput = true;
    const auto result = kavelo({"read", "time", "-n", "0", "--interval", "10", "-c", "1"}, options);
    // 141 is 128 + 13, the status of a write to a closed pipe, and nothing is printed to stderr
    // for it.
    EXPECT_EQ(result.status, 141);
    EXPECT_EQ(result.err, "");
}

// ---- enable and reboot ---------------------------------------------------------------------

TEST_F(KaveloImu, EnableAndRebootWriteTheModeCommand)
{
    // The scripted 0x08 is what the tool reads back from the control register before it reports
    // success.
    mcu->scriptReads(kvtest::MakerMcuModel::kImuControl, kvtest::Bytes{0x08});  // the MCU reports ready
    const auto enable = kavelo({"enable", "ispu", "-c", "1"});
    ASSERT_EQ(enable.status, 0) << enable.err;
    EXPECT_EQ(enable.out, "IMU of 1 DRU Simulated (/dev/video1): enabled ispu mode\n");
    // The ispu mode is written as 0x01 into the byte after kImuControl.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuControl + 1), 0x01);

    // Clearing here keeps the enable run's writes out of the sequence checked at the end of this
    // test.
    mcu->clearAccesses();
    const auto reboot = kavelo({"reboot", "self-test", "-c", "1", "--json"});
    ASSERT_EQ(reboot.status, 0) << reboot.err;
    const auto document = Parse(reboot.out);
    EXPECT_EQ(Keys(document), kModeKeys);
    EXPECT_EQ(std::string(document["action"].GetString()), "reboot");
    EXPECT_EQ(std::string(document["mode"].GetString()), "self-test");
    std::vector<std::uint8_t> written;
    for (const auto& access : mcu->writes())
        if (access.address == kvtest::MakerMcuModel::kImuControl + 1)
            written.push_back(access.value);
    // A reboot is two writes to the mode byte, in this order.
    EXPECT_THAT(written, ElementsAre(0x00, 0x08));  // off, then self-test
}

TEST_F(KaveloImu, AModeTheMcuNeverReportsIsStatusOne)
{
    // The MCU answers 0x03 on every read, so the tool's disable check never sees the state it
    // waits for.
    mcu->scriptReads(kvtest::MakerMcuModel::kImuControl, kvtest::Bytes{0x03});
    const auto result = kavelo({"enable", "self-test", "-c", "1"});
    EXPECT_EQ(result.status, 1);
    // The check gives up after 11 retries and the run ends with status 1, not a usage or no-IMU
    // status.
    EXPECT_THAT(result.err, HasSubstr("IMU disable check failed after 11 retries"));
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot enable the IMU of camera 1 DRU Simulated (/dev/video1) into "
                                      "self-test mode"));
}

// ---- self-test -----------------------------------------------------------------------------

TEST_F(KaveloImu, SelfTestShowsTheThreeReadingsAndTheVerdict)
{
    const auto result = kavelo({"self-test", "-c", "1", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), kSelfTestKeys);
    for (const char* reading : {"normal", "positive", "negative"})
        EXPECT_EQ(Keys(document[reading]), kReadingKeys) << reading;
    // 0x0100 counts is 62.46 mg; 0x1000 counts more 1061.89 mg.
    EXPECT_NEAR(document["normal"]["acc_x"].GetDouble(), 62.464, 0.001);
    // 256 + 4096 = 4352 counts x 0.244 = 1061.888 mg. 256 - 4096 = -3840 counts gives -936.96 mg.
    EXPECT_NEAR(document["positive"]["acc_x"].GetDouble(), 1061.888, 0.001);
    EXPECT_NEAR(document["negative"]["acc_x"].GetDouble(), -936.96, 0.001);
    // One check per axis, in the order acc_x to gyr_z, so index 0 is acc_x and index 5 is gyr_z.
    ASSERT_EQ(document["checks"].Size(), 6u);
    const auto& accX = document["checks"][0];
    EXPECT_EQ(Keys(accX), kCheckKeys);
    EXPECT_EQ(std::string(accX["axis"].GetString()), "acc_x");
    // The change is the positive reading minus the normal one: 4096 counts x 0.244 = 999.42 mg.
    // The negative change mirrors it.
    EXPECT_NEAR(accX["positive_change"].GetDouble(), 999.42, 0.01);
    EXPECT_NEAR(accX["negative_change"].GetDouble(), -999.42, 0.01);
    // The default limits are 50 to 1700 for acc and a minimum of 150 for gyr. The gyr change of
    // 4096 x 0.061 = 249.86 dps lies inside them.
    EXPECT_EQ(accX["minimum"].GetDouble(), 50);
    EXPECT_EQ(accX["maximum"].GetDouble(), 1700);
    const auto& gyrZ = document["checks"][5];
    EXPECT_EQ(std::string(gyrZ["axis"].GetString()), "gyr_z");
    EXPECT_NEAR(gyrZ["positive_change"].GetDouble(), 249.86, 0.01);
    EXPECT_EQ(gyrZ["minimum"].GetDouble(), 150);
    for (const auto& check : document["checks"].GetArray())
        EXPECT_TRUE(check["pass"].GetBool());
    EXPECT_EQ(std::string(document["verdict"].GetString()), "pass");
    // The self-test is off again.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuSelfTestControl + 1), 0x00);

    const auto text = kavelo({"self-test", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("positive   1061.89"));
    EXPECT_THAT(text.out, HasSubstr("\nverdict: pass\n"));
}

TEST_F(KaveloImu, AnAxisOutsideItsLimitsFailsTheSelfTest)
{
    // The gyroscope moves 249.86 dps: less than the 300 asked for.
    const auto result = kavelo({"self-test", "--gyr-min", "300", "-c", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, HasSubstr("\nverdict: fail\n"));
    EXPECT_THAT(result.out, HasSubstr("gyr_x  249.86"));
    // All three gyr axes move by the same 249.86 dps, so all three are named in the failure.
    EXPECT_THAT(result.err, HasSubstr("failed its self-test: gyr_x, gyr_y, gyr_z moved outside the limits"));

    const auto json = kavelo({"self-test", "--acc-max", "900", "-c", "1", "--json"});
    EXPECT_EQ(json.status, 1);
    const auto document = Parse(json.out);  // the answer, not an error document
    EXPECT_EQ(std::string(document["verdict"].GetString()), "fail");
    // A 900 maximum fails acc_x, whose change is 999.42, while gyr_x keeps its default limits and
    // passes.
    EXPECT_FALSE(document["checks"][0]["pass"].GetBool());
    EXPECT_TRUE(document["checks"][3]["pass"].GetBool());
    // A failed self-test still turns the self-test bits off.
    EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kImuSelfTestControl + 1), 0x00);
}

// ---- refusals ------------------------------------------------------------------------------

TEST_F(KaveloImu, RefusalsComeBeforeTheImuIsTouched)
{
    // Status 2 is expected for bad arguments and status 4 for a camera without an IMU. The error
    // text must contain the row's string.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } rows[] = {
        {{"read", "magnet", "-c", "1"}, 2, "magnet"},
        {{"read", "acc", "-n", "x", "-c", "1"}, 2, "--count"},
        {{"read", "temperature", "--self-test", "positive", "-c", "1"}, 2, "--self-test goes with acc and gyr only"},
        {{"enable", "fast", "-c", "1"}, 2, "fast"},
        {{"read", "acc", "-n", "-1", "-c", "1"}, 2, "-n/--count takes a whole number from 0 to 4294967295"},
        {{"read", "acc", "--interval", "-5", "-c", "1"}, 2, "--interval takes a whole number from 0 to 86400000"},
        {{"read", "acc", "--interval", "86400001", "-c", "1"}, 2, "--interval takes a whole number from 0 to 86400000"},
        {{"self-test", "--acc-min", "100", "--acc-max", "50", "-c", "1"}, 2, "each maximum must be at least its minimum"},
        {{"read", "acc", "-c", "0"}, 4, "camera 0 Simulated UVC Camera (/dev/video0) has no IMU"},
        {{"enable", "ispu", "-c", "0"}, 4, "has no IMU"},
    };
    // Accesses are cleared once before the loop, so the check after it covers every row together.
    mcu->clearAccesses();
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.error);
    }
    // No refusal writes anything to the MCU, including those that name camera 1.
    EXPECT_TRUE(mcu->writes().empty());
    const auto json = kavelo({"read", "acc", "-c", "0", "--json"});
    // With --json a refusal prints an error document carrying its exit status.
    EXPECT_EQ(Parse(json.out)["error"]["exit"].GetInt(), 4);
}

TEST(KaveloImuDocs, EveryJsonKeyIsDocumented)
{
    // Checks every key of every JSON document in this file against the documentation.
    const auto undocumented =
        kavelotest::UndocumentedKeys({&kModeKeys, &kAxisKeys, &kTemperatureKeys, &kTimeKeys, &kIspuKeys, &kSelfTestKeys, &kReadingKeys, &kCheckKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    // KAVELO_DOCS names the documentation file, which must also carry the read --json heading.
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("### `kavelo imu read --json`"));
}

}  // namespace kavelo_imu
}  // namespace
