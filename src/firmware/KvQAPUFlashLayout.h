// Where things lie in the flash of a QAPU board's MCU, one table per MCU type: the firmware region
// (control and boot-data sections), the lens calibration and the product information (1 KiB each,
// in that order at the top of the flash) and the end of the flash. The image check and both
// boot-loader clients take every address and erase range from here, never from an image alone.
#pragma once

#include <cstdint>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"

class KvQAPUFlashLayout {
public:
    static constexpr uint32_t kSectionLength = 0x400;

    // The table of an MCU type; null for a type other than TI or NXP.
    static const KvQAPUFlashLayout* For(KV_MCU_TYPE type);
    // The largest image file any MCU can take: its head, a whole flash and two record heads.
    static uint64_t LargestImage();

    uint32_t FirmwareStart() const { return firmwareStart; }
    // One past the firmware region: the calibration section starts here.
    uint32_t FirmwareEnd() const { return calibrationAddress; }
    uint32_t CalibrationAddress() const { return calibrationAddress; }
    uint32_t ProductAddress() const { return productAddress; }
    uint32_t FlashEnd() const { return flashEnd; }

    // True when [address, address + length) lies inside the firmware region.
    bool InFirmware(uint32_t address, uint32_t length) const;
    // The address of the calibration (1) or product-information (2) section; 0 for other types.
    uint32_t SectionAddress(KV_FLASH_FW_TYPE type) const;
    // True when a record of `length` bytes at `address` is the section's own: at its address, at
    // most its size and not empty.
    bool FitsSection(KV_FLASH_FW_TYPE type, uint32_t address, uint32_t length) const;

    constexpr KvQAPUFlashLayout(uint32_t firmwareStart, uint32_t calibrationAddress, uint32_t productAddress,
                                uint32_t flashEnd)
        : firmwareStart(firmwareStart), calibrationAddress(calibrationAddress), productAddress(productAddress),
          flashEnd(flashEnd)
    {
    }

private:
    uint32_t firmwareStart;
    uint32_t calibrationAddress;
    uint32_t productAddress;
    uint32_t flashEnd;
};
