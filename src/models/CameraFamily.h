// The maker's camera families, each known here once: the class that serves a camera record of
// each product type on each interface, the name users know the family by, and the firmware road
// its board takes. The camera manager (camera/) makes its camera objects through
// MakeCameraObject, which this file gives it, so camera/ never names a family class itself.
#pragma once

#include <memory>
#include <string>

#include "KvTypes.h"

class KvCamera;

// The camera classes a record can ask for.
enum class CameraClass {
    Generic,
    QAPU,  // the maker's MIPI CSI-2 boards of the QAPU family
    DRO,   // the maker's USB cameras with an MCU board, and cameras in recovery mode
    DRA,   // the maker's USB cameras with a QAPO board
};

// How a family's board firmware is written.
enum class FirmwareRoad {
    None,        // no firmware of the maker's (a generic camera)
    BoardMcu,    // the QAPU image, through the board's MCU (QAPU, QAPE, DRO, DRU)
    BootData,    // the AP1302 boot data in the board's EEPROM (QAPO, DRA)
    BridgeOnly,  // the bridge alone: a camera whose bridge came up in recovery
};

class CameraFamily {
public:
    // The class a record's interface and product type ask for: on MIPI CSI-2 the QAPU class for
    // a QAPU or QAPE board, else the generic class; on any other interface DRO for a QAPU or QAPE
    // board and for recovery, DRA for a QAPO board, else the generic class.
    static CameraClass ClassOf(const cameraInfo& info);
    // A new camera object of the class the record asks for, built from a copy of the record.
    static std::shared_ptr<KvCamera> MakeCamera(const cameraInfo& info);
    // Whether boards of `type` carry the MCU in front of their ISP (QAPU and QAPE boards, and the
    // DRO and DRU cameras built on them).
    static bool HasBoardMcu(KV_CAMERA_PRODUCT_TYPE type);
    // The road of the board firmware of `type`.
    static FirmwareRoad RoadOf(KV_CAMERA_PRODUCT_TYPE type);
    // The family name users know a camera by: "DRO", "DRU", "DRA" for the maker's USB cameras,
    // "QAPU", "QAPE", "QAPO" for its MIPI boards; empty for any other camera.
    static std::string NameOf(KV_CAMERA_PRODUCT_TYPE type, KV_CAMERA_INTERFACE_TYPE interfaceType);
};
