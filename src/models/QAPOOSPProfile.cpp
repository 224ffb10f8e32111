#include "models/QAPOOSPProfile.h"

QAPOOSPProfile::QAPOOSPProfile(KvKaveloCamera* camera) : camera(camera) {}

int QAPOOSPProfile::GetOSPProfileConfig(std::string&) { return -1; }
int QAPOOSPProfile::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG&) { return -1; }
int QAPOOSPProfile::SetOSPProfileFlag(KV_OSP_PROFILE_FLAG) { return -1; }
