// The on-sensor profile of a QAPO board. It answers -1 to every request until the profile
// support of the QAPO boards is in place; the DRA camera's firmware gate stands in front of it.
#pragma once

#include <string>

#include "KvTypes.h"

class KvKaveloCamera;

class QAPOOSPProfile {
public:
    // Bound to its camera; touches no device.
    explicit QAPOOSPProfile(KvKaveloCamera* camera);

    int GetOSPProfileConfig(std::string& profileJson);
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag);
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag);

private:
    KvKaveloCamera* camera;
};
