/*
 * Implements the MCU-backed board features over the owning camera and its MCU register access. A
 * work-mode read gates the resets and both flash operations, which refuse while the sensor is in
 * standby. eHDR registers are routed to the MCU or the AP1302 by a firmware-version decision made
 * once and cached. The eHDR controls are built over that routing when this object is constructed.
 * Flash support is found by mapping the sensor chip ID to a product name, then that name to a row
 * of sensor register writes.
 */
#include "models/KvMcuBoardFeatures.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSharedTables.h"
#include "io/CameraControl.h"
#include "models/KvFirmwareGate.h"
#include "models/KvMcuRegisters.h"
#include "models/KvModeMaps.h"
#include "models/KvRangeCheck.h"
#include "models/KvTimestamp.h"

namespace {

constexpr uint16_t kTriggerBase = 0x0380;
constexpr int kTriggerHighest = 3;
// Bits of the reset register's first byte; SetResetBit ORs one in and keeps the other bits as
// read.
constexpr uint8_t kResetTimestampBit = 0x01;
constexpr uint8_t kResetFrameCountBit = 0x02;
// The version text that GeteHDRFromMCU takes as unreadable, which routes eHDR to the MCU
// registers.
constexpr const char* kUnreadableVersion = "00.00.00.00";

}  // namespace

// products holds up to three names, with nullptr in unused slots. enableWrites counts the used
// entries of enable. ENABLE reads back only when every bit of mask is set in the readBack
// register.
struct KvMcuBoardFeatures::FlashPattern {
    struct Write {
        uint16_t reg;
        uint16_t value;
    };
    std::array<const char*, 3> products;
    uint8_t sensorId;
    std::array<Write, 2> enable;
    std::size_t enableWrites;
    Write disable;
    uint16_t readBack;
    uint16_t mask;
};

// ehdr is declared after camera, mcu and traits, so MakeEhdrControls sees them initialized when it
// reads traits and binds its lambdas.
KvMcuBoardFeatures::KvMcuBoardFeatures(KvKaveloCamera& camera, KvMcuRegisters& mcu, KvMcuBoardTraits traits)
    : camera(camera), mcu(mcu), traits(traits), ehdr(MakeEhdrControls())
{
}

bool KvMcuBoardFeatures::IsOpen() const { return camera.GetControl() != nullptr; }

bool KvMcuBoardFeatures::SystemStatusWork()
{
    KV_SENSOR_MODE mode = STANDBY;
    // Goes through the camera's virtual work-mode read, so a camera class's override decides. Any
    // failure counts as not working.
    if (camera.GetSensorWorkMode(mode) != 0) {
        KvLogger::error("[{}][{}] Failed to get sensor work mode.", __func__, __LINE__);
        return false;
    }
    return mode == WORK;
}

int KvMcuBoardFeatures::GetSensorWorkMode(KV_SENSOR_MODE& mode)
{
    std::array<uint8_t, 2> bytes{};
    if (!IsOpen() || mcu.Read(kWorkModeRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    // Only the first of the two bytes decides: any nonzero value is WORK.
    mode = bytes[0] != 0 ? WORK : STANDBY;
    return 0;
}

bool KvMcuBoardFeatures::GeteHDRFromMCU()
{
    // Once decided, the route stays the same even if the firmware version later changes.
    if (ehdrSourceDecided)
        return ehdrInMcu;
    std::string version;
    // The route rests only on the returned text, not on the call's result code.
    camera.GetQAPUFirmwareVersion(version);
    if (version == kUnreadableVersion) {
        KvLogger::debug("[{}][{}] Get QAPU firmware version failed. Get Data from MCU register.", __func__,
                        __LINE__);
        ehdrInMcu = true;
    } else {
        // The MCU holds the registers from kMcuEhdrFirmware on. An equal version counts; a
        // malformed text selects the AP1302.
        ehdrInMcu = KvFirmwareAtLeast(version, kMcuEhdrFirmware);
    }
    ehdrSourceDecided = true;
    return ehdrInMcu;
}

int KvMcuBoardFeatures::ReadeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t& value)
{
    // Every eHDR read and write asks for the route; only the first call reads the firmware
    // version.
    if (GeteHDRFromMCU())
        return mcu.ReadWord(mcuReg, value);
    return camera.AP1302I2CRead(ap1302Reg, value);
}

int KvMcuBoardFeatures::WriteeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t value)
{
    if (GeteHDRFromMCU())
        return mcu.WriteWord(mcuReg, value);
    return camera.AP1302I2CWrite(ap1302Reg, value);
}

// ---- Timestamp, frame counter, resets ----

