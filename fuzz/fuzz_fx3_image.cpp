// FX3 boot images: the file checks and the section walk.
#include <cstdint>
#include <vector>

#include "FuzzFile.h"
#include "firmware/Fx3BootImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fx3ImageLayout layout;
    // First the layout walk runs on the raw input bytes.
    ReadFx3Layout(data, size, layout);
    // Static, so every input reuses one buffer of the largest image size.
    static std::vector<uint8_t> buffer(kFx3MaxImageSize);
    int eepromSize = 0;
    int fileSize = 0;
    const std::string path = FuzzInputFile(data, size);
    // Then the walk runs over what the file reader loaded, cut to the file size it reports.
    if (read_firmware_image(path.c_str(), buffer.data(), &eepromSize, &fileSize) == 0)
        ReadFx3Layout(buffer.data(), static_cast<size_t>(fileSize), layout);
    return 0;
}
