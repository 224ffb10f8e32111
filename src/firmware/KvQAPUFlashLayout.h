// Where things lie in the flash of a QAPU board's MCU, one table per MCU type: the firmware region
// (control and boot-data sections), the lens calibration and the product information (1 KiB each,
// in that order at the top of the flash) and the end of the flash, where the control section must
// start and the entry point it must hold. The image check and both boot-loader clients take every
// address and erase range from here, never from an image alone.
//
// Placement of the two firmware sections:
// - NXP: the control section starts at the firmware start (0) and is longer than 0x800 bytes. The
//   loader starts the application at its entry point 0x800, and with the protected gap kept the
//   section is written from 0 whatever the image says, so a control section anywhere else cannot
//   boot or be verified, and one that ends at or before 0x800 leaves the entry point erased.
// - TI: the control section may start anywhere in the region, but the boot data may not lie below
//   it: the erase before an upgrade runs from the control section up, so boot data below it would
//   go onto flash that was never erased.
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
    // True when the control section may start at `address` on this MCU.
    bool ControlMayStartAt(uint32_t address) const;
    // Where the loader starts the application; kNoEntryPoint when the MCU starts it from wherever
    // the control section lies.
    uint32_t EntryPoint() const { return entryPoint; }
    // True when a control section of `length` bytes at `address` holds the entry point (always
    // true on an MCU without one).
    bool ControlCoversEntry(uint32_t address, uint32_t length) const;
    // True when boot data at `bootDataAddress` lie at or above a control section at
    // `controlAddress`, as every MCU's erase needs.
    static bool BootDataAboveControl(uint32_t controlAddress, uint32_t bootDataAddress);
    // The address of the calibration (1) or product-information (2) section; 0 for other types.
    uint32_t SectionAddress(KV_FLASH_FW_TYPE type) const;
    // True when a record of `length` bytes at `address` is the section's own: at its address, at
    // most its size and not empty.
    bool FitsSection(KV_FLASH_FW_TYPE type, uint32_t address, uint32_t length) const;

    // Whether the control section must start at the firmware start, or anywhere in the region.
    enum class ControlStart { AtFirmwareStart, Anywhere };
    static constexpr uint32_t kNoEntryPoint = 0xFFFFFFFF;

    constexpr KvQAPUFlashLayout(uint32_t firmwareStart, uint32_t calibrationAddress, uint32_t productAddress,
                                uint32_t flashEnd, ControlStart controlStart, uint32_t entryPoint)
        : firmwareStart(firmwareStart), calibrationAddress(calibrationAddress), productAddress(productAddress),
          flashEnd(flashEnd), controlStart(controlStart), entryPoint(entryPoint)
    {
    }

private:
    uint32_t firmwareStart;
    uint32_t calibrationAddress;
    uint32_t productAddress;
    uint32_t flashEnd;
    ControlStart controlStart;
    uint32_t entryPoint;
};
