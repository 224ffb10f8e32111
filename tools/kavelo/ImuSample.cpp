/*
 * Formats an IMU sample's named values either as a text line with two decimals or as a JSON object
 * holding the shortest numbers that read back exactly.
 */
#include "ImuSample.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "JsonObject.h"

namespace kavelo {

std::string ImuSample::Fixed(float value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

rapidjson::Value ImuSample::Number(float value)
{
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(value))
        return rapidjson::Value(rapidjson::kNullType);
    char text[32];
    // Tries 6 to 9 significant digits and keeps the first text that reads back as the same float;
    // 9 always suffices for a float, so 0.1f gives 0.1 and not its longer double expansion.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return rapidjson::Value(std::strtod(text, nullptr));
}

std::string ImuSample::text() const
{
    std::string line;
    for (const auto& [name, value] : values_) {
        if (!line.empty())
            line += " ";
        // A single value is shown bare and several as name=value: x 1 and y 2 with unit "g" give
        // "x=1.00 y=2.00 g".
        line += values_.size() == 1 ? Fixed(value) : name + "=" + Fixed(value);
    }
    return unit_.empty() ? line : line + " " + unit_;
}

rapidjson::Value ImuSample::json(int64_t sample, rapidjson::Document::AllocatorType& allocator) const
{
    JsonObject object(allocator);
    object.add("sample", sample);
    for (const auto& [name, value] : values_)
        object.add(name.c_str(), Number(value));
    if (!unit_.empty())
        object.add("unit", unit_);
    return object.take();
}

}  // namespace kavelo
