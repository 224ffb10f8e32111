/*
 * Gets and sets a camera's eHDR controls (mode, minimum and maximum exposure counts, ratio bounds,
 * and tone-mapping weight and maximum) as 16-bit registers through the access callbacks. Every
 * public call first passes Open, which needs the access ready and the control's gate open. Setters
 * range-check the value, then read the paired bound from the device and refuse a value that would
 * cross it before writing. Getters return 0 and set flag to 0 on success, and on failure return -1
 * leaving their outputs untouched.
 */
#include "models/KvEhdrControls.h"

#include <cmath>
#include <utility>

#include "foundation/KvLogger.h"
#include "models/KvFixedPoint.h"
#include "models/KvModeMaps.h"
#include "models/KvRangeCheck.h"

namespace {

// The count word holds the minimum in bits 0 to 2 and the maximum in bits 3 to 5: 0x0021 is
// minimum 1, maximum 4.
constexpr uint16_t kCountMinimumMask = 0x0007;
constexpr uint16_t kCountMaximumMask = 0x0038;
constexpr int kCountMaximumShift = 3;
// Both counts are limited to 1 to 4, though their 3-bit fields could hold up to 7.
constexpr int kCountLowest = 1;
constexpr int kCountHighest = 4;
constexpr int kRatioLowest = 1;
// Ratios are whole numbers from 1 to 128, stored as 8.8 fixed point with kRatioUnit standing for
// 1.0.
constexpr int kRatioHighest = 128;
constexpr uint32_t kRatioUnit = 256;
// The tone-mapping weight spans 0 to 4 and its maximum 1 to 8, both stored as 4.12 fixed point.
constexpr double kAtmWeightLowest = 0.0;
constexpr double kAtmWeightHighest = 4.0;
constexpr double kAtmMaxLowest = 1.0;
constexpr double kAtmMaxHighest = 8.0;

// What a closed gate of each pair names.
constexpr const char* kGateItems[KvEhdrControls::kPairCount] = {
    "eHDR Mode", "eHDR Min Number", "eHDR Max Number", "eHDR Ratio Min",
    "eHDR Ratio Max", "eHDR ATM Weight", "eHDR ATM Max",
};

int CountMinimum(uint16_t word) { return word & kCountMinimumMask; }
int CountMaximum(uint16_t word) { return (word & kCountMaximumMask) >> kCountMaximumShift; }

}  // namespace

// The access callbacks, per-pair gates and style flags are taken by value and moved in.
KvEhdrControls::KvEhdrControls(Access access, Gates gates, Style style)
    : access(std::move(access)), gates(std::move(gates)), style(style)
{
}

bool KvEhdrControls::Open(Pair pair, const char* who) const
{
    // A device that is not ready fails quietly; only a closed gate is logged, naming the control.
    if (!access.ready())
        return false;
    if (gates[pair]())
        return true;
    KvLogger::error("[{}][{}] {} is not supported on this device.", who, __LINE__, kGateItems[pair]);
    return false;
}

int KvEhdrControls::ReadCountWord(uint16_t& word)
{
    return access.read(kCountRegister, word) == 0 ? 0 : -1;
}

int KvEhdrControls::ReadRatio(const KvEhdrRegister& reg, int& ratio)
{
    uint16_t word = 0;
    if (access.read(reg, word) != 0)
        return -1;
    // The 8.8 word is rounded to the nearest whole ratio: 0x1080 is 16.5, read as 17.
    ratio = static_cast<int>(std::lround(KvFixedPoint::S8_8().Decode(word)));
    return 0;
}

int KvEhdrControls::ReadAtm(const KvEhdrRegister& reg, double& value)
{
    uint16_t word = 0;
    if (access.read(reg, word) != 0)
        return -1;
    // The value passes through float, so the getters return single-precision results.
    value = static_cast<double>(static_cast<float>(KvFixedPoint::S4_12().Decode(word)));
    return 0;
}

int KvEhdrControls::WriteRatio(const KvEhdrRegister& reg, int value)
{
    // Ratio times 256, for example 16 gives 0x1000 and 128 gives 0x8000, before SaturatePositive.
    const uint32_t word = static_cast<uint32_t>(value) * kRatioUnit;
    return access.write(reg, KvFixedPoint::SaturatePositive(static_cast<uint16_t>(word)));
}

