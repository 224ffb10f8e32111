// One section of a QAPU image with where it goes in flash and where its data lie in the image: the
// control firmware and the boot data (right after the image's head), or a record section that the
// boot-loader clients write on their own: the calibration or the product information (the product
// data after the record head that follows the boot data, the calibration data after the product
// record, or at the start of an image of calibration alone).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"

class KvQAPUSection {
public:
    struct Place {
        uint32_t address;
        uint32_t length;
    };

    // False (section untouched) for a type other than calibration or product information.
    bool Select(KV_FLASH_FW_TYPE type, bool fromImage, const FirmwareHeader& header, Place product,
                Place calibration);
    // The control firmware and the boot data, in this order.
    static std::array<KvQAPUSection, 2> Firmware(const FirmwareHeader& header);
    // True when the image holds `length` bytes at `offset`; false with a message.
    static bool ImageHolds(const std::vector<uint8_t>& image, uint64_t offset, uint32_t length);

    const char* name = nullptr;
    uint32_t address = 0;
    uint32_t length = 0;
    uint64_t offset = 0;
};
