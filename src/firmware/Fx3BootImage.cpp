/*
 * Judges FX3 boot images and cuts them up for download. Fx3ReadImage (from a file) and
 * Fx3TakeImage (from memory) both fill the caller's buffer and end in JudgeHead, which checks the
 * 4-byte head and takes the EEPROM size from the control byte. read_firmware_image wraps
 * Fx3ReadImage and prints its messages. ReadFx3Layout walks the sections and sums their data
 * words, and Fx3ImageStarts compares that sum with the stored checksum. Fx3EepromBlocks and
 * Fx3ImageFitsEeprom split the padded image into per-device blocks and check that the device
 * select stays below eight.
 */
#include "firmware/Fx3BootImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "firmware/LittleEndian.h"
#include "base/KvInputFile.h"

namespace {

// Indexed by bits 1-3 of the control byte. For example, control byte 0x0E gives (0x0E >> 1) & 7 =
// 7, which is 131072 bytes.
constexpr int kI2cEepromSize[8] = {1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
constexpr uint8_t kImageTypeWithChecksum = 0xB0;
// The device select is a 3-bit field: eight EEPROM devices at most.
constexpr int kEepromSelects = 8;

// The head of `read` bytes at `buffer`: the codes and texts of read_firmware_image.
int JudgeHead(const uint8_t* buffer, size_t read, int* eepromSize, int* fileSize, std::string& problem)
{
    const uint8_t* head = buffer;
    // The head is capped at 4 bytes, so a short read fails at the first check it cannot meet. For
    // example, the 3 bytes "CY" 0x00 get past the first two checks and return -6.
    const size_t headLength = std::min<size_t>(read, 4);
    if (headLength < 2 || head[0] != 'C' || head[1] != 'Y') {
        problem = "Image does not have 'CY' at start.";
        return -4;
    }
    if (headLength < 3 || (head[2] & 0x01) != 0) {
        problem = "Image does not contain executable code";
        return -5;
    }
    // The EEPROM size is set before the type byte is checked, so a -6 result still reports it.
    if (eepromSize != nullptr)
        *eepromSize = kI2cEepromSize[(head[2] >> 1) & 0x07];
    if (headLength < 4 || head[3] != kImageTypeWithChecksum) {
        problem = "Not a normal FW binary with checksum";
        return -6;
    }
    *fileSize = static_cast<int>(read);
    // On success fileSize becomes the number of bytes actually judged, replacing any size taken
    // earlier.
    return 0;
}

}  // namespace

bool ReadFx3Layout(const uint8_t* image, size_t size, Fx3ImageLayout& layout)
{
    layout = Fx3ImageLayout();
    size_t offset = 4;
    // Each section head is 8 bytes: a word count, then an address. Example: a 28-byte image
    // holding the head, one section of 1 word and a terminator yields one section at offset 12,
    // and the checksum word at offset 24.
    while (offset < size) {
        if (size - offset < 8)
            return false;
        const uint32_t words = ReadLittleEndian32(image + offset);
        const uint32_t address = ReadLittleEndian32(image + offset + 4);
        offset += 8;
        if (words == 0) {
            if (size - offset < 4)
                return false;
            layout.entry = address;
            layout.storedChecksum = ReadLittleEndian32(image + offset);
            return true;
        }
        // The multiplication is done in 64 bits, so a word count near 2^32 cannot wrap. The byte
        // count is checked against the remaining bytes before any word is read.
        const uint64_t bytes = static_cast<uint64_t>(words) * 4;
        if (bytes > size - offset)
            return false;
        for (uint64_t i = 0; i < bytes; i += 4)
            layout.dataChecksum += ReadLittleEndian32(image + offset + i);
        layout.sections.push_back({offset, words, address});
        offset += static_cast<size_t>(bytes);
    }
    // The bytes ran out without a terminating section.
    return false;
}

int Fx3ReadImage(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize, std::string& problem)
{
    problem.clear();
    struct stat status {};
    if (::stat(path, &status) != 0) {
        problem = std::string("Failed to stat file ") + path;
        return -1;
    }
    *fileSize = status.st_size > INT_MAX ? INT_MAX : static_cast<int>(status.st_size);
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > kFx3MaxImageSize) {
        problem = "File size exceeds maximum firmware image size";
        return -2;
    }
    KvInputFile file;
    if (!file.Open(path)) {
        problem = "File not found";
        return -3;
    }
    // Read once, never more than the buffer holds: the file may have changed since its size was
    // taken, and a pipe cannot be read twice.
    const size_t read = file.Read(buffer, kFx3MaxImageSize);
    return JudgeHead(buffer, read, eepromSize, fileSize, problem);
}

int Fx3TakeImage(const uint8_t* image, size_t size, uint8_t* buffer, int* eepromSize, int* fileSize,
                 std::string& problem)
{
    problem.clear();
    *fileSize = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // The size is tested before the copy, so the buffer, which holds kFx3MaxImageSize bytes, is
    // never overrun.
    if (size > kFx3MaxImageSize) {
        problem = "File size exceeds maximum firmware image size";
        return -2;
    }
    std::copy(image, image + size, buffer);
    return JudgeHead(buffer, size, eepromSize, fileSize, problem);
}

int read_firmware_image(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize)
{
    std::string problem;
    const int result = Fx3ReadImage(path, buffer, eepromSize, fileSize, problem);
    if (result == -1)
        std::fprintf(stderr, "Error: Failed to stat file %s\n", path);
    else if (result != 0)
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
    return result;
}

bool Fx3ImageStarts(const uint8_t* image, size_t size, std::string& problem)
{
    Fx3ImageLayout layout;
    // An incomplete layout and a checksum mismatch both give the same message.
    if (!ReadFx3Layout(image, size, layout) || layout.storedChecksum != layout.dataChecksum) {
        problem = "Checksum error in firmware binary";
        return false;
    }
    return true;
}

std::vector<Fx3EepromBlock> Fx3EepromBlocks(size_t extended, size_t eepromSize)
{
    std::vector<Fx3EepromBlock> blocks;
    // Example: with extended 5120 and eepromSize 2048, the blocks are {0, 0, 2048}, {1, 2048,
    // 2048} and {2, 4096, 1024}. An extended size of 0 gives no blocks.
    for (size_t offset = 0; offset < extended; offset += eepromSize)
        blocks.push_back({static_cast<int>(blocks.size()), offset, std::min(eepromSize, extended - offset)});
    return blocks;
}

bool Fx3ImageFitsEeprom(size_t fileSize, int eepromSize, std::string& problem)
{
    // Written past the eighth device, the image would go to selects no EEPROM answers to, or wrap
    // onto its own head where the select is masked.
    const size_t extended = (fileSize + kFx3EepromAlign - 1) / kFx3EepromAlign * kFx3EepromAlign;
    int highest = 0;
    for (const Fx3EepromBlock& block : Fx3EepromBlocks(extended, static_cast<size_t>(eepromSize)))
        highest = std::max(highest, block.deviceSelect + (block.length > kFx3EepromBank ? kFx3UpperBankSelect : 0));
    if (highest < kEepromSelects)
        return true;
    problem = "Image of " + std::to_string(fileSize) + " bytes needs more than " + std::to_string(kEepromSelects) +
              " EEPROM devices of " + std::to_string(eepromSize) + " bytes";
    return false;
}
