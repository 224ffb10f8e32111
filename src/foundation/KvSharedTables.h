// Constant lookup tables shared by the ISP property layer, the camera families and the firmware
// product checks. Every table has internal linkage: each source file that includes this header
// builds its own private copy at load time.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <variant>

#include "KvTypes.h"

// One value of an ISP property: an integer for integer rows, a double for fractional rows.
using ISPPropertyValue = std::variant<int32_t, double>;

struct ISPPropertyRange {
    ISPPropertyValue minimum;
    ISPPropertyValue maximum;
    ISPPropertyValue step;
    ISPPropertyValue defaultValue;
    int32_t valueType; // 0: integer values, 1: double values
    int32_t scale;     // fractional value * scale = the integer carried by the public interface
};

struct ISPPropertyRangeRow {
    KV_ISP_IMAGE_PROPERTIES property;
    ISPPropertyRange range;
};

// Rows in build order. Walks over the table visit them in the reverse of this order.
static const ISPPropertyRangeRow ISPRangeRows[] = {
    {ISP_IMAGE_EXPOSURE_MODE, {int32_t{0}, int32_t{2}, int32_t{1}, int32_t{1}, 0, 1}},
    {ISP_IMAGE_EXPOSURE_TIME, {int32_t{1}, int32_t{1000000}, int32_t{1}, int32_t{33333}, 0, 1}},
    {ISP_IMAGE_EXPOSURE_MIN_TIME, {int32_t{1}, int32_t{1000000}, int32_t{1}, int32_t{16666}, 0, 1}},
    {ISP_IMAGE_EXPOSURE_MAX_TIME, {int32_t{1}, int32_t{1000000}, int32_t{1}, int32_t{66666}, 0, 1}},
    {ISP_IMAGE_EXPOSURE_GAIN, {int32_t{1}, int32_t{255}, int32_t{1}, int32_t{1}, 0, 1}},
    {ISP_IMAGE_WHITEBALANCE_MODE, {int32_t{0}, int32_t{1}, int32_t{1}, int32_t{1}, 0, 1}},
    {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, {int32_t{2300}, int32_t{15000}, int32_t{1}, int32_t{5000}, 0, 1}},
    {ISP_IMAGE_BACKLIGHT_COMPENSATION, {-15.0, 15.0, 0.1, 1.0, 1, 10}},
    {ISP_IMAGE_BRIGHTNESS, {-1.0, 1.0, 0.1, 0.0, 1, 10}},
    {ISP_IMAGE_CONTRAST, {-5.0, 5.0, 0.1, 0.0, 1, 10}},
    {ISP_IMAGE_SATURATION, {0.0, 5.0, 0.1, 1.0, 1, 10}},
    {ISP_IMAGE_SHARPNESS, {-2.0, 2.0, 0.1, 0.0, 1, 10}},
    {ISP_IMAGE_DENOISE, {-2.0, 2.0, 0.1, 0.0, 1, 10}},
    {ISP_IMAGE_FLICK_MODE, {int32_t{0}, int32_t{3}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_IMAGE_JPEG_QUALITY, {int32_t{0}, int32_t{255}, int32_t{1}, int32_t{233}, 0, 1}},
    {ISP_IMAGE_ZOOM, {1.0, 8.0, 0.1, 1.0, 1, 10}},
    {ISP_IMAGE_PAN, {0.0, 1.0, 0.1, 0.5, 1, 10}},
    {ISP_IMAGE_TILT, {0.0, 1.0, 0.1, 0.5, 1, 10}},
    {ISP_IMAGE_GAMMA, {0.4, 7.9, 0.1, 2.2, 1, 10}},
    {ISP_IMAGE_SPECIAL_EFFECT_MODE, {int32_t{0}, int32_t{4}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_IMAGE_FLIP_MODE, {int32_t{0}, int32_t{3}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_IMAGE_TRIGGER_MODE, {int32_t{0}, int32_t{3}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_IMAGE_FLASH_MODE, {int32_t{0}, int32_t{1}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_IMAGE_EHDR_MODE, {int32_t{0}, int32_t{1}, int32_t{1}, int32_t{0}, 0, 1}},
    {ISP_EHDR_EXPOSURE_MIN_NUMBER, {int32_t{1}, int32_t{4}, int32_t{1}, int32_t{1}, 0, 1}},
    {ISP_EHDR_EXPOSURE_MAX_NUMBER, {int32_t{1}, int32_t{4}, int32_t{1}, int32_t{4}, 0, 1}},
    {ISP_EHDR_RATIO_MIN, {int32_t{1}, int32_t{128}, int32_t{1}, int32_t{12}, 0, 1}},
    {ISP_EHDR_RATIO_MAX, {int32_t{1}, int32_t{128}, int32_t{1}, int32_t{24}, 0, 1}},
    // The interface carries the weight as 0..100 with default 25, hence scale 25 despite step 0.01.
    {ISP_EHDR_ATM_WEIGHT, {0.0, 4.0, 0.01, 1.0, 1, 25}},
    {ISP_EHDR_ATM_MAX, {1.0, 8.0, 0.1, 5.0, 1, 10}},
};

// ISP property -> range, default, value kind and scale. ISP_IMAGE_IMU_MODE has no row.
static const std::unordered_map<KV_ISP_IMAGE_PROPERTIES, ISPPropertyRange> ISPRangesMap = [] {
    std::unordered_map<KV_ISP_IMAGE_PROPERTIES, ISPPropertyRange> table(31);
    for (const ISPPropertyRangeRow& row : ISPRangeRows) {
        table.emplace(row.property, row.range);
    }
    return table;
}();

// Visits every row of ISPRangesMap, newest-built first (property 29 first, property 5 last).
// visit(KV_ISP_IMAGE_PROPERTIES, const ISPPropertyRange&)
template <typename Visitor>
static void WalkISPRangesMap(Visitor&& visit)
{
    for (auto row = std::rbegin(ISPRangeRows); row != std::rend(ISPRangeRows); ++row) {
        const auto entry = ISPRangesMap.find(row->property);
        visit(entry->first, entry->second);
    }
}

// Sensor chip ID -> sensor part name.
static const std::unordered_map<uint16_t, std::string> SensorProductMap = {
    {0x0356, "AR0144"}, {0x1750, "AR0145"}, {0x0A56, "AR0234"}, {0x1850, "AR0235"}, {0x1F56, "AR0246"},
    {0x0457, "AR0521"}, {0x1457, "AR0522"}, {0x0453, "AR0544"}, {0x2557, "AR0821"}, {0x0F56, "AR0822"},
    {0x0553, "AR0830"}, {0x0153, "AR1335"}, {0x0653, "AR2020"},
};

// Sensor customer ID -> colour kind: "C" colour, "M" monochrome.
static const std::unordered_map<uint16_t, std::string> CustomerColorMap = {
    {0x0412, "C"}, {0x0432, "M"}, {0x0422, "C"}, {0x0423, "C"}, {0x0012, "M"}, {0x0013, "M"},
    {0x0092, "C"}, {0x0093, "C"}, {0x00A2, "M"}, {0x0091, "C"}, {0x00A1, "M"}, {0x0401, "C"},
    {0x0411, "M"}, {0x0492, "C"}, {0x04A2, "M"}, {0x1002, "C"}, {0x1012, "M"},
};
