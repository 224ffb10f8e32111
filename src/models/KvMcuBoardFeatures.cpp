#include "models/KvMcuBoardFeatures.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "camera/KvKaveloCamera.h"
#include "foundation/CompareVersions.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSharedTables.h"
#include "io/CameraControl.h"
#include "models/KvFixedPoint.h"
#include "models/KvMcuRegisters.h"
#include "models/KvModeMaps.h"
#include "models/KvRangeCheck.h"

namespace {

// eHDR registers: the AP1302's and the MCU's of each item.
struct EhdrRegister {
    uint16_t ap1302;
    uint16_t mcu;
};
constexpr EhdrRegister kEhdrMode{0x52DE, 0x3190};
constexpr EhdrRegister kEhdrCount{0x71EA, 0x3192};
constexpr EhdrRegister kEhdrRatioMin{0x71EC, 0x3194};
constexpr EhdrRegister kEhdrRatioMax{0x71EE, 0x3196};
constexpr EhdrRegister kEhdrAtmWeight{0x532E, 0x3198};
constexpr EhdrRegister kEhdrAtmMax{0x5342, 0x319A};

constexpr uint16_t kCountMinimumMask = 0x0007;
constexpr uint16_t kCountMaximumMask = 0x0038;
constexpr int kCountMaximumShift = 3;
constexpr int kCountLowest = 1;
constexpr int kCountHighest = 4;
constexpr int kRatioLowest = 1;
constexpr int kRatioHighest = 128;
constexpr uint16_t kRatioUnit = 256;
constexpr double kAtmWeightLowest = 0.0;
constexpr double kAtmWeightHighest = 4.0;
constexpr double kAtmMaxLowest = 1.0;
constexpr double kAtmMaxHighest = 8.0;
constexpr uint16_t kLargestPositiveWord = 0x7FFF;

constexpr uint16_t kTriggerBase = 0x0380;
constexpr int kTriggerHighest = 3;
constexpr uint8_t kResetTimestampBit = 0x01;
constexpr uint8_t kResetFrameCountBit = 0x02;
constexpr const char* kUnreadableVersion = "00.00.00.00";

int RoundedRatio(uint16_t word)
{
    const float ratio = static_cast<float>(KvFixedPoint::S8_8().Decode(word));
    return static_cast<int>(std::round(ratio));
}

}  // namespace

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

KvMcuBoardFeatures::KvMcuBoardFeatures(KvKaveloCamera& camera, KvMcuRegisters& mcu, KvMcuBoardTraits traits)
    : camera(camera), mcu(mcu), traits(traits)
{
}

bool KvMcuBoardFeatures::VersionAtLeast(const std::string& version, const std::string& reference)
{
    try {
        return CompareVersions(version, reference) != -1;
    } catch (const std::exception&) {
        return false;
    }
}

bool KvMcuBoardFeatures::IsOpen() const { return camera.GetControl() != nullptr; }

bool KvMcuBoardFeatures::SystemStatusWork()
{
    KV_SENSOR_MODE mode = STANDBY;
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
    mode = bytes[0] != 0 ? WORK : STANDBY;
    return 0;
}

bool KvMcuBoardFeatures::GeteHDRFromMCU()
{
    if (ehdrSourceDecided)
        return ehdrInMcu;
    std::string version;
    camera.GetQAPUFirmwareVersion(version);
    if (version == kUnreadableVersion) {
        KvLogger::debug("[{}][{}] Get QAPU firmware version failed. Get Data from MCU register.", __func__,
                        __LINE__);
        ehdrInMcu = true;
    } else {
        ehdrInMcu = VersionAtLeast(version, kMcuEhdrFirmware);
    }
    ehdrSourceDecided = true;
    return ehdrInMcu;
}

int KvMcuBoardFeatures::ReadeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t& value)
{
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
    const auto seconds = static_cast<int32_t>((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                              (uint32_t{bytes[2]} << 8) | bytes[3]);
    const uint32_t fraction = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) |
                              bytes[7];
    timestamp = static_cast<float>(seconds) + static_cast<float>(fraction) * std::ldexp(1.0f, -32);
    return 0;
}