int KvEhdrControls::WriteAtm(const KvEhdrRegister& reg, double value)
{
    // With singlePrecisionAtm set, the value is first rounded to float, matching what ReadAtm
    // returns.
    const double encoded = style.singlePrecisionAtm ? static_cast<double>(static_cast<float>(value)) : value;
    return access.write(reg, KvFixedPoint::SaturatePositive(KvFixedPoint::S4_12().Encode(encoded)));
}

// ---- Mode ----

int KvEhdrControls::GeteHDRMode(int& value, int& flag)
{
    static const char* const who = "GeteHDRMode";
    uint16_t word = 0;
    if (!Open(Mode, who) || access.read(kModeRegister, word) != 0)
        return -1;
    // The register holds a mode code whose position in EHDR_MODE_MAP is the mode; a code not in
    // the map is an error.
    const int mode = KvModeMap(EHDR_MODE_MAP).IndexOf(word);
    if (mode < 0) {
        KvLogger::error("[{}][{}] Invalid eHDR mode value: 0x{:04X}", who, __LINE__, word);
        return -1;
    }
    value = mode;
    flag = 0;
    return 0;
}

int KvEhdrControls::SeteHDRMode(int value)
{
    static const char* const who = "SeteHDRMode";
    if (!Open(Mode, who) ||
        !KvInRange(who, __LINE__, "eHDR Mode", value, 0, static_cast<int>(EHDR_MODE_MAP.size()) - 1))
        return -1;
    // The checked index selects the code written.
    return access.write(kModeRegister, EHDR_MODE_MAP[value]);
}

// ---- Exposure counts ----

int KvEhdrControls::GeteHDRMinimum(int& value, int& flag)
{
    uint16_t word = 0;
    if (!Open(Minimum, "GeteHDRMinimum") || ReadCountWord(word) != 0)
        return -1;
    value = CountMinimum(word);
    flag = 0;
    return 0;
}

int KvEhdrControls::GeteHDRMaximum(int& value, int& flag)
{
    uint16_t word = 0;
    if (!Open(Maximum, "GeteHDRMaximum") || ReadCountWord(word) != 0)
        return -1;
    value = CountMaximum(word);
    flag = 0;
    return 0;
}

int KvEhdrControls::SeteHDRMinimum(int value)
{
    static const char* const who = "SeteHDRMinimum";
    return Open(Minimum, who) ? WriteCount(value, false, who) : -1;
}

int KvEhdrControls::SeteHDRMaximum(int value)
{
    static const char* const who = "SeteHDRMaximum";
    return Open(Maximum, who) ? WriteCount(value, true, who) : -1;
}

// Reads the count word, checks the range and the other bound, and replaces the bound's bits.
int KvEhdrControls::WriteCount(int value, bool maximum, const char* who)
{
    uint16_t word = 0;
    // The word is read before the range check, so a read failure returns -1 without a range
    // message.
    if (ReadCountWord(word) != 0)
        return -1;
    if (!KvInRange(who, __LINE__, maximum ? "eHDR Exposure Max Number" : "eHDR Exposure Min Number", value,
                   kCountLowest, kCountHighest))
        return -1;
    // Each bound is checked against the other's current value; equal bounds are allowed.
    if (!maximum && value > CountMaximum(word)) {
        KvLogger::error("[{}][{}] eHDR Exposure Min Number can't set value {} upper than eHDR Exposure Max Number "
                        "value {}",
                        who, __LINE__, value, CountMaximum(word));
        return -1;
    }
    if (maximum && value < CountMinimum(word)) {
        KvLogger::error("[{}][{}] eHDR Exposure Max Number can't set value {} lower than eHDR Exposure Min Number "
                        "value {}",
                        who, __LINE__, value, CountMinimum(word));
        return -1;
    }
    // Only the bound's own bits are replaced: 0x0021 with a new minimum of 3 becomes 0x0023.
    const uint16_t updated = maximum
                                 ? static_cast<uint16_t>((word & ~kCountMaximumMask) | (value << kCountMaximumShift))
                                 : static_cast<uint16_t>((word & ~kCountMinimumMask) | value);
    return access.write(kCountRegister, updated);
}