int KvMcuBoardFeatures::GetTimestamp(float& timestamp)
{
    std::array<uint8_t, 8> bytes{};
    if (!IsOpen() || mcu.Read(kTimestampRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    // The eight bytes of the timestamp register are decoded as a whole by KvDecodeTimestamp.
    timestamp = KvDecodeTimestamp(bytes);
    return 0;
}

int KvMcuBoardFeatures::SetResetBit(uint8_t bit)
{
    std::array<uint8_t, 2> bytes{};
    // No open check here, so callers check first. A failed read writes nothing, so no stale byte
    // is written back.
    if (mcu.Read(kResetRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    bytes[0] |= bit;
    return mcu.Write(kResetRegister, bytes.size(), bytes.data());
}

int KvMcuBoardFeatures::ResetTimestamp()
{
    if (!IsOpen())
        return -1;
    // The standby check itself reads the work mode through the camera before the reset register is
    // touched.
    if (!SystemStatusWork()) {
        KvLogger::error("[{}][{}] Fail to reset the Timestamp. Camera is in standby mode.", __func__, __LINE__);
        return -1;
    }
    return SetResetBit(kResetTimestampBit);
}

int KvMcuBoardFeatures::GetFrameCount(uint8_t& count)
{
    std::array<uint8_t, 2> bytes{};
    if (!IsOpen() || mcu.Read(kFrameCountRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    // Only the first byte is the count, so it runs 0 to 255.
    count = bytes[0];
    return 0;
}

int KvMcuBoardFeatures::ResetFrameCount()
{
    if (!IsOpen())
        return -1;
    if (!SystemStatusWork()) {
        KvLogger::error("[{}][{}] Fail to reset the Frame Count. Camera is in standby mode.", __func__, __LINE__);
        return -1;
    }
    return SetResetBit(kResetFrameCountBit);
}

// ---- Trigger ----

int KvMcuBoardFeatures::GetTriggerMode(int& value, int& flag)
{
    // Holding the shared_ptr keeps the control alive for the whole call, between the null check
    // and its use.
    const std::shared_ptr<CameraControl> control = camera.GetControl();
    if (!control)
        return -1;
    // The V4L2 path passes the value to the driver unchecked, with no MCU access.
    if (traits.trigger == KvMcuBoardTraits::Trigger::V4L2Control) {
        v4l2_control request{kTriggerControl, 0};
        if (control->GetV4L2Control(&request) < 0)
            return -1;
        value = request.value;
        flag = 0;
        return 0;
    }
    uint16_t word = 0;
    if (mcu.ReadWord(kTriggerRegister, word) != 0)
        return -1;
    // Example: word 0x0382 gives mode 2. A word outside 0x0380..0x0383 reads as mode 0 instead of
    // failing.
    const int mode = static_cast<int>(word) - kTriggerBase;
    value = mode >= 0 && mode <= kTriggerHighest ? mode : 0;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SetTriggerMode(int value)
{
    const std::shared_ptr<CameraControl> control = camera.GetControl();
    if (!control)
        return -1;
    if (traits.trigger == KvMcuBoardTraits::Trigger::V4L2Control) {
        v4l2_control request{kTriggerControl, value};
        return control->SetV4L2Control(&request) < 0 ? -1 : 0;
    }
    // Out-of-range values are logged and refused before any write. Value 1 writes 0x0381.
    if (!KvInRange(__func__, __LINE__, "Trigger Mode", value, 0, kTriggerHighest))
        return -1;
    return mcu.WriteWord(kTriggerRegister, static_cast<uint16_t>(kTriggerBase + value));
}

// ---- Flash ----

const KvMcuBoardFeatures::FlashPattern* KvMcuBoardFeatures::FindFlashPattern(const std::string& product)
{
    using P = FlashPattern;
    // Rows are searched in order and the first equal name wins. The second enable write is sent
    // only when enableWrites is 2.
    static const P kPatterns[] = {
        {{"AR0144", "AR0234", nullptr}, 0x20, {{{0x3270, 0x0100}, {}}}, 1, {0x3270, 0x0000}, 0x3270, 0x0100},
        {{"AR0145", nullptr, nullptr}, 0x6C, {{{0x32A2, 0x0100}, {}}}, 1, {0x32A2, 0x0000}, 0x32A2, 0x0100},
        {{"AR0235", nullptr, nullptr}, 0x6C, {{{0x30FA, 0xFC0C}, {0x32A2, 0x0100}}}, 2, {0x30FA, 0xFC8C}, 0x32A2,
         0x0100},
        {{"AR0246", "AR0821", "AR0822"}, 0x20, {{{0x340E, 0x0034}, {0x3046, 0x0100}}}, 2, {0x3046, 0x0000}, 0x3046,
         0x0100},
        {{"AR0521", "AR0522", "AR1335"}, 0x6C, {{{0x3046, 0x2608}, {}}}, 1, {0x3046, 0x0608}, 0x3046, 0x2000},
        {{"AR0544", "AR0830", "AR2020"}, 0x6C, {{{0x30C2, 0x0000}, {0x3240, 0x9708}}}, 2, {0x3240, 0x0608}, 0x3240,
         0x9100},
    };
    for (const P& pattern : kPatterns) {
        for (const char* name : pattern.products) {
            if (name != nullptr && product == name)
                return &pattern;
        }
    }
    return nullptr;
}

const KvMcuBoardFeatures::FlashPattern* KvMcuBoardFeatures::SensorFlashPattern(const char* who)
{
    uint16_t chipId = 0;
    // A failed chip-ID read returns null without a message; only an unknown ID or product is
    // logged.
    if (mcu.ReadWord(kSensorChipIdRegister, chipId) != 0)
        return nullptr;
    const auto product = SensorProductMap.find(chipId);
    if (product == SensorProductMap.end()) {
        KvLogger::error("[{}][{}] Flash mode is not supported for sensor ID: 0x{:04X}", who, __LINE__, chipId);
        return nullptr;
    }
    const FlashPattern* pattern = FindFlashPattern(product->second);
    if (pattern == nullptr)
        KvLogger::error("[{}][{}] Flash mode is not supported for sensor product: {}", who, __LINE__,
                        product->second);
    return pattern;
}

int KvMcuBoardFeatures::GetFlashMode(int& value, int& flag)
{
    if (!IsOpen())
        return -1;
    if (!SystemStatusWork()) {
        KvLogger::error("[{}][{}] Failed to get flash mode. Camera is in standby mode. Please stream on the camera.",
                        __func__, __LINE__);
        return -1;
    }
    const FlashPattern* pattern = SensorFlashPattern(__func__);
    if (pattern == nullptr)
        return -1;
    uint16_t word = 0;
    if (camera.AP1302SensorRegisterRead(pattern->sensorId, pattern->readBack, word) != 0)
        return -1;
    // Example with mask 0x2000: word 0x2608 reads ENABLE, while 0x0608 reads DISABLE.
    value = (word & pattern->mask) == pattern->mask ? ENABLE : DISABLE;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SetFlashMode(int value)
{
    if (!IsOpen())
        return -1;
    if (!SystemStatusWork()) {
        KvLogger::error("[{}][{}] Failed to set flash mode. Camera is in standby mode. Please stream on the camera.",
                        __func__, __LINE__);
        return -1;
    }
    // Accepts ENABLE through DISABLE. DISABLE sends the single disable write; any other accepted
    // value runs the enable writes.
    if (!KvInRange(__func__, __LINE__, "Flash Mode", value, static_cast<int>(ENABLE), static_cast<int>(DISABLE)))
        return -1;
    const FlashPattern* pattern = SensorFlashPattern(__func__);
    if (pattern == nullptr)
        return -1;
    if (value == DISABLE)
        return camera.AP1302SensorRegisterWrite(pattern->sensorId, pattern->disable.reg, pattern->disable.value) == 0
                   ? 0
                   : -1;
    // Writes go in table order and stop at the first failure, leaving earlier writes in force.
    for (std::size_t i = 0; i < pattern->enableWrites; ++i) {
        const FlashPattern::Write& write = pattern->enable[i];
        if (camera.AP1302SensorRegisterWrite(pattern->sensorId, write.reg, write.value) != 0)
            return -1;
    }
    return 0;
}

// ---- eHDR ----

KvEhdrControls KvMcuBoardFeatures::MakeEhdrControls()
{
    // Every gate shares this lambda, so eHDR support is asked of the camera at each operation.
    const auto supported = [this] { return camera.IsEHDRSupported(); };
    KvEhdrControls::Gates gates;
    gates.fill(supported);
    // Each register access carries both addresses and lets the cached route choose. This board's
    // style passes weight and maximum through single precision.
    return KvEhdrControls(
        {[this] { return IsOpen(); },
         [this](const KvEhdrRegister& reg, uint16_t& value) { return ReadeHDRRegister(reg.ap1302, reg.mcu, value); },
         [this](const KvEhdrRegister& reg, uint16_t value) { return WriteeHDRRegister(reg.ap1302, reg.mcu, value); }},
        gates, {true, traits.spacedAtmWeightMessage});
}
