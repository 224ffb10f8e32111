/*
 * Formats one IMU reading, its named values kept in the order given, either as one text line with
 * two decimals or as a JSON object that carries the caller's sample number.
 */
#include "camera/ImuSample.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output/Decimal.h"
#include "output/JsonObject.h"

namespace kavelo {

std::string ImuSample::Fixed(float value)
{
    // 48 bytes hold "%.2f" of any finite float: at most 39 integer digits, a sign, a point, two
    // decimals and the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

std::string ImuSample::text() const
{
    std::string line;
    for (const auto& [name, value] : values_) {
        if (!line.empty())
            line += " ";
        // A reading with a single value prints without its name.
        line += values_.size() == 1 ? Fixed(value) : name + "=" + Fixed(value);
    }
    return unit_.empty() ? line : line + " " + unit_;
}

rapidjson::Value ImuSample::json(int64_t sample, rapidjson::Document::AllocatorType& allocator) const
{
    JsonObject object(allocator);
    object.add("sample", sample);
    for (const auto& [name, value] : values_)
        object.add(name.c_str(), Decimal::Json(value));
    if (!unit_.empty())
        object.add("unit", unit_);
    return object.take();
}

}  // namespace kavelo
