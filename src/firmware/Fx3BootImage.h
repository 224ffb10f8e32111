// The FX3 boot image: "CY", a control byte, the type byte 0xB0, then sections (length in 32-bit
// words, target address, data words) up to a section of length 0 whose address is the entry
// point and which is followed by the checksum of all data words. Little-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest image the bridge takes, and the size of every download's work buffer.
constexpr size_t kFx3MaxImageSize = 524288;

// One section with data, as found in an image.
struct Fx3Section {
    size_t offset = 0;    // of its first data byte in the image
    uint32_t words = 0;   // data length in 32-bit words
    uint32_t address = 0; // in the bridge
};

// The sections of an image and its terminating section.
struct Fx3ImageLayout {
    std::vector<Fx3Section> sections;
    uint32_t entry = 0;
    uint32_t storedChecksum = 0;
    uint32_t dataChecksum = 0;  // wrapping sum of every data word
};

// Walks the sections of the `size` bytes of `image` from offset 4. False when a section head or
// its data run past the image, or when the image ends before a terminating section and its
// checksum word.
bool ReadFx3Layout(const uint8_t* image, size_t size, Fx3ImageLayout& layout);

// What every download judges of a boot image before it sends anything, without printing: the
// codes of read_firmware_image, and the text of its message (without "Error: ") in `problem`.
int Fx3ReadImage(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize, std::string& problem);
// The same judgement of an image already in memory (`size` bytes at `image`), copied into `buffer`
// (at least kFx3MaxImageSize bytes) when it is taken; -2 for more bytes than the bridge takes.
int Fx3TakeImage(const uint8_t* image, size_t size, uint8_t* buffer, int* eepromSize, int* fileSize,
                 std::string& problem);
// True when the RAM download would start the image: complete sections, a terminating section and
// a checksum that matches the data words; false with the download's message text in `problem`.
bool Fx3ImageStarts(const uint8_t* image, size_t size, std::string& problem);
// One EEPROM device's share of an image padded to 64 bytes: written under `deviceSelect` (and a
// share above 64 KiB of a 128 KiB device under `deviceSelect` + 4) from byte address 0.
struct Fx3EepromBlock {
    int deviceSelect;
    size_t offset;
    size_t length;
};
constexpr size_t kFx3EepromAlign = 64;
constexpr size_t kFx3EepromBank = 65536;
constexpr int kFx3UpperBankSelect = 4;
// The image padded to 64 bytes (`extended` bytes) cut into blocks of one device each.
std::vector<Fx3EepromBlock> Fx3EepromBlocks(size_t extended, size_t eepromSize);
// True when an image of `fileSize` bytes, padded to 64 bytes, fits the eight EEPROM devices of
// `eepromSize` bytes a 3-bit device select reaches; false with the reason in `problem`.
bool Fx3ImageFitsEeprom(size_t fileSize, int eepromSize, std::string& problem);

// Checks a boot image file and reads it into `buffer` (at least kFx3MaxImageSize bytes). The
// EEPROM size chosen by the control byte goes to `eepromSize` when given; the file size always goes
// to `fileSize`. 0, or -1 (size unknown), -2 (too large), -3 (cannot open), -4 (no "CY"),
// -5 (no executable code), -6 (not a normal image with checksum); messages go to stderr.
int read_firmware_image(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize);
