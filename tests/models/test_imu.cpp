// The IMU of QAPE boards on both camera classes over the same MCU model: mode changes with their
// status polls and waits, self-test bits, conversions of the readings, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "McuBoardCameras.h"

namespace {

using namespace modeltest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test runs once on a DRO and once on a QAPU camera, both opened over the same MCU register
// model.
class Imu : public McuBoardsTest, public ::testing::WithParamInterface<Family> {};

INSTANTIATE_TEST_SUITE_P(Families, Imu, ::testing::Values(Family::DRO, Family::QAPU), FamilyName);

// Sleep lengths as OperationSleeps records them: one second, and the 100 ms wait between status
// polls.
constexpr uint32_t kSecond = 1000000;
constexpr uint32_t kPoll = 100000;

using ByteWrites = std::vector<std::pair<uint32_t, uint8_t>>;

// The bytes the bus wrote into the MCU since it was last cleared, as (register, value).
ByteWrites McuWrites(const kvtest::MakerMcuModel& mcu)
{
    // Writes are kept in order, duplicates included, so a repeated register write (as in
    // RebootIMUMode) shows twice.
    ByteWrites out;
    for (const kvtest::RegisterChip::Access& access : mcu.writes())
        out.emplace_back(access.address, access.value);
    return out;
}

TEST_P(Imu, BoardsWithoutTheImuRefuseEveryOperationWithoutARequest)
{
    // A board opened with the QAPU product type has no IMU: every operation must fail before any
    // bus traffic or sleep. The self-test refusals reuse the gyroscope text, and only the sensor
    // time text differs between the families.
    auto camera = OpenCamera(GetParam(), KVCAM_PRODUCT_TYPE_QAPU);
    kvtest::LogCapture log;
    std::vector<float> samples;
    KvImuIspu ispu;
    IMUSelfTest selfTest;
    float number = 0;
    EXPECT_EQ(camera->EnableIMUMode(KV_IMU_MODE::ISPU), -1);
    EXPECT_EQ(camera->RebootIMUMode(KV_IMU_MODE::ISPU), -1);
    EXPECT_EQ(camera->GetIMUAccData(samples, NORMAL), -1);
    EXPECT_EQ(camera->GetIMUGyrData(samples, NORMAL), -1);
    EXPECT_EQ(camera->GetISPUData(ispu), -1);
    EXPECT_EQ(camera->GetIMUTemperature(number), -1);
    EXPECT_EQ(camera->GetIMUSensorTime(number), -1);
    EXPECT_EQ(camera->EnableIMUSelfTestMode(POSITIVE), -1);
    EXPECT_EQ(camera->GetIMUSelfTestData(selfTest), -1);
    EXPECT_EQ(Traffic(), 0u);
    EXPECT_THAT(OperationSleeps(), IsEmpty());
    const char* sensorTime = GetParam() == Family::DRO
                                 ? "[GetIMUSensorTime] Get IMU Sensor Time is not supported on this device."
                                 : "[GetIMUSensorTime] Get IMU time is not supported on this device.";
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[EnableIMUMode] Reset IMU mode is not supported on this device.",
                            "[RebootIMUMode] Reset IMU mode is not supported on this device.",
                            "[GetIMUAccData] Get IMU Accelerometer Data is not supported on this device.",
                            "[GetIMUGyrData] Get IMU Gyroscope is not supported on this device.",
                            "[GetISPUData] Get ISPU data is not supported on this device.",
                            "[GetIMUTemperature] Get IMU Temperature is not supported on this device.", sensorTime,
                            "[EnableIMUSelfTestMode] Get IMU Gyroscope is not supported on this device.",
                            "[GetIMUSelfTestData] Get IMU Gyroscope is not supported on this device."));
}

