// Offline image checks and the bridge upgrades of one device. Placeholder until they land.
#include "KvFirmwareApi.h"

int KvCheckFirmwareImage(const std::string&, KvFirmwareImageInfo& info)
{
    info = KvFirmwareImageInfo();
    info.problem = "image checks are not available";
    return -1;
}

int KvCheckFirmwareImageForCamera(std::shared_ptr<KvCamera>, const std::string&, KvFirmwareImageInfo& info)
{
    info = KvFirmwareImageInfo();
    info.problem = "image checks are not available";
    return -1;
}

int KvUpgradeFX3FWAtLocation(const std::string&, KV_FX3_FW_TARGET, const std::string&, std::function<void(int)>)
{
    return KV_UPGRADE_OTHER_ERROR;
}

int KvUpgradeFX20FWAtLocation(const std::string&, const std::string&, std::function<void(int)>)
{
    return KV_UPGRADE_OTHER_ERROR;
}
