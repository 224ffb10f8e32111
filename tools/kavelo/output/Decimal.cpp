/*
 * Prints a float with 6, then up to 9, significant digits, stopping at the first %g text that
 * strtof reads back as the same float. Json builds its number from that text, parsed as a double.
 */
#include "output/Decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavelo {

std::string Decimal::Text(float value)
{
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (!std::isfinite(value) || std::strtof(text, nullptr) == value)
            break;
    }
    return text;
}

rapidjson::Value Decimal::Json(float value)
{
    if (!std::isfinite(value))
        return rapidjson::Value(rapidjson::kNullType);
    return rapidjson::Value(std::strtod(Text(value).c_str(), nullptr));
}

}  // namespace kavelo
