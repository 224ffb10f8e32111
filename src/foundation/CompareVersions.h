// Comparison of dotted four-part version texts such as "24.07.01.00".
#pragma once

#include <cstdint>
#include <string>

// -1 when first is lower than second or either text has fewer than four parts, 0 when the first
// four parts are equal, 1 when first is higher. Each part is
// read as a decimal int and compared by its low 8 bits. A part without digits throws
// std::invalid_argument, one outside the int range std::out_of_range.
int32_t CompareVersions(const std::string& first, const std::string& second);
