// Floats as kavelo shows them: the shortest decimal that reads back as the same float (0.1f is
// 0.1, not 0.10000000149011612), in text and in JSON alike.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace kavelo {

class Decimal {
public:
    // "0.1", "1000.5"; "nan", "inf", "-inf" as printf has them.
    static std::string Text(float value);
    // The same as a JSON number; null for a NaN or an infinity, which JSON cannot hold.
    static rapidjson::Value Json(float value);
};

}  // namespace kavelo