// ---- Ratios ----

int KvEhdrControls::GeteHDRRatioMin(int& value, int& flag)
{
    if (!Open(RatioMin, "GeteHDRRatioMin") || ReadRatio(kRatioMinRegister, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvEhdrControls::GeteHDRRatioMax(int& value, int& flag)
{
    if (!Open(RatioMax, "GeteHDRRatioMax") || ReadRatio(kRatioMaxRegister, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvEhdrControls::SeteHDRRatioMin(int value)
{
    static const char* const who = "SeteHDRRatioMin";
    if (!Open(RatioMin, who) || !KvInRange(who, __LINE__, "eHDR Ratio Min", value, kRatioLowest, kRatioHighest))
        return -1;
    int maximum = 0;
    // Checked against the maximum currently on the device, so raising both bounds means setting
    // the maximum first.
    if (ReadRatio(kRatioMaxRegister, maximum) != 0)
        return -1;
    if (value > maximum) {
        KvLogger::error("[{}][{}] eHDR Ratio Min ({}) cannot exceed eHDR Ratio Max ({})", who, __LINE__, value,
                        maximum);
        return -1;
    }
    return WriteRatio(kRatioMinRegister, value);
}

int KvEhdrControls::SeteHDRRatioMax(int value)
{
    static const char* const who = "SeteHDRRatioMax";
    if (!Open(RatioMax, who) || !KvInRange(who, __LINE__, "eHDR Ratio Max", value, kRatioLowest, kRatioHighest))
        return -1;
    int minimum = 0;
    // Checked against the minimum currently on the device, so lowering both bounds means setting
    // the minimum first.
    if (ReadRatio(kRatioMinRegister, minimum) != 0)
        return -1;
    if (value < minimum) {
        KvLogger::error("[{}][{}] eHDR Ratio Max ({}) cannot be less than eHDR Ratio Min ({})", who, __LINE__, value,
                        minimum);
        return -1;
    }
    return WriteRatio(kRatioMaxRegister, value);
}

// ---- Tone mapping ----

int KvEhdrControls::GeteHDRAtmWeight(double& value, int& flag)
{
    if (!Open(AtmWeight, "GeteHDRAtmWeight") || ReadAtm(kAtmWeightRegister, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvEhdrControls::GeteHDRAtmMax(double& value, int& flag)
{
    if (!Open(AtmMax, "GeteHDRAtmMax") || ReadAtm(kAtmMaxRegister, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvEhdrControls::SeteHDRAtmWeight(double value)
{
    static const char* const who = "SeteHDRAtmWeight";
    if (!Open(AtmWeight, who) ||
        !KvInRange(who, __LINE__, "eHDR ATM Weight", value, kAtmWeightLowest, kAtmWeightHighest))
        return -1;
    double maximum = 0.0;
    // The weight may not exceed the maximum currently on the device, so raising both means setting
    // the maximum first.
    if (ReadAtm(kAtmMaxRegister, maximum) != 0)
        return -1;
    if (value > maximum) {
        // The style flag only picks between two spacings of the same message.
        if (style.spacedAtmWeightMessage)
            KvLogger::error("[{}][{}] eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})", who, __LINE__, value,
                            maximum);
        else
            KvLogger::error("[{}][{}]eHDR ATM Weight ({}) cannot exceed eHDR ATM Max ({})", who, __LINE__, value,
                            maximum);
        return -1;
    }
    return WriteAtm(kAtmWeightRegister, value);
}

int KvEhdrControls::SeteHDRAtmMax(double value)
{
    static const char* const who = "SeteHDRAtmMax";
    if (!Open(AtmMax, who) || !KvInRange(who, __LINE__, "eHDR ATM Max", value, kAtmMaxLowest, kAtmMaxHighest))
        return -1;
    double weight = 0.0;
    // The maximum may not fall below the current weight, so lowering both means setting the weight
    // first.
    if (ReadAtm(kAtmWeightRegister, weight) != 0)
        return -1;
    if (value < weight) {
        KvLogger::error("[{}][{}] eHDR ATM Max ({}) cannot be less than eHDR ATM Weight ({})", who, __LINE__, value,
                        weight);
        return -1;
    }
    return WriteAtm(kAtmMaxRegister, value);
}
