#include "firmware/Fx3BootImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "firmware/LittleEndian.h"
#include "foundation/KvInputFile.h"

namespace {

constexpr int kI2cEepromSize[8] = {1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
constexpr uint8_t kImageTypeWithChecksum = 0xB0;

}  // namespace

bool ReadFx3Layout(const uint8_t* image, size_t size, Fx3ImageLayout& layout)
{
    layout = Fx3ImageLayout();
    size_t offset = 4;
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
        const uint64_t bytes = static_cast<uint64_t>(words) * 4;
        if (bytes > size - offset)
            return false;
        for (uint64_t i = 0; i < bytes; i += 4)
            layout.dataChecksum += ReadLittleEndian32(image + offset + i);
        layout.sections.push_back({offset, words, address});
        offset += static_cast<size_t>(bytes);
    }
    return false;
}

int read_firmware_image(const char* path, uint8_t* buffer, int* eepromSize, int* fileSize)
{
    struct stat status {};
    if (::stat(path, &status) != 0) {
        std::fprintf(stderr, "Error: Failed to stat file %s\n", path);
        return -1;
    }
    *fileSize = status.st_size > INT_MAX ? INT_MAX : static_cast<int>(status.st_size);
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > kFx3MaxImageSize) {
        std::fprintf(stderr, "Error: File size exceeds maximum firmware image size\n");
        return -2;
    }
    KvInputFile file;
    if (!file.Open(path)) {
        std::fprintf(stderr, "Error: File not found\n");
        return -3;
    }
    // Read once, never more than the buffer holds: the file may have changed since its size was
    // taken, and a pipe cannot be read twice.
    const size_t read = file.Read(buffer, kFx3MaxImageSize);
    const uint8_t* head = buffer;
    const size_t headLength = std::min<size_t>(read, 4);
    if (headLength < 2 || head[0] != 'C' || head[1] != 'Y') {
        std::fprintf(stderr, "Error: Image does not have 'CY' at start.\n");
        return -4;
    }
    if (headLength < 3 || (head[2] & 0x01) != 0) {
        std::fprintf(stderr, "Error: Image does not contain executable code\n");
        return -5;
    }
    if (eepromSize != nullptr)
        *eepromSize = kI2cEepromSize[(head[2] >> 1) & 0x07];
    if (headLength < 4 || head[3] != kImageTypeWithChecksum) {
        std::fprintf(stderr, "Error: Not a normal FW binary with checksum\n");
        return -6;
    }
    *fileSize = static_cast<int>(read);
    return 0;
}