int KvMcuBoardFeatures::SetResetBit(uint8_t bit)
{
    std::array<uint8_t, 2> bytes{};
    if (mcu.Read(kResetRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    bytes[0] |= bit;
    return mcu.Write(kResetRegister, bytes.size(), bytes.data());
}

int KvMcuBoardFeatures::ResetTimestamp()
{
    if (!IsOpen())
        return -1;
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
    const std::shared_ptr<CameraControl> control = camera.GetControl();
    if (!control)
        return -1;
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
    if (!KvInRange(__func__, __LINE__, "Trigger Mode", value, 0, kTriggerHighest))
        return -1;
    return mcu.WriteWord(kTriggerRegister, static_cast<uint16_t>(kTriggerBase + value));
}

// ---- Flash ----

const KvMcuBoardFeatures::FlashPattern* KvMcuBoardFeatures::FindFlashPattern(const std::string& product)
{
    using P = FlashPattern;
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
    if (!KvInRange(__func__, __LINE__, "Flash Mode", value, static_cast<int>(ENABLE), static_cast<int>(DISABLE)))
        return -1;
    const FlashPattern* pattern = SensorFlashPattern(__func__);
    if (pattern == nullptr)
        return -1;
    if (value == DISABLE)
        return camera.AP1302SensorRegisterWrite(pattern->sensorId, pattern->disable.reg, pattern->disable.value) == 0
                   ? 0
                   : -1;
    for (std::size_t i = 0; i < pattern->enableWrites; ++i) {
        const FlashPattern::Write& write = pattern->enable[i];
        if (camera.AP1302SensorRegisterWrite(pattern->sensorId, write.reg, write.value) != 0)
            return -1;
    }
    return 0;
}

// ---- eHDR ----

bool KvMcuBoardFeatures::EhdrSupported(const char* who, int line, const char* what) const
{
    if (camera.IsEHDRSupported())
        return true;
    KvLogger::error("[{}][{}] {} is not supported on this device.", who, line, what);
    return false;
}

int KvMcuBoardFeatures::ReadCountWord(uint16_t& word)
{
    return ReadeHDRRegister(kEhdrCount.ap1302, kEhdrCount.mcu, word) == 0 ? 0 : -1;
}

int KvMcuBoardFeatures::ReadRatio(uint16_t ap1302Reg, uint16_t mcuReg, int& ratio)
{
    uint16_t word = 0;
    if (ReadeHDRRegister(ap1302Reg, mcuReg, word) != 0)
        return -1;
    ratio = RoundedRatio(word);
    return 0;
}

int KvMcuBoardFeatures::ReadAtm(uint16_t ap1302Reg, uint16_t mcuReg, double& value)
{
    uint16_t word = 0;
    if (ReadeHDRRegister(ap1302Reg, mcuReg, word) != 0)
        return -1;
    value = static_cast<double>(static_cast<float>(KvFixedPoint::S4_12().Decode(word)));
    return 0;
}

int KvMcuBoardFeatures::GeteHDRMode(int& value, int& flag)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Mode"))
        return -1;
    uint16_t word = 0;
    if (ReadeHDRRegister(kEhdrMode.ap1302, kEhdrMode.mcu, word) != 0)
        return -1;
    const int mode = KvModeMap(EHDR_MODE_MAP).IndexOf(word);
    if (mode < 0) {
        KvLogger::error("[{}][{}] Invalid eHDR mode value: 0x{:04X}", __func__, __LINE__, word);
        return -1;
    }
    value = mode;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRMode(int value)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Mode"))
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR Mode", value, 0, static_cast<int>(EHDR_MODE_MAP.size()) - 1))
        return -1;
    return WriteeHDRRegister(kEhdrMode.ap1302, kEhdrMode.mcu, EHDR_MODE_MAP[value]);
}

int KvMcuBoardFeatures::GeteHDRMinimum(int& value, int& flag)
{
    uint16_t word = 0;
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Min Number") || ReadCountWord(word) != 0)
        return -1;
    value = word & kCountMinimumMask;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRMinimum(int value)
{
    uint16_t word = 0;
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Min Number") || ReadCountWord(word) != 0)
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR Exposure Min Number", value, kCountLowest, kCountHighest))
        return -1;
    const int maximum = (word & kCountMaximumMask) >> kCountMaximumShift;
    if (value > maximum) {
        KvLogger::error("[{}][{}] eHDR Exposure Min Number can't set value {} upper than eHDR Exposure Max Number "
                        "value {}",
                        __func__, __LINE__, value, maximum);
        return -1;
    }
    const auto updated = static_cast<uint16_t>((word & ~kCountMinimumMask) | value);
    return WriteeHDRRegister(kEhdrCount.ap1302, kEhdrCount.mcu, updated);
}

int KvMcuBoardFeatures::GeteHDRMaximum(int& value, int& flag)
{
    uint16_t word = 0;
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Max Number") || ReadCountWord(word) != 0)
        return -1;
    value = (word & kCountMaximumMask) >> kCountMaximumShift;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRMaximum(int value)
{
    uint16_t word = 0;
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Max Number") || ReadCountWord(word) != 0)
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR Exposure Max Number", value, kCountLowest, kCountHighest))
        return -1;
    const int minimum = word & kCountMinimumMask;
    if (value < minimum) {
        KvLogger::error("[{}][{}] eHDR Exposure Max Number can't set value {} lower than eHDR Exposure Min Number "
                        "value {}",
                        __func__, __LINE__, value, minimum);
        return -1;
    }
    const auto updated = static_cast<uint16_t>((word & ~kCountMaximumMask) | (value << kCountMaximumShift));
    return WriteeHDRRegister(kEhdrCount.ap1302, kEhdrCount.mcu, updated);
}

int KvMcuBoardFeatures::GeteHDRRatioMin(int& value, int& flag)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Ratio Min") ||
        ReadRatio(kEhdrRatioMin.ap1302, kEhdrRatioMin.mcu, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRRatioMin(int value)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Ratio Min"))
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR Ratio Min", value, kRatioLowest, kRatioHighest))
        return -1;
    int maximum = 0;
    if (ReadRatio(kEhdrRatioMax.ap1302, kEhdrRatioMax.mcu, maximum) != 0)
        return -1;
    if (value > maximum) {
        KvLogger::error("[{}][{}] eHDR Ratio Min ({}) cannot exceed eHDR Ratio Max ({})", __func__, __LINE__, value,
                        maximum);
        return -1;
    }
    const uint32_t word = static_cast<uint32_t>(value) * kRatioUnit;
    return WriteeHDRRegister(kEhdrRatioMin.ap1302, kEhdrRatioMin.mcu,
                             word > kLargestPositiveWord ? kLargestPositiveWord : static_cast<uint16_t>(word));
}

int KvMcuBoardFeatures::GeteHDRRatioMax(int& value, int& flag)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Ratio Max") ||
        ReadRatio(kEhdrRatioMax.ap1302, kEhdrRatioMax.mcu, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRRatioMax(int value)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR Ratio Max"))
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR Ratio Max", value, kRatioLowest, kRatioHighest))
        return -1;
    int minimum = 0;
    if (ReadRatio(kEhdrRatioMin.ap1302, kEhdrRatioMin.mcu, minimum) != 0)
        return -1;
    if (value < minimum) {
        KvLogger::error("[{}][{}] eHDR Ratio Max ({}) cannot be less than eHDR Ratio Min ({})", __func__, __LINE__,
                        value, minimum);
        return -1;
    }
    const uint32_t word = static_cast<uint32_t>(value) * kRatioUnit;
    return WriteeHDRRegister(kEhdrRatioMax.ap1302, kEhdrRatioMax.mcu,
                             word > kLargestPositiveWord ? kLargestPositiveWord : static_cast<uint16_t>(word));
}

int KvMcuBoardFeatures::GeteHDRAtmWeight(double& value, int& flag)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR ATM Weight") ||
        ReadAtm(kEhdrAtmWeight.ap1302, kEhdrAtmWeight.mcu, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRAtmWeight(double value)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR ATM Weight"))
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR ATM Weight", value, kAtmWeightLowest, kAtmWeightHighest))
        return -1;
    double maximum = 0.0;
    if (ReadAtm(kEhdrAtmMax.ap1302, kEhdrAtmMax.mcu, maximum) != 0)
        return -1;
    if (value > maximum) {
        if (traits.spacedAtmWeightMessage)
            KvLogger::error("[{}][{}] eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})", __func__, __LINE__, value,
                            maximum);
        else
            KvLogger::error("[{}][{}]eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})", __func__, __LINE__, value,
                            maximum);
        return -1;
    }
    const uint16_t word = KvFixedPoint::SaturatePositive(KvFixedPoint::S4_12().Encode(static_cast<float>(value)));
    return WriteeHDRRegister(kEhdrAtmWeight.ap1302, kEhdrAtmWeight.mcu, word);
}

int KvMcuBoardFeatures::GeteHDRAtmMax(double& value, int& flag)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR ATM Max") ||
        ReadAtm(kEhdrAtmMax.ap1302, kEhdrAtmMax.mcu, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvMcuBoardFeatures::SeteHDRAtmMax(double value)
{
    if (!IsOpen() || !EhdrSupported(__func__, __LINE__, "eHDR ATM Max"))
        return -1;
    if (!KvInRange(__func__, __LINE__, "eHDR ATM Max", value, kAtmMaxLowest, kAtmMaxHighest))
        return -1;
    double weight = 0.0;
    if (ReadAtm(kEhdrAtmWeight.ap1302, kEhdrAtmWeight.mcu, weight) != 0)
        return -1;
    if (value < weight) {
        KvLogger::error("[{}][{}] eHDR ATM Max ({}) cannot be less than eHDR ATM Weight ({})", __func__, __LINE__,
                        value, weight);
        return -1;
    }
    const uint16_t word = KvFixedPoint::SaturatePositive(KvFixedPoint::S4_12().Encode(static_cast<float>(value)));
    return WriteeHDRRegister(kEhdrAtmMax.ap1302, kEhdrAtmMax.mcu, word);
}
