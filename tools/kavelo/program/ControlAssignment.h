// NAME=VALUE as `kavelo set` and `kavelo stream --controls` take it: a control's name and a whole
// number in decimal, or "default" for the camera's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavelo {

struct ControlAssignment {
    std::string name;
    std::optional<int64_t> value;  // none: the camera's default

    // Throws CommandError: kExitUsage for text that is no NAME=VALUE or a value that is no whole
    // number, kExitRefused for a number beyond 64 bits (beyond every control's range).
    static ControlAssignment Parse(const std::string& text);
};

}  // namespace kavelo
