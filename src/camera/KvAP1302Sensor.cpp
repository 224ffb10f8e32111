/*
 * Reaches the image sensor's registers through the AP1302's transfer registers, using the camera's
 * AP1302 I2C read and write calls. Each sensor register access waits for the unit to be idle, then
 * writes seven transfer registers. The last of them is the command/status register, after which
 * the access polls status until its pending bits clear. GetSensorUniqueID takes the fuse ID from a
 * version-3 boot-data header when it holds one. Otherwise it waits for the ISP, wakes the sensor,
 * probes the candidate sensor IDs, prepares the fuses and reads eight words.
 */
#include "camera/KvAP1302Sensor.h"

#include <memory>

#include <fmt/format.h>

#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"

namespace {

// Tried in this order; the first one whose chip ID reads back nonzero is used.
constexpr uint16_t kSensorIds[] = {0x20, 0x6C, 0x6E};
// Eight 16-bit words, four hex digits each, make the 32-digit ID.
constexpr uint16_t kFuseIdWords = 8;
// Chosen by chip ID: AR0821 and AR0822 read their fuses from here, every other chip from
// kFuseBaseDefault.
constexpr uint16_t kFuseBaseAR082x = 0x34C0;
constexpr uint16_t kFuseBaseDefault = 0x3800;
constexpr uint16_t kChipAR0821 = 0x2557;
constexpr uint16_t kChipAR0822 = 0x0F56;
// A header whose checksum reads as all ones is treated as never programmed, and its fuse ID is
// ignored.
constexpr uint16_t kUnprogrammedChecksum = 0xFFFF;

}  // namespace

// The camera is not owned; it must be non-null and outlive this object, since every method goes
// through it.
KvAP1302Sensor::KvAP1302Sensor(KvKaveloCamera* camera) : camera(camera) {}

KvAP1302Sensor::~KvAP1302Sensor() = default;

const std::string& KvAP1302Sensor::Name() const
{
    return camera->GetCameraInfo().productName;
}

bool KvAP1302Sensor::CheckIspId(const char* operation)
{
    uint16_t ispId = 0;
    // Only the call's return matters; the ID read is just logged.
    if (camera->AP1302I2CRead(kIspIdRegister, ispId) != 0) {
        KvLogger::error("{}: {} Check ISP ID Fail!", Name(), operation);
        return false;
    }
    KvLogger::debug("{}: {} ISP IS WORKING! ISP_ID:0x{:x}", Name(), operation, ispId);
    return true;
}

bool KvAP1302Sensor::WaitForTransfer(const char* operation, Wait wait, int polls, bool logPolls)
{
    // Polls run back to back with no pause. With polls of 0 the loop is skipped and the wait
    // fails.
    for (int poll = 0; poll < polls; ++poll) {
        uint16_t status = 0;
        // A status that cannot be read is no proof of an idle unit.
        if (camera->AP1302I2CRead(kCommandStatus, status) != 0)
            break;
        if (logPolls && wait == Wait::Idle)
            KvLogger::debug("{}: {} I2C BUS 1 Check Addr:0x{:x}, Data:0x{:x}", Name(), operation, kCommandStatus,
                            status);
        else if (logPolls)
            KvLogger::debug("{}: {} Check Status Addr:0x{:x}, Data:0x{:x}", Name(), operation, kCommandStatus,
                            status);
        // The transfer is done when the low three status bits are all clear.
        if ((status & kPendingMask) == 0)
            return true;
    }
    if (wait == Wait::Idle)
        KvLogger::error("{}: {} I2C BUS 1 Check Fail!", Name(), operation);
    else
        KvLogger::error("{}: {} Check Status Fail!", Name(), operation);
    return false;
}

bool KvAP1302Sensor::ProgramTransfer(const uint16_t (&values)[7])
{
    // The command/status register is written last. A failed earlier write stops the sequence
    // before the command is issued.
    static constexpr uint16_t kOrder[7] = {kLengthHigh,     kLengthLow,     kOperandOneHigh, kOperandOneLow,
                                           kOperandTwoHigh, kOperandTwoLow, kCommandStatus};
    for (int i = 0; i < 7; ++i) {
        if (camera->AP1302I2CWrite(kOrder[i], values[i]) != 0)
            return false;
    }
    return true;
}

