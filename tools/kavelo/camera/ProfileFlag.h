// The on-sensor profile's flag: its names, and a value the user gives by name or number.
#pragma once

#include <optional>
#include <string>

#include "KvTypes.h"

namespace kavelo {

class ProfileFlag {
public:
    // "disabled", "enabled", "enabled_and_save"; none for another byte the camera holds.
    static std::optional<std::string> Name(int flag);
    // "enabled (1)", or "255 (no known flag)".
    static std::string Describe(int flag);
    // A name (case, "_", "-" and space alike; "enable_and_save" too) or a number 0 to 2. Throws
    // CommandError: kExitUsage for a word that is neither, kExitRefused for another number.
    static KV_OSP_PROFILE_FLAG Parse(const std::string& text);
};

}  // namespace kavelo
