// Writing one record section of a QAPU image alone (the calibration or the product information),
// the same sequence through either boot loader: the section picked and checked against the image
// and the flash layout, the loader entered, the section erased, written and checked, the loader
// left. The loader clients give the steps that speak their own protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"
#include "firmware/KvQAPUSection.h"

class KvQAPUSectionFlash {
public:
    using Progress = std::function<void(int)>;

    struct Steps {
        const char* function;  // the operation the messages name
        // Whether the layout gives `type` a region to erase (logged when not).
        std::function<bool(KV_FLASH_FW_TYPE type)> hasRegion;
        std::function<int()> enterLoader;
        std::function<int(KV_FLASH_FW_TYPE type)> erase;
        // Program and check the section, reporting progress from 0 up to below 100.
        std::function<int(const KvQAPUSection& section, const Progress& progress)> write;
        // Start the board's application again.
        std::function<int()> leaveLoader;
    };

    KvQAPUSectionFlash(const FirmwareHeader& header, KvQAPUSection::Place product, KvQAPUSection::Place calibration,
                       const std::vector<uint8_t>& image, const char* productName);

    // 0 once the section of `type` (calibration or product information; from the image file, or a
    // calibration block alone at the start of the image) is written; -1 at the first step that
    // fails, the later ones not taken. Progress: 0 once the section is erased, 100 at the end.
    int Run(KV_FLASH_FW_TYPE type, bool fromImage, const Steps& steps, const Progress& progress) const;

private:
    const FirmwareHeader& header;
    KvQAPUSection::Place product;
    KvQAPUSection::Place calibration;
    const std::vector<uint8_t>& image;
    const char* productName;
};