TEST_P(Imu, EnablingWritesTheModeWaitsASecondAndPollsTheStatus)
{
    auto camera = OpenCamera(GetParam());
    struct Case {
        KV_IMU_MODE mode;
        uint8_t command;
    };
    // Each enable writes 0x00 to 0x5000 and then the mode command to 0x5001: 0x01 for ISPU, 0x08
    // for SELF_TEST.
    for (const Case& c : {Case{KV_IMU_MODE::ISPU, 0x01}, Case{KV_IMU_MODE::SELF_TEST, 0x08}}) {
        mcu->set(0x5000, Bytes{0x00, 0x55});
        // The first status read gives 0x03 and the second 0x08, which ends the poll. Traced:
        // write, sleep one second, read 0x03, sleep 100 ms, read 0x08, so two reads and the sleeps
        // {kSecond, kPoll}.
        mcu->scriptReads(0x5000, Bytes{0x03, 0x08});
        mcu->clearAccesses();
        kvtest::clearSleeps();
        ASSERT_EQ(camera->EnableIMUMode(c.mode), 0);
        EXPECT_EQ(mcu->get(0x5001), c.command);
        EXPECT_EQ(McuWrites(*mcu), (ByteWrites{{0x5000, 0x00}, {0x5001, c.command}}));
        EXPECT_EQ(mcu->scriptedReads(0x5000), 2u);
        EXPECT_THAT(OperationSleeps(), ElementsAre(kSecond, kPoll));
    }
}

TEST_P(Imu, DisableOnlyPolls)
{
    auto camera = OpenCamera(GetParam());
    mcu->set(0x5000, Bytes{0x00, 0x55});
    // Disabling writes no command; one status read that already gives 0x08 ends it with no sleep,
    // and 0x5001 keeps its old 0x55.
    mcu->scriptReads(0x5000, Bytes{0x08});
    ASSERT_EQ(camera->EnableIMUMode(KV_IMU_MODE::DISABLE), 0);
    EXPECT_EQ(mcu->get(0x5001), 0x55);
    EXPECT_THAT(McuWrites(*mcu), IsEmpty());
    EXPECT_EQ(mcu->scriptedReads(0x5000), 1u);
    EXPECT_THAT(OperationSleeps(), IsEmpty());
}

TEST_P(Imu, StatusThatNeverComesGivesUpAfterTwelveReads)
{
    auto camera = OpenCamera(GetParam());
    // Status stuck at 0x03: one first read plus 11 retries makes 12 reads, after one second and
    // then 11 waits of 100 ms.
    mcu->scriptReads(0x5000, Bytes{0x03});
    kvtest::LogCapture log;
    EXPECT_EQ(camera->EnableIMUMode(KV_IMU_MODE::ISPU), -1);
    EXPECT_EQ(mcu->scriptedReads(0x5000), 12u);
    std::vector<uint32_t> expected(1, kSecond);
    expected.insert(expected.end(), 11, kPoll);
    EXPECT_EQ(OperationSleeps(), expected);
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre("[EnableIMUMode] IMU disable check failed after 11 retries"));
    // The mode command stays written.
    EXPECT_EQ(mcu->get(0x5001), 0x01);
}

TEST_P(Imu, RebootSwitchesOffThenEnables)
{
    auto camera = OpenCamera(GetParam());
    // Reboot first writes the off command (0x00 to 0x5001) and then the requested mode, sleeping
    // 500000 after the first and one second after the second; status 0x08 on the first read needs
    // no poll wait.
    mcu->scriptReads(0x5000, Bytes{0x08});
    ASSERT_EQ(camera->RebootIMUMode(KV_IMU_MODE::SELF_TEST), 0);
    EXPECT_EQ(mcu->get(0x5001), 0x08);
    // Off first, then the mode.
    EXPECT_EQ(McuWrites(*mcu), (ByteWrites{{0x5000, 0x00}, {0x5001, 0x00}, {0x5000, 0x00}, {0x5001, 0x08}}));
    EXPECT_THAT(OperationSleeps(), ElementsAre(500000u, kSecond));

    kvtest::clearSleeps();
    // A status of 0x00 never ends the poll, so the enable step fails and the reboot adds its own
    // message after the enable's.
    mcu->scriptReads(0x5000, Bytes{0x00});
    kvtest::LogCapture log;
    EXPECT_EQ(camera->RebootIMUMode(KV_IMU_MODE::ISPU), -1);
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre("[EnableIMUMode] IMU disable check failed after 11 retries",
                                                          "[RebootIMUMode] Failed to enable IMU."));
}

