// The FX3 download routines: RAM download and start through the boot loader, and the I2C EEPROM
// and SPI flash downloads through the flash programmer, which they load first when the bridge does
// not run it. They print "Info: " lines to stdout and "Error: " lines to stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/CyUsbLibrary.h"

using Fx3Progress = std::function<void(int)>;

// Vendor requests of the FX3 boot loader and flash programmer.
namespace Fx3Request {
constexpr uint8_t kOut = 0x40;
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kRam = 0xA0;
constexpr uint8_t kIdentity = 0xB0;
constexpr uint8_t kReboot = 0xB1;
constexpr uint8_t kEepromWrite = 0xBA;
constexpr uint8_t kEepromRead = 0xBB;
constexpr uint8_t kSpiWrite = 0xC2;
constexpr uint8_t kSpiEraseStatus = 0xC4;
constexpr uint32_t kTimeoutMs = 5000;
constexpr uint32_t kRebootTimeoutMs = 1000;
constexpr uint16_t kMaxChunk = 2048;
}  // namespace Fx3Request

// A boot image read once, from a file or from memory, and what reading it found: every download
// of it judges and writes these same bytes, however many bridges it goes to.
struct Fx3Image {
    std::string name;        // the file's path, or what stands for it in messages
    int readResult = -3;     // read_firmware_image's code
    std::string problem;     // its message, without "Error: "
    std::vector<uint8_t> buffer;  // kFx3MaxImageSize bytes, the image first; empty when it could not be had
    int eepromSize = 0;
    int fileSize = 0;

    // Reads the file once, printing nothing (the downloads print what they find).
    static Fx3Image FromFile(const std::string& path);
    // Takes the bytes given; `name` stands for them in messages.
    static Fx3Image FromBytes(const std::vector<uint8_t>& bytes, const std::string& name);
};

// Loads the image into the bridge's RAM and jumps to its entry point. 0, or -1 (no buffer), -2
// (image not read), -3 (short RAM write), -4 (checksum differs, or no complete terminating section).
int fx3_usbboot_download(CyUsbHandle handle, const Fx3Image& image, const Fx3Progress& progress);
// The same from a file (the flash programmer's image), read once.
int fx3_usbboot_download(CyUsbHandle handle, const char* path, const Fx3Progress& progress);
// Makes `handle` lead to the flash programmer, loading it when needed; after a load the library
// was reopened and `handle` is the programmer that came up at the same USB port. 0, -1 (no programmer image or its download
// failed), -2 (programmer not found after 5 tries).
int get_fx3_prog_handle(CyUsbHandle& handle);
// Writes the image into the I2C EEPROM through the programmer. 0, -1 (no programmer), -2 (image not
// valid: judged as the RAM download judges it, or needing more than the eight devices a 3-bit
// select reaches, before the programmer is loaded), -3 (read-back failed), -4 (short EEPROM
// write). `handle` ends as the programmer's.
int fx3_i2cboot_download(CyUsbHandle& handle, const Fx3Image& image, const Fx3Progress& progress);
// Writes the image into the SPI flash through the programmer. 0, -1 (no programmer, or short SPI
// write), -2 (no buffer), -3 (image not valid, judged before the programmer is loaded), -4 (erase
// failed). `handle` ends as the programmer's.
int fx3_spiboot_download(CyUsbHandle& handle, const Fx3Image& image, const Fx3Progress& progress);
// Reads `length` bytes of EEPROM device `deviceSelect` and compares them. 0, -1 (short read), -2
// (data differ).
int fx3_i2c_read_verify(CyUsbHandle handle, const uint8_t* expected, int deviceSelect, int length);
