// The 20-byte head of a QAPU firmware image, and the flash sections the MCU boot-loader clients
// program or erase.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Four version bytes, then the flash address and length of the control section (the MCU
// application) and of the boot-data section (the AP1302's boot data), little-endian.
struct FirmwareHeader {
    uint8_t version[4];
    uint32_t controlAddress;
    uint32_t controlLength;
    uint32_t bootDataAddress;
    uint32_t bootDataLength;
};
#pragma pack(pop)

static_assert(sizeof(FirmwareHeader) == 20, "FirmwareHeader is 20 bytes");

// Flash section selector of the boot-loader clients.
enum KV_FLASH_FW_TYPE : int32_t {
    KV_FLASH_FW_FIRMWARE = 0,       // control and boot-data sections
    KV_FLASH_FW_CALIBRATION = 1,    // calibration section
    KV_FLASH_FW_PRODUCT_INFO = 2,   // product-information section
    KV_FLASH_FW_FIRST_KIB = 3,      // first 1 KiB of flash (NXP boot loader only)
};
