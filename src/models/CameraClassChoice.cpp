/*
 * Decides which camera class serves a found camera, from the firmware road its product type maps
 * to and from its interface, then builds an object of that class. ClassOf makes the choice;
 * MakeCamera and MakeCameraObject only construct what it names.
 */
#include "models/CameraClassChoice.h"

#include "kavelo-base/KvBaseCameraFamily.h"
#include "camera/KvCameraManager.h"
#include "camera/KvGenericCamera.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

// The family table keys its rows by the values of KV_CAMERA_PRODUCT_TYPE.
static_assert(kvbase::CameraFamily::kQapu == KVCAM_PRODUCT_TYPE_QAPU, "QAPU product type");
static_assert(kvbase::CameraFamily::kQapo == KVCAM_PRODUCT_TYPE_QAPO, "QAPO product type");
static_assert(kvbase::CameraFamily::kQape == KVCAM_PRODUCT_TYPE_QAPE, "QAPE product type");
static_assert(kvbase::CameraFamily::kRecovery == KVCAM_PRODUCT_TYPE_RECOVERY, "recovery product type");

CameraClass CameraClassChoice::ClassOf(const cameraInfo& info)
{
    using kvbase::FirmwareRoad;
    // A MIPI CSI-2 camera is tested before the switch, so it becomes QAPU only on the BoardMcu
    // road and Generic on every other road.
    const FirmwareRoad road = kvbase::CameraFamily::RoadOf(info.productType);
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
    // The None road, or any road value the switch does not name, ends here as Generic.
    return CameraClass::Generic;
}

std::shared_ptr<KvCamera> CameraClassChoice::MakeCamera(const cameraInfo& info)
{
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
    // Generic, or any class value the switch does not name, is built as KvGenericCamera.
    return std::make_shared<KvGenericCamera>(info);
}

std::shared_ptr<KvCamera> MakeCameraObject(const cameraInfo& info)
{
    return CameraClassChoice::MakeCamera(info);
}