int KvAP1302Sensor::AP1302SensorRegisterRead(uint16_t sensorId, uint16_t reg, uint16_t& value)
{
    static const char* const op = "AP1302SensorRegisterRead";
    KvLogger::debug("{}: {} Sen_SID:0x{:x}, Sen_AddrReg:0x{:x}", Name(), op, sensorId, reg);

    if (!CheckIspId(op) || !WaitForTransfer(op, Wait::Idle, kReadPolls, true))
        return -1;
    // Operand one carries the sensor ID (with 0x0300 ORed in) and the register. Operand two's low
    // half holds the address of its own high half, where the result is read back below.
    const uint16_t transfer[7] = {0x0000, 0x0002, static_cast<uint16_t>(sensorId | 0x0300), reg,
                                  0x0000, kOperandTwoHigh, kReadCommand};
    if (!ProgramTransfer(transfer)) {
        KvLogger::error("{}: {} I2C BUS 1 Check Fail!", Name(), op);
        return -1;
    }
    // The ISP ID is checked again before waiting for the read to finish.
    if (!CheckIspId(op) || !WaitForTransfer(op, Wait::Done, kReadPolls, true))
        return -1;

    // After a read transfer the sensor register's value stands in operand two's high half.
    uint16_t result = 0;
    if (camera->AP1302I2CRead(kOperandTwoHigh, result) != 0) {
        KvLogger::error("{}: {} Check Status Fail!", Name(), op);
        return -1;
    }
    // On any failure `value` keeps what the caller passed in.
    value = result;
    return 0;
}

int KvAP1302Sensor::AP1302SensorRegisterWrite(uint16_t sensorId, uint16_t reg, uint16_t value)
{
    static const char* const op = "AP1302SensorRegisterWrite";
    // Unlike a read, a write skips the ISP ID checks and does not log each poll.
    if (!WaitForTransfer(op, Wait::Idle, kWritePolls, false))
        return -1;
    // Here the value goes in operand one's low half, and the sensor ID (ORed with 0xF300) and
    // register go in operand two.
    const uint16_t transfer[7] = {0x0000, 0x0002, 0x0000, value, static_cast<uint16_t>(sensorId | 0xF300), reg,
                                  kWriteCommand};
    if (!ProgramTransfer(transfer)) {
        KvLogger::error("{}: {} I2C BUS 1 Check Fail!", Name(), op);
        return -1;
    }
    if (!WaitForTransfer(op, Wait::Done, kWritePolls, false))
        return -1;
    KvLogger::debug("{}: {} AdvWriteSensorRegister Success. Sensor Reg=0x{:x}, Data=0x{:x}", Name(), op, reg, value);
    return 0;
}

bool KvAP1302Sensor::ReadHeaderFuseId(std::string& uid)
{
    static const char* const op = "GetSensorUniqueID";
    uint8_t version = 0;
    // A failed version read or any header version but 3 gives up silently, with no log.
    if (camera->GetHeaderVersion(version) != 0 || version != 3)
        return false;
    KvLogger::debug("{}: {} Check Header V3 SUCCESS!", Name(), op);

    auto header = std::make_unique<KvHeaderV3>();
    const int result = camera->GetBootdataHeaderV3(header);
    // Zero stands in for the checksum only in the warning below when there is no header.
    const uint16_t checksum = header ? header->fixChecksum : 0;
    if (result == 0 && header && checksum != kUnprogrammedChecksum) {
        std::string text;
        for (uint8_t byte : header->sensorFuseId)
            text += fmt::format("{:02X}", byte);
        // The text is built locally so that `uid` is left untouched unless this path succeeds.
        uid = text;
        KvLogger::debug("{}: {} Get Header V3 Fuse ID: {}", Name(), op, uid);
        return true;
    }
    KvLogger::warn("{}: {} Check Header V3 Fix Checksum Fail: 0x{:x}", Name(), op, checksum);
    return false;
}

void KvAP1302Sensor::LogUSBFirmwareVersion(const char* operation)
{
    // Only the USB cameras have a bridge firmware version; it is logged whatever the read gave.
    auto* usbCamera = dynamic_cast<KvKaveloUVCCamera*>(camera);
    if (!usbCamera)
        return;
    std::string version;
    usbCamera->GetUSBFirmwareVersion(version);
    KvLogger::debug("{}: {} Get USB FW Ver: {}", Name(), operation, version);
}