TEST_P(Imu, AxisReadsSetTheirSelfTestBitsAndAppendThreeValues)
{
    auto camera = OpenCamera(GetParam());
    // Accelerometer axes sit from 0x5002 and gyroscope axes from 0x500E. Only the low 16 bits are
    // sign-extended, so 0x00008000 and 0xFFFF8000 both give -32768, each scaled as value x 8 x
    // 0.0305.
    mcu->setImuAxes(0x5002, {0x00007FFF, 0x00008000, 0xFFFF8000});
    mcu->setImuAxes(0x500E, {0x00000100, 0x0000FF00, 0x00000000});

    mcu->set(0x5034, Bytes{0x12, 0xF0});
    // The three readings are appended after what the vector already holds.
    std::vector<float> samples{42.0f};
    ASSERT_EQ(camera->GetIMUAccData(samples, POSITIVE), 0);
    // The self-test bits go into the second byte of 0x5034 and the first byte (0x12) stays; from
    // 0xF0, POSITIVE sets the accelerometer's low two bits to 01, giving 0xF1.
    EXPECT_EQ(mcu->get(0x5034, 2), (Bytes{0x12, 0xF1}));
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0], 42.0f);
    EXPECT_NEAR(samples[1], 32767 * 8 * 0.0305, 0.01);
    EXPECT_NEAR(samples[2], -32768 * 8 * 0.0305, 0.01);
    EXPECT_NEAR(samples[3], -32768 * 8 * 0.0305, 0.01);

    mcu->set(0x5034, Bytes{0x12, 0xF0});
    samples.clear();
    ASSERT_EQ(camera->GetIMUGyrData(samples, NEGATIVE), 0);
    EXPECT_EQ(mcu->get(0x5034, 2), (Bytes{0x12, 0xFC}));
    ASSERT_EQ(samples.size(), 3u);
    // Gyroscope scale is value x 2000 x 0.0305 / 1000: 256 gives 15.616 and 0xFF00 (-256) gives
    // -15.616. From 0xF0, NEGATIVE sets the gyroscope's bits 2-3 to 11, giving 0xFC.
    EXPECT_NEAR(samples[0], 15.616, 0.001);
    EXPECT_NEAR(samples[1], -256 * 2000 * 0.0305 / 1000, 0.001);
    EXPECT_EQ(samples[2], 0.0f);
}

TEST_P(Imu, SelfTestBitsOfEachMode)
{
    auto camera = OpenCamera(GetParam());
    struct Case {
        KV_IMU_SELF_TEST_MODE mode;
        uint8_t accelerometer, gyroscope;
    };
    // From 0xFF, the accelerometer bits 0-1 become 00, 01 or 10 and the gyroscope bits 2-3 become
    // 00, 01 or 11 for NORMAL, POSITIVE and NEGATIVE; the other bits stay set. An out-of-range
    // mode (9) is treated as NORMAL.
    for (const Case& c : {Case{NORMAL, 0xFC, 0xF3}, Case{POSITIVE, 0xFD, 0xF7}, Case{NEGATIVE, 0xFE, 0xFF},
                          Case{static_cast<KV_IMU_SELF_TEST_MODE>(9), 0xFC, 0xF3}}) {
        std::vector<float> samples;
        mcu->set(0x5034, Bytes{0x00, 0xFF});
        ASSERT_EQ(camera->GetIMUAccData(samples, c.mode), 0);
        EXPECT_EQ(mcu->get(0x5035), c.accelerometer) << c.mode;
        mcu->set(0x5034, Bytes{0x00, 0xFF});
        ASSERT_EQ(camera->GetIMUGyrData(samples, c.mode), 0);
        EXPECT_EQ(mcu->get(0x5035), c.gyroscope) << c.mode;
    }
}

