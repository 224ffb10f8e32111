// Access to the image sensor behind a camera's AP1302 ISP: sensor registers through the AP1302's
// sensor-transfer registers, and the sensor's unique ID.
#pragma once

#include <cstdint>
#include <string>

class KvKaveloCamera;

class KvAP1302Sensor {
public:
    // AP1302 registers of the sensor-transfer unit.
    static constexpr uint16_t kIspIdRegister = 0x0000;
    static constexpr uint16_t kSystemStateRegister = 0x601A;
    static constexpr uint16_t kOperandOneHigh = 0x60A0;
    static constexpr uint16_t kOperandOneLow = 0x60A2;
    static constexpr uint16_t kOperandTwoHigh = 0x60A4;
    static constexpr uint16_t kOperandTwoLow = 0x60A6;
    static constexpr uint16_t kLengthHigh = 0x60A8;
    static constexpr uint16_t kLengthLow = 0x60AA;
    static constexpr uint16_t kCommandStatus = 0x60AC;

    static constexpr uint16_t kPendingMask = 0x0007;
    static constexpr uint16_t kStandbyBit = 0x0200;
    static constexpr uint16_t kWakeCommand = 0x0380;
    static constexpr uint16_t kReadCommand = 0x6032;
    static constexpr uint16_t kWriteCommand = 0x0301;

    static constexpr int kReadPolls = 21;
    static constexpr int kWritePolls = 20;
    static constexpr int kIspCheckAttempts = 50;
    static constexpr uint32_t kIspCheckPauseUs = 10000;
    static constexpr int kWakePolls = 10;
    static constexpr uint32_t kWakePauseUs = 5000;
    static constexpr uint32_t kSensorSettleUs = 500000;

    // The sensor registers of the unique-ID read.
    static constexpr uint16_t kChipIdRegister = 0x3000;
    static constexpr uint16_t kFuseSetupRegisterA = 0x304C;
    static constexpr uint16_t kFuseSetupRegisterB = 0x304A;

    explicit KvAP1302Sensor(KvKaveloCamera* camera);
    virtual ~KvAP1302Sensor();
    KvAP1302Sensor(const KvAP1302Sensor&) = delete;
    KvAP1302Sensor& operator=(const KvAP1302Sensor&) = delete;

    int AP1302SensorRegisterRead(uint16_t sensorId, uint16_t reg, uint16_t& value);
    int AP1302SensorRegisterWrite(uint16_t sensorId, uint16_t reg, uint16_t value);
    // uid is written only on success: 32 upper-case hexadecimal digits.
    int GetSensorUniqueID(std::string& uid);
    // The unique ID from the sensor's own fuses, whatever the boot-data header holds.
    int ReadSensorUniqueID(std::string& uid);

private:
    enum class Wait { Idle, Done };

    // Polls the transfer status until no transfer is pending; false after `polls` reads or when a
    // read fails. Read transfers log every poll.
    bool WaitForTransfer(const char* operation, Wait wait, int polls, bool logPolls);
    bool CheckIspId(const char* operation);
    // Writes the seven transfer registers in order; false at the first failed write.
    bool ProgramTransfer(const uint16_t (&values)[7]);
    bool ReadHeaderFuseId(std::string& uid);
    bool WaitForIsp();
    // Reads and logs the USB bridge firmware version when the camera has one.
    void LogUSBFirmwareVersion(const char* operation);
    void WakeSensor();
    int FindSensor(uint16_t& sensorId, uint16_t& chipId);

    const std::string& Name() const;

    KvKaveloCamera* camera;
};
