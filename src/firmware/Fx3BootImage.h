// The FX3 boot image: "CY", a control byte, the type byte 0xB0, then sections (length in 32-bit
// words, target address, data words) up to a section of length 0 whose address is the entry
// point and which is followed by the checksum of all data words. Little-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Checks a boot image file and reads it into `buffer` (at least kFx3MaxImageSize bytes). The
// EEPROM size chosen by the control byte goes to `eepromSize` when given; the file size always goes
// to `fileSize`. 0, or -1 (size unknown), -2 (too large), -3 (cannot open), -4 (no "CY"),
// -5 (no executable code), -6 (not a normal image with checksum); messages go to stderr.
int read_firmware_image(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize);
