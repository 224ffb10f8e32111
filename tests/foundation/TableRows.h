// The rows every copy of the constant tables must hold, written out by hand, and a check that
// compares a table with them row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/KvSharedTables.h"
#include "models/KvDecodeRegister.h"

namespace tablerows {

using Info = KvDecodeRegister::KvRegisterInfo;
using RegisterTable = std::unordered_map<std::string, Info>;

// One expected row, kept in a vector so that the rows are listed in a fixed order.
struct IspRow {
    KV_ISP_IMAGE_PROPERTIES property;
    ISPPropertyRange range;
};

// Integer range with step 1; it differs from Fraction only in taking integers and in giving 0 and
// 1 where Fraction gives 1 and its scale. For example, Whole(0, 1, 1) is the white balance mode.
inline ISPPropertyRange Whole(int32_t minimum, int32_t maximum, int32_t defaultValue)
{
    return {minimum, maximum, int32_t{1}, defaultValue, 0, 1};
}

// For example, the brightness row Fraction(-1.0, 1.0, 0.1, 0.0, 10) gives minimum -1, maximum 1,
// step 0.1, default 0 and scale 10. Every row with step 0.1 has scale 10, which is 1 / 0.1; the
// ATM weight row explains its own exception.
inline ISPPropertyRange Fraction(double minimum, double maximum, double step, double defaultValue, int32_t scale)
{
    return {minimum, maximum, step, defaultValue, 1, scale};
}

inline const std::vector<IspRow>& IspRows()
{
    // A function-local static, built once on the first call and shared by every caller. Each
    // property must appear only once, because HoldsExactly compares only the count and the listed
    // keys.
    static const std::vector<IspRow> rows = {
        {ISP_IMAGE_BRIGHTNESS, Fraction(-1.0, 1.0, 0.1, 0.0, 10)},
        {ISP_IMAGE_CONTRAST, Fraction(-5.0, 5.0, 0.1, 0.0, 10)},
        {ISP_IMAGE_SATURATION, Fraction(0.0, 5.0, 0.1, 1.0, 10)},
        {ISP_IMAGE_WHITEBALANCE_MODE, Whole(0, 1, 1)},
        {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, Whole(2300, 15000, 5000)},
        {ISP_IMAGE_EXPOSURE_MODE, Whole(0, 2, 1)},
        {ISP_IMAGE_EXPOSURE_TIME, Whole(1, 1000000, 33333)},
        {ISP_IMAGE_EXPOSURE_MIN_TIME, Whole(1, 1000000, 16666)},
        {ISP_IMAGE_EXPOSURE_MAX_TIME, Whole(1, 1000000, 66666)},
        {ISP_IMAGE_EXPOSURE_GAIN, Whole(1, 255, 1)},
        {ISP_IMAGE_GAMMA, Fraction(0.4, 7.9, 0.1, 2.2, 10)},
        {ISP_IMAGE_SHARPNESS, Fraction(-2.0, 2.0, 0.1, 0.0, 10)},
        {ISP_IMAGE_BACKLIGHT_COMPENSATION, Fraction(-15.0, 15.0, 0.1, 1.0, 10)},
        {ISP_IMAGE_SPECIAL_EFFECT_MODE, Whole(0, 4, 0)},
        {ISP_IMAGE_DENOISE, Fraction(-2.0, 2.0, 0.1, 0.0, 10)},
        {ISP_IMAGE_FLIP_MODE, Whole(0, 3, 0)},
        {ISP_IMAGE_PAN, Fraction(0.0, 1.0, 0.1, 0.5, 10)},
        {ISP_IMAGE_TILT, Fraction(0.0, 1.0, 0.1, 0.5, 10)},
        {ISP_IMAGE_ZOOM, Fraction(1.0, 8.0, 0.1, 1.0, 10)},
        {ISP_IMAGE_FLICK_MODE, Whole(0, 3, 0)},
        {ISP_IMAGE_JPEG_QUALITY, Whole(0, 255, 233)},
        {ISP_IMAGE_TRIGGER_MODE, Whole(0, 3, 0)},
        {ISP_IMAGE_FLASH_MODE, Whole(0, 1, 0)},
        {ISP_IMAGE_EHDR_MODE, Whole(0, 1, 0)},
        {ISP_EHDR_EXPOSURE_MIN_NUMBER, Whole(1, 4, 1)},
        {ISP_EHDR_EXPOSURE_MAX_NUMBER, Whole(1, 4, 4)},
        {ISP_EHDR_RATIO_MIN, Whole(1, 128, 12)},
        {ISP_EHDR_RATIO_MAX, Whole(1, 128, 24)},
        // Carried as 0..100 with default 25 by the interface, hence scale 25 despite step 0.01.
        {ISP_EHDR_ATM_WEIGHT, Fraction(0.0, 4.0, 0.01, 1.0, 25)},
        {ISP_EHDR_ATM_MAX, Fraction(1.0, 8.0, 0.1, 5.0, 10)},
    };
    return rows;
}

// Each number is paired with its product text, and the check compares the texts exactly.
inline const std::vector<std::pair<uint16_t, std::string>>& SensorProductRows()
{
    static const std::vector<std::pair<uint16_t, std::string>> rows = {
        {0x0356, "AR0144"}, {0x1750, "AR0145"}, {0x0A56, "AR0234"}, {0x1850, "AR0235"}, {0x1F56, "AR0246"},
        {0x0457, "AR0521"}, {0x1457, "AR0522"}, {0x0453, "AR0544"}, {0x2557, "AR0821"}, {0x0F56, "AR0822"},
        {0x0553, "AR0830"}, {0x0153, "AR1335"}, {0x0653, "AR2020"},
    };
    return rows;
}

inline const std::vector<std::pair<uint16_t, std::string>>& CustomerColorRows()
{
    // Several numbers map to the same text, so a table is matched by number only; text alone
    // identifies no row.
    static const std::vector<std::pair<uint16_t, std::string>> rows = {
        {0x0412, "C"}, {0x0432, "M"}, {0x0422, "C"}, {0x0423, "C"}, {0x0012, "M"}, {0x0013, "M"},
        {0x0092, "C"}, {0x0093, "C"}, {0x00A2, "M"}, {0x0091, "C"}, {0x00A1, "M"}, {0x0401, "C"},
        {0x0411, "M"}, {0x0492, "C"}, {0x04A2, "M"}, {0x1002, "C"}, {0x1012, "M"},
    };
    return rows;
}

// table is a label used only in trace output, and rows keeps the order in which the rows are
// written.
struct RegisterRows {
    const char* table;
    std::vector<std::pair<std::string, Info>> rows;
};

// QAPU CameraInfo, CameraProfile, ISPCtrl, ISPHeader, then QAPO CameraProfile, ISPCtrl, ISPHeader.
inline const std::vector<RegisterRows>& RegisterTableRows()
{
    // The seven tables come in the order that the comment above gives and that
    // tablecopy::RegisterTables returns, so the two lists can be walked side by side. Names may
    // share an address, for example Year and Month at 0x3000, and each still needs its own row.
    static const std::vector<RegisterRows> tables = {
        {"QAPU CameraInfo",
         {{"Year", {0x3000, 15, 8}},
          {"Month", {0x3000, 7, 8}},
          {"Revision", {0x3002, 15, 8}},
          {"Build", {0x3002, 7, 8}},
          {"Boot_State", {0x3004, 7, 8}},
          {"Check_State", {0x3006, 15, 8}},
          {"Check_Setup", {0x3006, 7, 8}},
          {"Sensor_Chip_ID", {0x3008, 15, 16}},
          {"Sensor_Custom_ID", {0x300A, 15, 16}}}},
        {"QAPU CameraProfile",
         {{"Framerate", {0x310A, 7, 8}},
          {"Height", {0x3102, 15, 16}},
          {"PixelFormat", {0x3104, 7, 8}},
          {"Width", {0x3100, 15, 16}},
          {"Throughput", {0x3108, 15, 16}}}},
        {"QAPU ISPCtrl",
         {{"ExposureGain", {0x3124, 7, 8}},
          {"ExposureMode", {0x3116, 7, 8}},
          {"ExposureTime", {0x3118, 15, 32}},
          {"ExposureMinTime", {0x310C, 15, 32}},
          {"ExposureMaxTime", {0x3110, 15, 32}},
          {"WhiteBalanceMode", {0x3136, 7, 8}},
          {"WhiteBalanceTemperature", {0x3138, 15, 16}},
          {"BacklightCompensation", {0x3130, 15, 16}},
          {"Brightness", {0x313E, 15, 16}},
          {"JpegQual", {0x3180, 7, 8}},
          {"Contrast", {0x3144, 15, 16}},
          {"Denoise", {0x3156, 15, 16}},
          {"SpecialEffectMode", {0x3164, 7, 8}},
          {"FlipMode", {0x3162, 7, 8}},
          {"FlickMode", {0x317C, 6, 7}},
          {"Gamma", {0x3150, 15, 16}},
          {"Saturation", {0x314A, 15, 16}},
          {"Sharpness", {0x315C, 15, 16}},
          {"Zoom", {0x3168, 15, 16}},
          {"Pan", {0x316E, 15, 16}},
          {"Tilt", {0x3170, 15, 16}},
          {"MIPIFreq", {0x317E, 15, 16}}}},
        {"QAPU ISPHeader",
         {{"HeaderVersion", {0x4000, 15, 8}},
          {"ContentOffset", {0x4000, 7, 16}},
          {"SensorType", {0x4002, 7, 16}},
          {"SensorFuseID", {0x4004, 7, 128}},
          {"ProductName", {0x4014, 7, 512}},
          {"LensID", {0x4054, 7, 128}},
          {"FixChecksum", {0x4064, 7, 16}},
          {"ZTFWVersion", {0x4066, 7, 16}},
          {"VendorFWVersion", {0x4068, 7, 16}},
          {"CustomNumber", {0x406A, 7, 16}},
          {"BuildDate", {0x406C, 7, 32}},
          {"MIPIDataRate", {0x4072, 7, 16}},
          {"ContentLength", {0x4074, 7, 32}},
          {"ContentChecksum", {0x4078, 7, 16}},
          {"TotalChecksum", {0x407A, 7, 16}},
          {"ProfileCheck", {0x4100, 15, 8}}}},
        {"QAPO CameraProfile",
         {{"Framerate", {0x2020, 15, 8}},
          {"Height", {0x2002, 15, 16}},
          {"PixelFormat", {0x2012, 7, 8}},
          {"Width", {0x2000, 15, 16}},
          {"Throughput", {0x6132, 15, 10}}}},
        {"QAPO ISPCtrl",
         {{"ExposureGain", {0x5006, 16, 8}},
          {"ExposureMode", {0x5002, 3, 4}},
          {"ExposureTime", {0x500C, 15, 32}},
          {"ExposureMinTime", {0x2024, 15, 32}},
          {"ExposureMaxTime", {0x2028, 15, 32}},
          {"WhiteBalanceMode", {0x5100, 3, 4}},
          {"WhiteBalanceTemperature", {0x510A, 15, 16}},
          {"BacklightCompensation", {0x501A, 15, 16}},
          {"Brightness", {0x7000, 15, 16}},
          {"JpegQual", {0x1018, 7, 8}},
          {"Contrast", {0x7002, 15, 16}},
          {"Denoise", {0x700C, 15, 16}},
          {"SpecialEffectMode", {0x1016, 3, 4}},
          {"FlipMode", {0x100C, 2, 3}},
          {"FlickMode", {0x5440, 15, 16}},
          {"Gamma", {0x700A, 15, 16}},
          {"Saturation", {0x7006, 15, 16}},
          {"Sharpness", {0x7010, 15, 16}},
          {"Zoom", {0x1010, 15, 16}},
          {"Pan", {0x118C, 15, 16}},
          {"Tilt", {0x118E, 15, 16}},
          {"MIPIFreq", {0x6034, 15, 16}}}},
        {"QAPO ISPHeader",
         {{"HeaderVersion", {0x0000, 15, 8}},
          {"ContentOffset", {0x0000, 7, 16}},
          {"SensorType", {0x0002, 7, 16}},
          {"SensorFuseID", {0x0004, 7, 128}},
          {"ProductName", {0x0014, 7, 512}},
          {"LensID", {0x0054, 7, 128}},
          {"FixChecksum", {0x0064, 7, 16}},
          {"ZTFWVersion", {0x0066, 7, 16}},
          {"VendorFWVersion", {0x0068, 7, 16}},
          {"CustomNumber", {0x006A, 7, 16}},
          {"BuildDate", {0x006C, 7, 32}},
          {"MIPIDataRate", {0x0072, 7, 16}},
          {"ContentLength", {0x0074, 7, 32}},
          {"ContentChecksum", {0x0078, 7, 16}},
          {"TotalChecksum", {0x007A, 7, 16}},
          {"ProfileCheck", {0x007C, 7, 8}}}},
    };
    return tables;
}

// All six fields are compared with ==, including the floating-point ones. A copy matches only if
// it is written with the same literals, so that 0.1 on both sides becomes the same double.
inline bool SameRange(const ISPPropertyRange& a, const ISPPropertyRange& b)
{
    return a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step &&
           a.defaultValue == b.defaultValue && a.valueType == b.valueType && a.scale == b.scale;
}

// All three fields must match; an equal address with a different width is a different row.
inline bool SameInfo(const Info& a, const Info& b)
{
    return a.address == b.address && a.msb == b.msb && a.width == b.width;
}

// The table holds exactly the rows: as many, each key present with its value.
template <typename Table, typename Rows, typename Same>
::testing::AssertionResult HoldsExactly(const Table& table, const Rows& rows, Same same)
{
    // The count is checked first, because a table with an extra key would otherwise pass: the loop
    // below looks up only the listed keys.
    if (table.size() != rows.size()) {
        return ::testing::AssertionFailure() << table.size() << " rows instead of " << rows.size();
    }
    // The structured binding needs rows to be pairs, which is why the ISP rows are first converted
    // into pairs.
    for (const auto& [key, value] : rows) {
        const auto found = table.find(key);
        if (found == table.end()) {
            return ::testing::AssertionFailure() << "no row for " << key;
        }
        // The check stops at the first difference, so a failure message names only one key.
        if (!same(found->second, value)) {
            return ::testing::AssertionFailure() << "the row for " << key << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult HoldsTheIspRows(const std::unordered_map<KV_ISP_IMAGE_PROPERTIES, ISPPropertyRange>& t)
{
    // The rows become pairs with int keys so that the binding in HoldsExactly works and a missing
    // property prints as a number.
    std::vector<std::pair<int, ISPPropertyRange>> rows;
    for (const IspRow& row : IspRows()) {
        rows.emplace_back(row.property, row.range);
    }
    // The table is copied into an int-keyed map so that its key type matches the rows; distinct
    // enumerators keep the same number of entries.
    std::unordered_map<int, ISPPropertyRange> byNumber(t.begin(), t.end());
    return HoldsExactly(byNumber, rows, SameRange);
}

inline ::testing::AssertionResult HoldsTheTextRows(const std::unordered_map<uint16_t, std::string>& table,
                                                   const std::vector<std::pair<uint16_t, std::string>>& rows)
{
    // Plain text equality, wrapped in a lambda because HoldsExactly takes the comparison as a
    // callable.
    return HoldsExactly(table, rows, [](const std::string& a, const std::string& b) { return a == b; });
}

inline ::testing::AssertionResult HoldsTheRegisterRows(const RegisterTable& table, const RegisterRows& rows)
{
    // Only the rows are compared; the table label does not take part.
    return HoldsExactly(table, rows.rows, SameInfo);
}

} // namespace tablerows
