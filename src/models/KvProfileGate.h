// The firmware gate in front of a camera's on-sensor profile: the profile's operations run only
// when the firmware that serves them (the USB bridge's on DRA cameras, the MCU's on QAPU boards
// and the DRO and DRU cameras built on them) reads as `minimum` or newer. The camera checks that
// it is open first; the gate then logs why it refuses and the operation gives -1.
#pragma once

#include <functional>
#include <string>

#include "KvTypes.h"

class OSPProfile;

class KvProfileGate {
public:
    // `firmware` names the firmware in the log ("USB", "QAPU"); `readVersion` reads its version
    // text, negative when it cannot.
    KvProfileGate(const char* firmware, const char* minimum, std::function<int(std::string&)> readVersion);

    int GetOSPProfileConfig(OSPProfile& profile, std::string& text) const;
    int GetOSPProfileFlag(OSPProfile& profile, KV_OSP_PROFILE_FLAG& flag) const;
    int SetOSPProfileFlag(OSPProfile& profile, KV_OSP_PROFILE_FLAG flag) const;

private:
    // True when the firmware carries on-sensor profiles; false after an error naming `function`.
    bool Opens(const char* function) const;

    const char* firmware;
    const char* minimum;
    std::function<int(std::string&)> readVersion;
};
