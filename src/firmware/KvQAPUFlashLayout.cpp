/*
 * Two constant tables, one for TI and one for NXP, hold each MCU's bounds; For picks one by type,
 * and the member checks compare addresses against the chosen table. Range checks add in 64 bits so
 * that address plus length cannot wrap past the end.
 */
#include "firmware/KvQAPUFlashLayout.h"

namespace {

// TI: firmware from 0 to 0x1F800, calibration at 0x1F800, product information at 0x1FC00, flash
// end 0x20000.
constexpr KvQAPUFlashLayout kTI{0x00000, 0x1F800, 0x1FC00, 0x20000, KvQAPUFlashLayout::ControlStart::Anywhere,
                                KvQAPUFlashLayout::kNoEntryPoint};
// The loader's Execute jumps to 0x800, behind the first kilobyte and the protected gap.
constexpr KvQAPUFlashLayout kNXP{0x00000, 0x3F800, 0x3FC00, 0x40000,
                                 KvQAPUFlashLayout::ControlStart::AtFirmwareStart, 0x800};

}  // namespace

const KvQAPUFlashLayout* KvQAPUFlashLayout::For(KV_MCU_TYPE type)
{
    if (type == KV_MCU_TI)
        return &kTI;
    if (type == KV_MCU_NXP)
        return &kNXP;
    return nullptr;
}

uint64_t KvQAPUFlashLayout::LargestImage()
{
    constexpr uint64_t kRecordHeads = 2 * 8;
    // The NXP flash is the larger, so this is sizeof(FirmwareHeader) + 0x40000 + 16.
    return sizeof(FirmwareHeader) + static_cast<uint64_t>(kNXP.FlashEnd()) + kRecordHeads;
}

bool KvQAPUFlashLayout::InFirmware(uint32_t address, uint32_t length) const
{
    return address >= firmwareStart && static_cast<uint64_t>(address) + length <= FirmwareEnd();
}

bool KvQAPUFlashLayout::ControlMayStartAt(uint32_t address) const
{
    return controlStart == ControlStart::Anywhere || address == firmwareStart;
}

bool KvQAPUFlashLayout::ControlCoversEntry(uint32_t address, uint32_t length) const
{
    if (entryPoint == kNoEntryPoint)
        return true;
    // A section at 0 of length 0x800 fails here: its end, 0x800, is not past the entry point.
    return address <= entryPoint && static_cast<uint64_t>(address) + length > entryPoint;
}

bool KvQAPUFlashLayout::BootDataAboveControl(uint32_t controlAddress, uint32_t bootDataAddress)
{
    return bootDataAddress >= controlAddress;
}

uint32_t KvQAPUFlashLayout::SectionAddress(KV_FLASH_FW_TYPE type) const
{
    if (type == KV_FLASH_FW_CALIBRATION)
        return calibrationAddress;
    if (type == KV_FLASH_FW_PRODUCT_INFO)
        return productAddress;
    return 0;
}

bool KvQAPUFlashLayout::FitsSection(KV_FLASH_FW_TYPE type, uint32_t address, uint32_t length) const
{
    const uint32_t section = SectionAddress(type);
    // SectionAddress gives 0 for any other type, so such records never fit.
    return section != 0 && address == section && length > 0 && length <= kSectionLength;
}