bool KvAP1302Sensor::WaitForIsp()
{
    static const char* const op = "GetSensorUniqueID";
    // Up to 50 attempts, 10 ms apart, which adds up to at most 490 ms of sleep.
    for (int attempt = 0; attempt < kIspCheckAttempts; ++attempt) {
        if (attempt > 0)
            KvSleepMicroseconds(kIspCheckPauseUs);
        uint16_t ispId = 0;
        if (camera->AP1302I2CRead(kIspIdRegister, ispId) != 0)
            continue;
        KvLogger::debug("{}: {} Check ISP ID Success! ISP ID: 0x{:x}", Name(), op, ispId);
        LogUSBFirmwareVersion(op);
        return true;
    }
    KvLogger::error("{}: {} Check ISP ID Fail!", Name(), op);
    return false;
}

void KvAP1302Sensor::WakeSensor()
{
    static const char* const op = "GetSensorUniqueID";
    uint16_t state = 0;
    // The read result is ignored: a failed read leaves state at 0, which counts as awake.
    camera->AP1302I2CRead(kSystemStateRegister, state);
    if ((state & kStandbyBit) == 0)
        return;
    // After the wake command, up to 10 reads follow, 5 ms apart. Failure is only logged, and the
    // caller goes on regardless.
    camera->AP1302I2CWrite(kSystemStateRegister, kWakeCommand);
    for (int poll = 0; poll < kWakePolls; ++poll) {
        if (poll > 0)
            KvSleepMicroseconds(kWakePauseUs);
        camera->AP1302I2CRead(kSystemStateRegister, state);
        if ((state & kStandbyBit) == 0) {
            KvLogger::info("{}: {} Wake Sensor Up Success!", Name(), op);
            return;
        }
    }
    KvLogger::error("{}: {} Wake Sensor Up Fail!", Name(), op);
}

int KvAP1302Sensor::FindSensor(uint16_t& sensorId, uint16_t& chipId)
{
    for (uint16_t id : kSensorIds) {
        uint16_t chip = 0;
        // A chip ID of 0 counts as no sensor at that ID, the same as a failed read.
        if (AP1302SensorRegisterRead(id, kChipIdRegister, chip) == 0 && chip != 0) {
            sensorId = id;
            chipId = chip;
            return 0;
        }
    }
    return -1;
}

int KvAP1302Sensor::GetSensorUniqueID(std::string& uid)
{
    if (ReadHeaderFuseId(uid))
        return 0;
    // Falls back to the sensor's fuses whenever the header gives no ID, for any reason.
    return ReadSensorUniqueID(uid);
}

int KvAP1302Sensor::ReadSensorUniqueID(std::string& uid)
{
    static const char* const op = "GetSensorUniqueID";
    KvLogger::debug("{}: {} Continue to read UID from sensor...", Name(), op);

    if (!WaitForIsp())
        return -1;
    WakeSensor();
    // The 500 ms pause follows the wake step whether or not it woke the sensor.
    KvSleepMicroseconds(kSensorSettleUs);

    uint16_t sensorId = 0;
    uint16_t chipId = 0;
    if (FindSensor(sensorId, chipId) != 0) {
        KvLogger::error("{}: {} Check Sensor SID Fail!", Name(), op);
        return -1;
    }
    const uint16_t base = (chipId == kChipAR0821 || chipId == kChipAR0822) ? kFuseBaseAR082x : kFuseBaseDefault;

    // Results of the two setup writes are ignored; the fuse reads below go ahead anyway.
    AP1302SensorRegisterWrite(sensorId, kFuseSetupRegisterA, 0x0100);
    AP1302SensorRegisterWrite(sensorId, kFuseSetupRegisterB, 0x0210);
    KvSleepMicroseconds(kSensorSettleUs);

    uint16_t words[kFuseIdWords] = {};
    for (uint16_t i = 0; i < kFuseIdWords; ++i) {
        // Word i comes from base + 2*i; with base 0x3800 that is 0x3800 through 0x380E. One failed
        // read abandons the whole ID.
        if (AP1302SensorRegisterRead(sensorId, static_cast<uint16_t>(base + 2 * i), words[i]) != 0) {
            KvLogger::error("{}: {} Read FuseID[{}] Fail", Name(), op, i);
            return -1;
        }
    }
    // The most significant word (base + 14) comes first.
    std::string text;
    // Eight words times four hex digits give the 32 upper-case digits promised to callers.
    for (int i = kFuseIdWords - 1; i >= 0; --i)
        text += fmt::format("{:04X}", words[i]);
    uid = text;
    KvLogger::debug("{}: {} GetUniqueSensorID Success! Sensor UID = {}", Name(), op, uid);
    return 0;
}
