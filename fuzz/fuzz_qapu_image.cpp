// QAPU firmware images: the layout of head, sections and records, and the check against the flash
// of each MCU, from memory and from a file.
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "firmware/KvQAPUFirmwareImage.h"
#include "firmware/KvQAPUFlashLayout.h"

namespace {

void CheckAgainstEveryLayout(const KvQAPUFirmwareImage& image)
{
    for (KV_MCU_TYPE type : {KV_MCU_TI, KV_MCU_NXP})
        image.Check(*KvQAPUFlashLayout::For(type));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KvQAPUFirmwareImage image;
    if (image.Parse(std::vector<uint8_t>(data, data + size)) == 0) {
        CheckAgainstEveryLayout(image);
        KvQAPUFirmwareImage::McuTypeOf(image.Product().address);
    }
    KvQAPUFirmwareImage fromFile;
    if (fromFile.Load(FuzzInputFile(data, size)) == 0)
        CheckAgainstEveryLayout(fromFile);
    return 0;
}
