// The IMU of the QAPE boards (accelerometer, gyroscope, temperature, time base and the on-chip
// sensor-processing unit, the ISPU), reached as a block of MCU registers from 0x5000 on. Shared by
// the USB (DRO) and the MIPI CSI-2 (QAPU) camera classes; what differs between them is data
// (KvImuTraits). Only a camera whose record says QAPE has the IMU.
#pragma once

#include <cstdint>
#include <vector>

#include "KvTypes.h"

class KvKaveloCamera;
class KvMcuRegisters;

struct KvImuTraits {
    // Settling time after the self-test write of EnableIMUSelfTestMode.
    uint32_t selfTestSettleMicroseconds;
    // The MIPI family says "IMU time" where the USB family says "IMU Sensor Time".
    bool shortSensorTimeMessage;
};

class KvQapeImu {
public:
    static constexpr uint16_t kControlRegister = 0x5000;
    static constexpr uint16_t kAccelerometerRegister = 0x5002;
    static constexpr uint16_t kGyroscopeRegister = 0x500E;
    static constexpr uint16_t kTemperatureRegister = 0x501A;
    static constexpr uint16_t kSensorTimeRegister = 0x501E;
    static constexpr uint16_t kSelfTestControlRegister = 0x5034;
    static constexpr uint16_t kIspuRegister = 0x5036;

    // Bound to its camera for the camera's life; touches no device.
    KvQapeImu(KvKaveloCamera& camera, KvMcuRegisters& mcu, KvImuTraits traits);

    int EnableIMUMode(KV_IMU_MODE mode);
    int RebootIMUMode(KV_IMU_MODE mode);
    int GetIMUAccData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
    int GetIMUGyrData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
    int GetISPUData(KvImuIspu& data);
    int GetIMUTemperature(float& temperature);
    int GetIMUSensorTime(float& time);
    int EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE mode);
    int GetIMUSelfTestData(IMUSelfTest& data);

    // A `bits`-wide two's-complement reading held in a 32-bit word, as a signed number; a word
    // that already carries the sign in its upper bits passes unchanged. A width of 0 or of 32 and
    // more takes the word as a signed 32-bit number.
    static int32_t FixSign(uint32_t value, uint8_t bits);
    // A reading at full scale `scale`, in thousandths of the full-scale unit.
    static float Lsb2Mg(int32_t reading, int32_t scale);

private:
    // False with the operation's "not supported" message when the board has no IMU (or the
    // camera is not open, silently).
    bool HasImu(const char* who, int line, const char* what) const;
    // One sensor's three axes and its field of the self-test byte.
    struct Axes {
        bool accelerometer;
        uint8_t selfTestMask;
        uint16_t reg;
    };
    // Sets the sensor's self-test bits for the mode (the rest of 0x5034 unchanged) and appends
    // the three converted readings; NOT_ALLOWED is refused once 0x5034 is read.
    int ReadAxes(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode, const Axes& axes, const char* who);

    KvKaveloCamera& camera;
    KvMcuRegisters& mcu;
    KvImuTraits traits;
};
