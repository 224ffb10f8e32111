// The maker's camera families, each known once: the product type of its cameras, the names users
// know it by, the configuration section that lists its products, how its board's firmware is
// written and what the board carries. The library (discovery, the camera classes, firmware), the
// command-line program and kavelosrc all ask this table instead of telling product types apart
// themselves; a product type missing here (a generic camera, none) belongs to no family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavelo-base/KvBaseExport.h"

namespace kvbase {

// How a family's board firmware is written.
enum class FirmwareRoad {
    None,        // no firmware of the maker's (a generic camera)
    BoardMcu,    // the QAPU image, through the board's MCU (QAPU, QAPE, DRO, DRU)
    BootData,    // the AP1302 boot data in the board's EEPROM (QAPO, DRA)
    BridgeOnly,  // the bridge alone: a camera whose bridge came up in recovery
};

class KAVELO_BASE_API CameraFamily {
public:
    // The product types of the families: the values of the SDK's KV_CAMERA_PRODUCT_TYPE, which
    // are fixed for good (the library checks them against it when it builds).
    enum ProductType : int32_t {
        kQapu = 2,
        kQapo = 3,
        kQape = 5,
        kRecovery = 6,
    };

    int32_t productType;
    // The family of a board on MIPI CSI-2 ("QAPU", "QAPE", "QAPO"); empty for cameras whose
    // board does not show (recovery).
    const char* board;
    // The section of the camera configuration whose "products" list names the family's USB
    // cameras ("DRA", "DRO", "DRU", "RECOVERY"), which is also the family users know such a
    // camera by when the board shows.
    const char* series;
    FirmwareRoad road;
    // An MCU before the ISP whose state and boot loader can be asked: QAPU and QAPE boards, and
    // a camera whose board came up in recovery.
    bool mcu;
    // An inertial unit on the board (QAPE).
    bool imu;

    // The row of `productType`; null for a product type of no family.
    static const CameraFamily* Of(int32_t productType);
    // Every row, `count` of them, in the order the configuration sections are tried.
    static const CameraFamily* All(size_t& count);

    // The family name of a camera of `productType`: its board's family on MIPI CSI-2
    // (`behindBridge` false), its series behind a USB bridge; empty for a product type of no
    // family and for a camera whose board does not show.
    static const char* NameOf(int32_t productType, bool behindBridge);
    // The road of the board firmware of `productType`; None for a product type of no family.
    static FirmwareRoad RoadOf(int32_t productType);
    // Whether the board's firmware (the QAPU image) goes through its MCU: QAPU and QAPE boards,
    // and the DRO and DRU cameras built on them.
    static bool HasMcuFirmware(int32_t productType);
    // Whether the board has an MCU whose state and boot loader can be asked (`mcu`).
    static bool HasMcu(int32_t productType);
    // Whether the board's firmware is boot data in its EEPROM (QAPO boards, DRA cameras).
    static bool HasBootData(int32_t productType);
    // Whether the camera is one whose bridge came up in recovery.
    static bool InRecovery(int32_t productType);
    // Whether the board carries an inertial unit (`imu`).
    static bool HasImu(int32_t productType);
};

}  // namespace kvbase
