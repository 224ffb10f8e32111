/*
 * Builds the board MCU model from a generated TI firmware image whose control section is inverted,
 * and lays that image into the boot loader's flash. install() reads the image's 20-byte head with
 * Le32 to find where each section goes. The constructor fills the flash before it attaches the
 * loader and starts the MCU from flash. saveFlash() dumps the loader's whole flash to a file.
 */
#include "McuBoard.h"

#include "demo/FirmwareImages.h"
#include "harness/AP1302Model.h"
#include "discovery/MakerUsbCamera.h"
#include "harness/BoardBuilder.h"

#include <fstream>

namespace {

constexpr std::size_t kImageHead = 20;

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    // Reads little-endian, so the bytes 34 12 00 00 read as 0x1234.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

McuBoard::McuBoard() : mcu(std::make_shared<kvtest::MakerMcuModel>(std::make_shared<kvtest::AP1302Model>()))
{
    std::vector<std::uint8_t> image = kvtest::FirmwareImages::mcuImage(kvtest::McuKind::Ti, {24, 7, 1, 0}, "QAPU-AR0234");
    // An older build of the application: its code (the control section) is no newer image's.
    for (std::size_t at = kImageHead; at < kImageHead + Le32(image, 8); ++at)
        image[at] ^= 0xFF;
    // The inversion touched only section bytes, so the head's addresses and lengths still place
    // every section.
    install(image);
    mcu->attachBootLoader(loader);
    mcu->runFromFlash();
    mcu->setTimestamp(3, 0x40000000u);
    kvtest::setPowerUpImageRegisters(*mcu);
}

// The control and boot-data sections (their flash addresses and lengths in the image's 20-byte
// head), then the product record after them (its address and length first).
void McuBoard::install(const std::vector<std::uint8_t>& image)
{
    const auto slice = [&](std::size_t offset, std::size_t length) {
        return std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                         image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
    // The head holds the control address at 4, the control length at 8, the boot-data address at
    // 12 and the boot-data length at 16. The sections follow the head in that order.
    const std::uint32_t controlLength = Le32(image, 8);
    const std::uint32_t bootDataLength = Le32(image, 16);
    loader->setFlash(Le32(image, 4), slice(kImageHead, controlLength));
    loader->setFlash(Le32(image, 12), slice(kImageHead + controlLength, bootDataLength));
    const std::size_t product = kImageHead + controlLength + bootDataLength;
    // The product record is written only when at least its 8-byte address-and-length header
    // follows the two sections.
    if (image.size() >= product + 8)
        loader->setFlash(Le32(image, product), slice(product + 8, Le32(image, product + 4)));
}

bool McuBoard::saveFlash(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint8_t> flash = loader->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    // Returns false when the file could not be opened or the write failed.
    return bool(out);
}