TEST_P(Imu, NotAllowedWritesNothing)
{
    auto camera = OpenCamera(GetParam());
    mcu->set(0x5034, Bytes{0x12, 0xF0});
    kvtest::LogCapture log;
    std::vector<float> samples{1.0f};
    // NOT_ALLOWED is refused before any write: the register and the vector stay as they were, and
    // the first refusal is logged as a warning.
    EXPECT_EQ(camera->GetIMUAccData(samples, NOT_ALLOWED), -1);
    EXPECT_EQ(camera->GetIMUGyrData(samples, NOT_ALLOWED), -1);
    EXPECT_EQ(camera->EnableIMUSelfTestMode(NOT_ALLOWED), -1);
    EXPECT_EQ(mcu->get(0x5034, 2), (Bytes{0x12, 0xF0}));
    EXPECT_THAT(samples, ElementsAre(1.0f));
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[GetIMUAccData] The IMU Data is not allowed to retrieved.",
                            "[GetIMUGyrData] The IMU Data is not allowed to retrieved.",
                            "[EnableIMUSelfTestMode] The IMU Data is not allowed to retrieved."));
    EXPECT_EQ(log.records().at(0).level, KV_LOG_LEVEL_WARN);
}

// A data read that fails after the self-test bits were written leaves them written and the vector
// as it was.
TEST_P(Imu, FailedDataReadLeavesTheVectorAlone)
{
    auto camera = OpenCamera(GetParam());
    mcu->set(0x5034, Bytes{0x00, 0x00});
    // The accelerometer read at 0x5002 is refused after the POSITIVE bit (0x01) has already gone
    // into 0x5035.
    mcu->refuseReadsAt(0x5002);
    std::vector<float> samples{1.0f};
    EXPECT_EQ(camera->GetIMUAccData(samples, POSITIVE), -1);
    EXPECT_THAT(samples, ElementsAre(1.0f));
    EXPECT_EQ(mcu->get(0x5035), 0x01);
}

