/*
 * Answers questions about a camera product type from one fixed table of families. Of scans that
 * table, and every other query goes through it. An unknown type gives nullptr, an empty name,
 * FirmwareRoad::None or false, so callers need no separate check for it.
 */
#include "kavelo-base/KvBaseCameraFamily.h"

#include <iterator>

namespace kvbase {

namespace {

using Road = FirmwareRoad;

// In the order the configuration's series sections are tried, so that a product listed under
// several series always gets the same answer.
constexpr CameraFamily kFamilies[] = {
    {CameraFamily::kQapo, "QAPO", "DRA", Road::BootData, false, false},
    {CameraFamily::kQapu, "QAPU", "DRO", Road::BoardMcu, true, false},
    {CameraFamily::kQape, "QAPE", "DRU", Road::BoardMcu, true, true},
    {CameraFamily::kRecovery, "", "RECOVERY", Road::BridgeOnly, true, false},
};

}  // namespace

const CameraFamily* CameraFamily::Of(int32_t productType)
{
    // A linear scan in table order; the first entry with a matching type wins, and the pointer
    // returned points into the static table, so it stays valid for the program's whole run.
    for (const CameraFamily& family : kFamilies)
        if (family.productType == productType)
            return &family;
    return nullptr;
}

const CameraFamily* CameraFamily::All(size_t& count)
{
    // The count comes from the array's own length, so it follows the table when a family is added
    // or removed.
    count = std::size(kFamilies);
    return kFamilies;
}

const char* CameraFamily::NameOf(int32_t productType, bool behindBridge)
{
    const CameraFamily* family = Of(productType);
    // An unknown type, or a family whose board name is empty, gives "" on either side of the
    // bridge; the series name is never returned for such a family.
    if (family == nullptr || family->board[0] == '\0')
        return "";
    return behindBridge ? family->series : family->board;
}

FirmwareRoad CameraFamily::RoadOf(int32_t productType)
{
    const CameraFamily* family = Of(productType);
    // An unknown type reports FirmwareRoad::None, so HasMcuFirmware, HasBootData and InRecovery
    // all answer false for it.
    return family != nullptr ? family->road : FirmwareRoad::None;
}

bool CameraFamily::HasMcuFirmware(int32_t productType)
{
    // Decided by the road alone, not by the family's mcu flag, which HasMcu reads instead.
    return RoadOf(productType) == FirmwareRoad::BoardMcu;
}

bool CameraFamily::HasMcu(int32_t productType)
{
    const CameraFamily* family = Of(productType);
    return family != nullptr && family->mcu;
}

bool CameraFamily::HasBootData(int32_t productType)
{
    return RoadOf(productType) == FirmwareRoad::BootData;
}

bool CameraFamily::InRecovery(int32_t productType)
{
    return RoadOf(productType) == FirmwareRoad::BridgeOnly;
}

bool CameraFamily::HasImu(int32_t productType)
{
    const CameraFamily* family = Of(productType);
    return family != nullptr && family->imu;
}

}  // namespace kvbase
