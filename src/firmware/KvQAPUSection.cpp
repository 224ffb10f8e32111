/*
 * Finds where QAPU image sections go in flash and where their bytes lie in the image. Select
 * places a record section, Firmware places the control firmware and the boot data right after the
 * header, and ImageHolds checks that a section lies within the image.
 */
#include "firmware/KvQAPUSection.h"

#include "foundation/KvLogger.h"

namespace {

constexpr uint64_t kRecordHeadSize = 8;

}  // namespace

bool KvQAPUSection::Select(KV_FLASH_FW_TYPE type, bool fromImage, const FirmwareHeader& header, Place product,
                           Place calibration)
{
    // This is the offset of the first record head: the header, then control, then boot data. For
    // example, control 0x100 and boot data 0x40 put it at sizeof(FirmwareHeader)+0x140. The
    // product data then start at +0x148, and with a 0x20-byte product record the calibration data
    // start at +0x170.
    const uint64_t records = sizeof(FirmwareHeader) + static_cast<uint64_t>(header.controlLength) + header.bootDataLength;
    if (type == KV_FLASH_FW_CALIBRATION) {
        name = "calibration";
        address = calibration.address;
        length = calibration.length;
        // Without fromImage the image holds calibration alone, so its data start at 0. The product
        // offset below ignores fromImage.
        offset = fromImage ? records + kRecordHeadSize + product.length + kRecordHeadSize : 0;
        return true;
    }
    if (type == KV_FLASH_FW_PRODUCT_INFO) {
        name = "product information";
        address = product.address;
        length = product.length;
        offset = records + kRecordHeadSize;
        return true;
    }
    return false;
}

std::array<KvQAPUSection, 2> KvQAPUSection::Firmware(const FirmwareHeader& header)
{
    const uint64_t controlOffset = sizeof(FirmwareHeader);
    return {KvQAPUSection{"control", header.controlAddress, header.controlLength, controlOffset},
            KvQAPUSection{"boot data", header.bootDataAddress, header.bootDataLength,
                          controlOffset + header.controlLength}};
}

bool KvQAPUSection::ImageHolds(const std::vector<uint8_t>& image, uint64_t offset, uint32_t length)
{
    // The sum is taken in 64 bits.
    if (offset + length <= image.size())
        return true;
    KvLogger::error("[{}][{}] Image holds {} bytes, section needs 0x{:x} bytes at offset 0x{:x}", "ImageHolds",
                    __LINE__, image.size(), length, offset);
    return false;
}
