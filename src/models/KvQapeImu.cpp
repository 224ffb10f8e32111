/*
 * Reads and drives the board IMU as a block of MCU registers. Each public method first passes
 * HasImu, which needs an IMU-capable product and an open control channel, then reads or writes
 * fixed registers through the MCU channel. Readings arrive as big-endian 32-bit words carrying
 * 16-bit two's-complement values, which FixSign and Lsb2Mg turn into scaled floats. Accelerometer
 * and gyroscope reads go through ReadAxes, which rewrites that sensor's field of the self-test
 * control register before reading. For self-test, EnableIMUSelfTestMode must run before
 * GetIMUSelfTestData, which waits for the ready byte at the end of its read.
 */
#include "models/KvQapeImu.h"

#include <array>
#include <cstring>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "kavelo-base/KvBaseCameraFamily.h"
#include "models/KvMcuRegisters.h"

namespace {

constexpr uint8_t kReadingBits = 16;
// Full-scale values handed to Lsb2Mg: an accelerometer word of 0xFFFF becomes -1, then -1 * 8 *
// 0.0305 = -0.244.
constexpr int32_t kAccelerometerScale = 8;
constexpr int32_t kGyroscopeScale = 2000;
constexpr float kMilli = 1000.0f;
// Temperature is the signed reading divided by 256 plus 25, so a word of 512 gives 27.0.
constexpr double kTemperatureStep = 256.0;
constexpr double kTemperatureOffset = 25.0;
// Each sensor-time count is 2.5e-5, so 40000 counts read as 1.0.
constexpr double kSensorTimeUnit = 2.5e-5;

constexpr uint8_t kModeOff = 0x00;
constexpr uint8_t kModeIspu = 0x01;
constexpr uint8_t kModeSelfTest = 0x08;
constexpr uint8_t kStatusReady = 8;
// Up to twelve status reads with a 100 ms pause between consecutive ones, 1.1 s of pauses in all
// after any mode write.
constexpr int kStatusReads = 12;
constexpr uint32_t kModeSettleUs = 1000000;
constexpr uint32_t kPollIntervalUs = 100000;
constexpr uint32_t kRebootWaitUs = 500000;

constexpr uint8_t kAccelerometerMask = 0x03;
// The accelerometer owns bits 0-1 and the gyroscope bits 2-3 of the second self-test control byte;
// BitsOf stays inside these fields.
constexpr uint8_t kGyroscopeMask = 0x0C;
// Value the last byte of the 50-byte self-test read must hold before its words are used.
constexpr uint8_t kSelfTestDataReady = 7;
constexpr uint16_t kSelfTestSettleReadLength = 32;
constexpr uint16_t kSelfTestDataLength = 50;
// Gyroscope words start 12 bytes after the accelerometer's within the self-test read.
constexpr std::size_t kGyroscopeOffset = 12;

uint32_t WordAt(const uint8_t* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

float Acceleration(uint32_t word)
{
    return KvQapeImu::Lsb2Mg(KvQapeImu::FixSign(word, kReadingBits), kAccelerometerScale);
}

float AngularRate(uint32_t word)
{
    // Example: a word of 100 gives 100 * 2000 * 0.0305 / 1000 = 6.1.
    return KvQapeImu::Lsb2Mg(KvQapeImu::FixSign(word, kReadingBits), kGyroscopeScale) / kMilli;
}

// Self-test bits of each sensor, and the value both fields take together.
struct SelfTestBits {
    uint8_t accelerometer;
    uint8_t gyroscope;
    uint8_t both;
};

// Modes other than POSITIVE and NEGATIVE give all zeros, so ReadAxes then clears the sensor's
// self-test field.
SelfTestBits BitsOf(KV_IMU_SELF_TEST_MODE mode)
{
    switch (mode) {
    case POSITIVE: return {0x01, 0x04, 0x05};
    case NEGATIVE: return {0x02, 0x0C, 0x0E};
    default: return {0x00, 0x00, 0x00};
    }
}

void LogNotAllowed(const char* who, int line)
{
    KvLogger::warn("[{}][{}] The IMU Data is not allowed to retrieved.", who, line);
}

}  // namespace

// Keeps references only: the camera and the MCU channel must outlive this object.
KvQapeImu::KvQapeImu(KvKaveloCamera& camera, KvMcuRegisters& mcu, KvImuTraits traits)
    : camera(camera), mcu(mcu), traits(traits)
{
}

int32_t KvQapeImu::FixSign(uint32_t value, uint8_t bits)
{
    // No sign bit inside the word below its own top bit: the word as a signed 32-bit number.
    if (bits == 0 || bits >= 32)
        return static_cast<int32_t>(value);
    // For 16 bits half is 32768: 0x8000 becomes 32768 - 65536 = -32768, while 0xFFFF8000, already
    // negative as an int32, is returned as is.
    const int64_t half = int64_t{1} << (bits - 1);
    if (static_cast<int32_t>(value) < half)
        return static_cast<int32_t>(value);
    return static_cast<int32_t>(static_cast<int64_t>(value) - 2 * half);
}

float KvQapeImu::Lsb2Mg(int32_t reading, int32_t scale)
{
    return static_cast<float>(reading) * static_cast<float>(scale) * 0.0305f;
}

bool KvQapeImu::HasImu(const char* who, int line, const char* what) const
{
    if (!kvbase::CameraFamily::HasImu(camera.GetCameraInfo().productType)) {
        KvLogger::error("[{}][{}] {} is not supported on this device.", who, line, what);
        return false;
    }
    return camera.GetControl() != nullptr;
}

int KvQapeImu::EnableIMUMode(KV_IMU_MODE mode)
{
    if (!HasImu(__func__, __LINE__, "Reset IMU mode"))
        return -1;
    // Only ISPU and SELF_TEST write a command ({0x00, mode byte} to the control register) and wait
    // 1 s; any other mode only polls the status.
    if (mode == KV_IMU_MODE::ISPU || mode == KV_IMU_MODE::SELF_TEST) {
        const std::array<uint8_t, 2> command{0x00, mode == KV_IMU_MODE::ISPU ? kModeIspu : kModeSelfTest};
        if (mcu.Write(kControlRegister, command.size(), command.data()) != 0)
            return -1;
        KvSleepMicroseconds(kModeSettleUs);
    }
    for (int read = 1; read <= kStatusReads; ++read) {
        std::array<uint8_t, 2> status{};
        if (mcu.Read(kControlRegister, status.size(), status.data()) != 0)
            return -1;
        // Success needs the first status byte to equal 8; the second byte is not looked at.
        if (status[0] == kStatusReady)
            return 0;
        // No pause after the last read, so the failure is reported right after it.
        if (read < kStatusReads)
            KvSleepMicroseconds(kPollIntervalUs);
    }
    // The count logged is the retries after the first read, 11.
    KvLogger::error("[{}][{}] IMU disable check failed after {} retries", __func__, __LINE__, kStatusReads - 1);
    return -1;
}

int KvQapeImu::RebootIMUMode(KV_IMU_MODE mode)
{
    if (!HasImu(__func__, __LINE__, "Reset IMU mode"))
        return -1;
    const std::array<uint8_t, 2> off{0x00, kModeOff};
    // Turns the IMU off and waits 0.5 s before handing the mode to the camera's own EnableIMUMode.
    if (mcu.Write(kControlRegister, off.size(), off.data()) != 0)
        return -1;
    KvSleepMicroseconds(kRebootWaitUs);
    if (camera.EnableIMUMode(mode) != 0) {
        KvLogger::error("[{}][{}] Failed to enable IMU.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int KvQapeImu::ReadAxes(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode, const Axes& axes, const char* who)
{
    std::array<uint8_t, 2> control{};
    // Read first so that the write below keeps the first byte and the other sensor's field as they
    // are.
    if (mcu.Read(kSelfTestControlRegister, control.size(), control.data()) != 0)
        return -1;
    if (mode == NOT_ALLOWED) {
        LogNotAllowed(who, __LINE__);
        return -1;
    }
    const uint8_t bits = axes.accelerometer ? BitsOf(mode).accelerometer : BitsOf(mode).gyroscope;
    // Example: second byte 0x0F, gyroscope, POSITIVE: (0x0F & ~0x0C) | 0x04 = 0x07.
    control[1] = static_cast<uint8_t>((control[1] & ~axes.selfTestMask) | bits);
    if (mcu.Write(kSelfTestControlRegister, control.size(), control.data()) != 0)
        return -1;
    std::array<uint8_t, 12> words{};
    // Twelve bytes from the sensor's register: three 4-byte words, one per axis.
    if (mcu.Read(axes.reg, words.size(), words.data()) != 0)
        return -1;
    // Appends to whatever data already holds; it is not cleared first, and a failed read leaves it
    // untouched.
    for (std::size_t i = 0; i < words.size(); i += 4)
        data.push_back(axes.accelerometer ? Acceleration(WordAt(&words[i])) : AngularRate(WordAt(&words[i])));
    return 0;
}

int KvQapeImu::GetIMUAccData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    if (!HasImu(__func__, __LINE__, "Get IMU Accelerometer Data"))
        return -1;
    return ReadAxes(data, mode, Axes{true, kAccelerometerMask, kAccelerometerRegister}, __func__);
}

int KvQapeImu::GetIMUGyrData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode)
{
    if (!HasImu(__func__, __LINE__, "Get IMU Gyroscope"))
        return -1;
    return ReadAxes(data, mode, Axes{false, kGyroscopeMask, kGyroscopeRegister}, __func__);
}

int KvQapeImu::GetISPUData(KvImuIspu& data)
{
    if (!HasImu(__func__, __LINE__, "Get ISPU data"))
        return -1;
    // The register bytes are copied byte for byte into the struct, with no byte-order conversion.
    static_assert(sizeof(KvImuIspu) == 28, "seven floats");
    std::array<uint8_t, sizeof(KvImuIspu)> bytes{};
    if (mcu.Read(kIspuRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    std::memcpy(&data, bytes.data(), bytes.size());
    return 0;
}

int KvQapeImu::GetIMUTemperature(float& temperature)
{
    if (!HasImu(__func__, __LINE__, "Get IMU Temperature"))
        return -1;
    std::array<uint8_t, 4> bytes{};
    if (mcu.Read(kTemperatureRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    temperature = static_cast<float>(FixSign(WordAt(bytes.data()), kReadingBits) / kTemperatureStep +
                                     kTemperatureOffset);
    return 0;
}

int KvQapeImu::GetIMUSensorTime(float& time)
{
    const char* what = traits.shortSensorTimeMessage ? "Get IMU time" : "Get IMU Sensor Time";
    if (!HasImu(__func__, __LINE__, what))
        return -1;
    std::array<uint8_t, 4> bytes{};
    if (mcu.Read(kSensorTimeRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    // The word passes through float before scaling, so counts above 2^24 are rounded to float
    // precision first.
    time = static_cast<float>(static_cast<double>(static_cast<float>(WordAt(bytes.data()))) * kSensorTimeUnit);
    return 0;
}

int KvQapeImu::EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE mode)
{
    if (!HasImu(__func__, __LINE__, "Get IMU Gyroscope"))
        return -1;
    if (mode == NOT_ALLOWED) {
        LogNotAllowed(__func__, __LINE__);
        return -1;
    }
    // Writes both sensors' bits at once, e.g. 0x05 for POSITIVE, with the first byte set to 0
    // rather than read back.
    const std::array<uint8_t, 2> control{0x00, BitsOf(mode).both};
    if (mcu.Write(kSelfTestControlRegister, control.size(), control.data()) != 0)
        return -1;
    KvSleepMicroseconds(traits.selfTestSettleMicroseconds);
    std::array<uint8_t, kSelfTestSettleReadLength> discarded{};
    // This 32-byte read is only made and its bytes dropped; a further 100 ms pause follows before
    // returning.
    if (mcu.Read(kAccelerometerRegister, discarded.size(), discarded.data()) != 0)
        return -1;
    KvSleepMicroseconds(kPollIntervalUs);
    return 0;
}

int KvQapeImu::GetIMUSelfTestData(IMUSelfTest& data)
{
    if (!HasImu(__func__, __LINE__, "Get IMU Gyroscope"))
        return -1;
    std::array<uint8_t, kSelfTestDataLength> bytes{};
    if (mcu.Read(kAccelerometerRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    if (bytes.back() != kSelfTestDataReady) {
        // Values read before the self-test finished are not the result: wait once and read again.
        KvSleepMicroseconds(kPollIntervalUs);
        // A second not-ready byte fails the call; there is only one retry.
        if (mcu.Read(kAccelerometerRegister, bytes.size(), bytes.data()) != 0 || bytes.back() != kSelfTestDataReady)
            return -1;
    }
    data.accX = Acceleration(WordAt(&bytes[0]));
    data.accY = Acceleration(WordAt(&bytes[4]));
    data.accZ = Acceleration(WordAt(&bytes[8]));
    // The 12-byte step matches the gap between kAccelerometerRegister and kGyroscopeRegister, so
    // both blocks come from one read.
    data.gyrX = AngularRate(WordAt(&bytes[kGyroscopeOffset]));
    data.gyrY = AngularRate(WordAt(&bytes[kGyroscopeOffset + 4]));
    data.gyrZ = AngularRate(WordAt(&bytes[kGyroscopeOffset + 8]));
    return 0;
}