TEST_P(Imu, IspuBytesAreCopiedUnchanged)
{
    auto camera = OpenCamera(GetParam());
    Bytes bytes;
    const float values[7] = {1.0f, -2.5f, 0.125f, 0.75f, 90.0f, -45.0f, 3.0f};
    for (float v : values) {
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    // The floats are laid out in host byte order; this check pins that order to little-endian,
    // where 1.0f is 00 00 80 3F, so the model holds the bytes the camera is expected to copy.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    mcu->set(0x5036, bytes);
    KvImuIspu ispu;
    // The 28 bytes from 0x5036 fill x, y, z, w, yaw, pitch and roll in that order.
    ASSERT_EQ(camera->GetISPUData(ispu), 0);
    EXPECT_EQ(ispu.x, 1.0f);
    EXPECT_EQ(ispu.y, -2.5f);
    EXPECT_EQ(ispu.z, 0.125f);
    EXPECT_EQ(ispu.w, 0.75f);
    EXPECT_EQ(ispu.yaw, 90.0f);
    EXPECT_EQ(ispu.pitch, -45.0f);
    EXPECT_EQ(ispu.roll, 3.0f);
}

TEST_P(Imu, TemperatureAndSensorTimeConversions)
{
    auto camera = OpenCamera(GetParam());
    // Temperature is the low 16 bits, signed, over 256, plus 25: 0x0A00 gives 2560 / 256 + 25 =
    // 35, and 0xFF00 gives -1 + 25 = 24. The upper half is ignored, so 0xFFFFFF00 also gives 24.
    for (auto [word, celsius] : {std::pair<uint32_t, float>{0x00000000, 25.0f}, {0x0000FF00, 24.0f},
                                 {0x00000A00, 35.0f}, {0xFFFFFF00, 24.0f}}) {
        mcu->setLong(0x501A, word);
        float temperature = 0;
        ASSERT_EQ(camera->GetIMUTemperature(temperature), 0);
        EXPECT_FLOAT_EQ(temperature, celsius) << std::hex << word;
    }
    // Sensor time counts 25 us per tick, unsigned: 0x9C40 = 40000 ticks gives 1 s, and 0xFFFFFFFF
    // gives about 107374.18 s.
    for (auto [word, seconds] : {std::pair<uint32_t, float>{0x00009C40, 1.0f}, {0xFFFFFFFF, 107374.18f}}) {
        mcu->setLong(0x501E, word);
        float time = 0;
        ASSERT_EQ(camera->GetIMUSensorTime(time), 0);
        EXPECT_NEAR(time, seconds, 0.01) << std::hex << word;
    }
}

TEST_P(Imu, SelfTestModeWritesBothFieldsAndSettles)
{
    auto camera = OpenCamera(GetParam());
    // The self-test settle is one second on DRO and 500000 on QAPU, followed by one poll wait on
    // both.
    const uint32_t settle = GetParam() == Family::DRO ? kSecond : 500000;
    // Both fields are written at once into the second byte while the first byte is cleared:
    // POSITIVE 0x05 (accelerometer 01, gyroscope 01), NEGATIVE 0x0E (10, 11), NORMAL 0x00.
    for (auto [mode, field] : {std::pair<KV_IMU_SELF_TEST_MODE, uint8_t>{POSITIVE, 0x05}, {NEGATIVE, 0x0E},
                               {NORMAL, 0x00}}) {
        mcu->set(0x5034, Bytes{0x7F, 0xFF});
        mcu->clearAccesses();
        kvtest::clearSleeps();
        ASSERT_EQ(camera->EnableIMUSelfTestMode(mode), 0);
        EXPECT_EQ(mcu->get(0x5034, 2), (Bytes{0x00, field})) << mode;
        EXPECT_THAT(OperationSleeps(), ElementsAre(settle, kPoll));
        // One read of the 32 bytes from 0x5002 on, after the write, to be thrown away.
        std::vector<uint32_t> reads;
        for (const kvtest::RegisterChip::Access& access : mcu->accesses()) {
            if (!access.write)
                reads.push_back(access.address);
        }
        // Exactly one 32-byte read, 0x5002 through 0x5021, follows the write, and the first access
        // recorded is that write.
        ASSERT_EQ(reads.size(), 32u);
        EXPECT_EQ(reads.front(), 0x5002u);
        EXPECT_EQ(reads.back(), 0x5021u);
        EXPECT_TRUE(mcu->accesses().front().write);
    }
}

TEST_P(Imu, SelfTestDataConvertsBothSensors)
{
    auto camera = OpenCamera(GetParam());
    mcu->setImuAxes(0x5002, {0x00007FFF, 0x00000000, 0x00008000});
    mcu->setImuAxes(0x500E, {0x00000100, 0x0000FF00, 0x00000000});
    // A status of 7 on the first read lets the data be converted with no wait.
    mcu->scriptReads(0x5033, Bytes{7});
    IMUSelfTest result;
    ASSERT_EQ(camera->GetIMUSelfTestData(result), 0);
    EXPECT_NEAR(result.accX, 32767 * 8 * 0.0305, 0.01);
    EXPECT_EQ(result.accY, 0.0f);
    EXPECT_NEAR(result.accZ, -32768 * 8 * 0.0305, 0.01);
    EXPECT_NEAR(result.gyrX, 15.616, 0.001);
    EXPECT_NEAR(result.gyrY, -15.616, 0.001);
    EXPECT_EQ(result.gyrZ, 0.0f);
    EXPECT_THAT(OperationSleeps(), IsEmpty());
}

// A read made before the self-test finished is read again after 100 ms; still unfinished, it fails.
TEST_P(Imu, SelfTestDataWaitsOnceForItsStatus)
{
    auto camera = OpenCamera(GetParam());
    mcu->setImuAxes(0x5002, {0x00000100, 0, 0});
    // Status 3 means unfinished: a single 100 ms wait, then 7 lets the read go on. With 3 both
    // times it fails after two reads and leaves the result untouched.
    mcu->scriptReads(0x5033, Bytes{3, 7});
    IMUSelfTest result;
    ASSERT_EQ(camera->GetIMUSelfTestData(result), 0);
    EXPECT_EQ(mcu->scriptedReads(0x5033), 2u);
    EXPECT_NEAR(result.accX, 256 * 8 * 0.0305, 0.01);
    EXPECT_THAT(OperationSleeps(), ElementsAre(kPoll));

    kvtest::clearSleeps();
    mcu->scriptReads(0x5033, Bytes{3});
    IMUSelfTest untouched;
    untouched.accX = 42.0f;
    EXPECT_EQ(camera->GetIMUSelfTestData(untouched), -1);
    EXPECT_EQ(untouched.accX, 42.0f);
    EXPECT_EQ(mcu->scriptedReads(0x5033), 2u);
    EXPECT_THAT(OperationSleeps(), ElementsAre(kPoll));
}

TEST(ImuConversions, FixSignAndLsb2Mg)
{
    // With width 16, bit 15 is the sign and the upper bits are ignored: 0xFFFF8000 gives -32768
    // and 0x0000FFFF gives -1. Lsb2Mg multiplies by the range and 0.0305, so -1 at 2000 gives -61.
    EXPECT_EQ(KvDROCamera::FixSign(0x00007FFF, 16), 32767);
    EXPECT_EQ(KvDROCamera::FixSign(0x00008000, 16), -32768);
    EXPECT_EQ(KvQAPUCamera::FixSign(0xFFFF8000, 16), -32768);
    EXPECT_EQ(KvQAPUCamera::FixSign(0x0000FFFF, 16), -1);
    EXPECT_FLOAT_EQ(KvDROCamera::Lsb2Mg(32767, 8), 32767.0f * 8.0f * 0.0305f);
    EXPECT_FLOAT_EQ(KvQAPUCamera::Lsb2Mg(-1, 2000), -61.0f);
}

// Any width a caller may pass is answered: other widths than 16 sign-extend at their own top bit,
// and a width that leaves no sign bit inside the word (0, or the whole word and more) takes the
// word as a signed 32-bit number.
TEST(ImuConversions, FixSignTakesEveryWidth)
{
    // The sign bit is bit width-1: width 8 turns 0x80 into -128, width 1 turns 1 into -1, and
    // width 32 turns 0x80000000 into INT32_MIN.
    EXPECT_EQ(KvDROCamera::FixSign(0x00000080, 8), -128);
    EXPECT_EQ(KvDROCamera::FixSign(0x0000007F, 8), 127);
    EXPECT_EQ(KvDROCamera::FixSign(0x00000001, 1), -1);
    EXPECT_EQ(KvDROCamera::FixSign(0x80000000, 32), INT32_MIN);
    // Widths 0 and 33 and above return the whole word read as a signed 32-bit number.
    for (uint8_t bits : {0, 33, 63, 64, 65, 200, 255}) {
        SCOPED_TRACE(int(bits));
        EXPECT_EQ(KvQAPUCamera::FixSign(0x80000001, bits), static_cast<int32_t>(0x80000001));
        EXPECT_EQ(KvQAPUCamera::FixSign(0x00000005, bits), 5);
    }
}

}  // namespace
