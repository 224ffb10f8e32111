// The maker's board MCU as it powers up, for the lab's USB devices to put behind their I2C: the
// MCU (the simulated tests' model, its AP1302 behind it) running the application its flash holds,
// a TI MCU image of version 24.07.01.00 for QAPU-AR0234 whose code is an older build than any
// newer image's, and the TI boot loader it hands the bus to in boot-loader mode; its image
// registers at their start values.
#pragma once

#include "harness/MakerMcuModel.h"
#include "harness/TiBootLoaderModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class McuBoard {
public:
    static constexpr std::uint8_t kMcuAddress = 0x48;

    McuBoard();

    // Writes the whole flash (128 KiB) to `path`; false when it could not.
    bool saveFlash(const std::string& path) const;

    const std::shared_ptr<kvtest::TiBootLoaderModel> loader = std::make_shared<kvtest::TiBootLoaderModel>();
    const std::shared_ptr<kvtest::MakerMcuModel> mcu;

private:
    // A QAPU firmware image in the boot loader's flash as a write leaves it.
    void install(const std::vector<std::uint8_t>& image);
};
