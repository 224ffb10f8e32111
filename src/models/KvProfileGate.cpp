/*
 * Puts each on-sensor profile operation behind a fresh firmware version read. Opens reads the
 * version, compares it with the minimum and logs the caller's name when it refuses. Each public
 * operation runs on the profile only when Opens returns true; otherwise it returns -1 without
 * touching the profile.
 */
#include "models/KvProfileGate.h"

#include <utility>

#include "foundation/KvLogger.h"
#include "models/KvFirmwareGate.h"
#include "models/OSPProfile.h"

KvProfileGate::KvProfileGate(const char* firmware, const char* minimum, std::function<int(std::string&)> readVersion)
    : firmware(firmware), minimum(minimum), readVersion(std::move(readVersion))
{
}

bool KvProfileGate::Opens(const char* function) const
{
    std::string version;
    // The version is read again on every call and nothing is cached.
    if (readVersion(version) < 0) {
        KvLogger::error("[{}][{}] Get {} firmware version failed.", function, __LINE__, firmware);
        return false;
    }
    // The minimum itself passes, although the text says "higher than".
    if (!KvFirmwareAtLeast(version, minimum)) {
        KvLogger::error("[{}][{}] OSP profile only support {} firmware version higher than {}.", function, __LINE__,
                        firmware, minimum);
        return false;
    }
    return true;
}

int KvProfileGate::GetOSPProfileConfig(OSPProfile& profile, std::string& text) const
{
    // On refusal the profile and the text are left untouched.
    return Opens("GetOSPProfileConfig") ? profile.GetOSPProfileConfig(text) : -1;
}

int KvProfileGate::GetOSPProfileFlag(OSPProfile& profile, KV_OSP_PROFILE_FLAG& flag) const
{
    return Opens("GetOSPProfileFlag") ? profile.GetOSPProfileFlag(flag) : -1;
}

int KvProfileGate::SetOSPProfileFlag(OSPProfile& profile, KV_OSP_PROFILE_FLAG flag) const
{
    return Opens("SetOSPProfileFlag") ? profile.SetOSPProfileFlag(flag) : -1;
}
