/*
 * Keeps one table row per product type of the maker's, and each answer about a family comes from a
 * lookup in it: its camera class, firmware road and name. ClassOf turns the row's road and the
 * record's interface into a class. MakeCamera builds an object of that class. MakeCameraObject is
 * the free entry point the camera manager calls.
 */
#include "models/CameraFamily.h"

#include "camera/KvCamManagerLinux.h"
#include "camera/KvGenericCamera.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

// One product type of the maker's: its MIPI board and USB camera names, the firmware road.
struct Family {
    KV_CAMERA_PRODUCT_TYPE type;
    const char* board;      // on MIPI CSI-2
    const char* usbCamera;  // behind a USB bridge
    FirmwareRoad road;
};

// Recovery has empty names, so NameOf returns an empty string for it just as it does for an
// unknown type.
constexpr Family kFamilies[] = {
    {KVCAM_PRODUCT_TYPE_QAPU, "QAPU", "DRO", FirmwareRoad::BoardMcu},
    {KVCAM_PRODUCT_TYPE_QAPE, "QAPE", "DRU", FirmwareRoad::BoardMcu},
    {KVCAM_PRODUCT_TYPE_QAPO, "QAPO", "DRA", FirmwareRoad::BootData},
    {KVCAM_PRODUCT_TYPE_RECOVERY, "", "", FirmwareRoad::BridgeOnly},
};

// Linear scan that returns the first row whose type matches, or nullptr when no row has the type.
const Family* FamilyOf(KV_CAMERA_PRODUCT_TYPE type)
{
    for (const Family& family : kFamilies)
        if (family.type == type)
            return &family;
    return nullptr;
}

}  // namespace

CameraClass CameraFamily::ClassOf(const cameraInfo& info)
{
    const FirmwareRoad road = RoadOf(info.productType);
    // On MIPI CSI-2 only a BoardMcu row gives QAPU, so a recovery or QAPO record there gets the
    // generic class.
    if (info.interfaceType == INTERFACE_MIPI_CSI2)
        return road == FirmwareRoad::BoardMcu ? CameraClass::QAPU : CameraClass::Generic;
    switch (road) {
    case FirmwareRoad::BoardMcu:
    case FirmwareRoad::BridgeOnly:
        return CameraClass::DRO;
    case FirmwareRoad::BootData:
        return CameraClass::DRA;
    case FirmwareRoad::None:
        break;
    }
    return CameraClass::Generic;
}

std::shared_ptr<KvCamera> CameraFamily::MakeCamera(const cameraInfo& info)
{
    // A QAPE record on USB gets DRO, because the class follows the road and not the type itself.
    switch (ClassOf(info)) {
    case CameraClass::QAPU:
        return std::make_shared<KvQAPUCamera>(info);
    case CameraClass::DRO:
        return std::make_shared<KvDROCamera>(info);
    case CameraClass::DRA:
        return std::make_shared<KvDRACamera>(info);
    case CameraClass::Generic:
        break;
    }
    return std::make_shared<KvGenericCamera>(info);
}

bool CameraFamily::HasBoardMcu(KV_CAMERA_PRODUCT_TYPE type)
{
    return RoadOf(type) == FirmwareRoad::BoardMcu;
}

FirmwareRoad CameraFamily::RoadOf(KV_CAMERA_PRODUCT_TYPE type)
{
    const Family* family = FamilyOf(type);
    // A type with no row counts as FirmwareRoad::None, which ClassOf turns into the generic class.
    return family != nullptr ? family->road : FirmwareRoad::None;
}

std::string CameraFamily::NameOf(KV_CAMERA_PRODUCT_TYPE type, KV_CAMERA_INTERFACE_TYPE interfaceType)
{
    const Family* family = FamilyOf(type);
    if (family == nullptr)
        return "";
    // Any interface other than MIPI CSI-2 takes the USB camera name: a QAPE board behind a bridge
    // is named "DRU".
    return interfaceType == INTERFACE_MIPI_CSI2 ? family->board : family->usbCamera;
}

// Builds the camera through CameraFamily, so callers that use this entry point get the same class
// choice as MakeCamera.
std::shared_ptr<KvCamera> MakeCameraObject(const cameraInfo& info)
{
    return CameraFamily::MakeCamera(info);
}
