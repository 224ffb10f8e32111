// Dotted decimal version numbers ("24.07.01.00", "01.02.03") as cameras and their firmware images
// carry them, compared number by number, the first that differs deciding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavelo-base/KvBaseExport.h"

namespace kvbase {

class KAVELO_BASE_API Version {
public:
    // The numbers between the dots: each of one to three decimal digits and at most 255 (a byte);
    // none for anything else (an empty part, a sign, a blank, a letter, 256 or more).
    static std::optional<std::vector<int>> Numbers(const std::string& text);
    // The numbers of a version a device or an image can carry: three or four of them, neither all 0
    // (an unreadable register) nor 255 in every place after the first (an erased register, or a
    // boot loader's answer such as 81.255.255.255); none for anything else. A single 255 is a
    // version like any other.
    static std::optional<std::vector<int>> OfFirmware(const std::string& text);
    // -1, 0 or 1 as `first` is lower than, equal to or higher than `second`, a missing number
    // counting as 0 ("1.2" equals "1.2.0.0").
    static int Compare(const std::vector<int>& first, const std::vector<int>& second);
    // Whether two texts name one version ("24.8.1.0" and "24.08.01.00"); else whether they are equal.
    static bool Same(const std::string& one, const std::string& other);
};

}  // namespace kvbase

// The library's gate on a feature's least firmware version, kept as it always answered: -1 when
// first is lower than second or either text has fewer than four parts, 0 when the first four
// parts are equal, 1 when first is higher. Each part is read as a decimal int (std::stoi: leading
// blanks, a sign and trailing letters pass) and compared by its low 8 bits. A part without digits
// throws std::invalid_argument, one outside the int range std::out_of_range.
KAVELO_BASE_API int32_t CompareVersions(const std::string& first, const std::string& second);
