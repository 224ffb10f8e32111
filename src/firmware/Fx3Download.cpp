/*
 * Drives an FX3 bridge with cyusb vendor control transfers in three ways: download a boot image to
 * RAM and start it, or write an image to I2C EEPROM or SPI flash through a flash-programmer image
 * loaded into RAM first. An Fx3Image carries the zero-filled work buffer and the judgement made
 * when it was built. The download functions copy that buffer and read the judgement, printing the
 * same messages read_firmware_image would. The EEPROM and SPI paths judge the image before calling
 * get_fx3_prog_handle, which may replace the caller's handle with that of the reopened programmer.
 * Progress goes to the optional callback and reaches 100 only at the end.
 */
#include "firmware/Fx3Download.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "firmware/FirmwareProgress.h"
#include "firmware/Fx3BootImage.h"
#include "foundation/KvSleep.h"

namespace {

constexpr uint16_t kCypressVendor = 0x04B4;
constexpr uint32_t kOneSecondUs = 1000000;
constexpr int kProgrammerTries = 5;
constexpr int kSpiStatusPolls = 10;
constexpr size_t kSpiSector = 65536;
constexpr size_t kSpiPage = 256;
// The zero-filled work buffer of a download; empty when it cannot be had.
std::vector<uint8_t> WorkBuffer()
{
    // bad_alloc is caught, so an allocation failure becomes an empty buffer. The downloads then
    // report it as a failure to allocate.
    try {
        return std::vector<uint8_t>(kFx3MaxImageSize, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// What read_firmware_image prints for a refused image, and whether the image was taken.
bool ImageRead(const Fx3Image& image)
{
    if (image.readResult == -1)
        std::fprintf(stderr, "Error: Failed to stat file %s\n", image.name.c_str());
    else if (image.readResult != 0)
        std::fprintf(stderr, "Error: %s\n", image.problem.c_str());
    return image.readResult == 0;
}

bool Transfer(CyUsbHandle handle, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
              uint16_t length, uint32_t timeoutMs = Fx3Request::kTimeoutMs)
{
    // A transfer counts as done only when the returned byte count equals length. For zero-length
    // requests, that means a return of exactly 0.
    return cyusb_control_transfer(handle, type, request, value, index, data, length, timeoutMs) == length;
}

// Sends `length` bytes to the bridge's RAM from `address` on.
bool WriteRam(CyUsbHandle handle, uint32_t address, uint8_t* data, size_t length)
{
    // For each chunk, the target address is split: the low 16 bits go in wValue and the high 16
    // bits in wIndex. For example, address 0x40003000 sends wValue 0x3000 and wIndex 0x4000.
    for (size_t done = 0; done < length;) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(length - done, Fx3Request::kMaxChunk));
        const uint32_t at = address + static_cast<uint32_t>(done);
        if (!Transfer(handle, Fx3Request::kOut, Fx3Request::kRam, static_cast<uint16_t>(at & 0xFFFF),
                      static_cast<uint16_t>(at >> 16), data + done, chunk))
            return false;
        done += chunk;
    }
    return true;
}

bool IsProgrammer(CyUsbHandle handle)
{
    uint8_t identity[8] = {};
    if (!Transfer(handle, Fx3Request::kIn, Fx3Request::kIdentity, 0, 0, identity, sizeof(identity)))
        return false;
    // The first 7 of the 8 identity bytes are compared, ignoring case.
    return strncasecmp(reinterpret_cast<const char*>(identity), "FX3PROG", 7) == 0;
}

std::string ProgrammerImagePath()
{
    const char* root = std::getenv("CYUSB_ROOT");
    // When CYUSB_ROOT is unset, the path is relative and resolves against the working directory.
    if (root == nullptr)
        return "fx3_images/cyfxflashprog.img";
    return std::string(root) + "/fx3_images/cyfxflashprog.img";
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Finds the programmer after it was loaded: the first Cypress device of each reopened list at the
// port it was loaded at (any port when that is not known) is asked; another bridge that happens to
// run a programmer must not receive this one's image.
int FindProgrammer(CyUsbHandle& handle, const std::string& port)
{
    // Waits a second before each of the five listings. In each listing, only the first Cypress
    // device at the wanted port is asked. If it is not the programmer, the list is closed and the
    // next try starts. On success the list stays open, since the returned handle belongs to it.
    for (int attempt = 0; attempt < kProgrammerTries; ++attempt) {
        KvSleepMicroseconds(kOneSecondUs);
        const int count = cyusb_open();
        // An empty or failed listing goes straight to the next try without cyusb_close.
        if (count <= 0)
            continue;
        for (int i = 0; i < count; ++i) {
            const CyUsbHandle candidate = cyusb_gethandle(i);
            if (!candidate || cyusb_getvendor(candidate) != kCypressVendor)
                continue;
            if (!port.empty() && CyUsbInstance().GetPortText(candidate) != port)
                continue;
            if (IsProgrammer(candidate)) {
                std::printf("Info: Found FX3 flash programmer\n");
                std::printf("Info: Got handle to FX3 flash programmer\n");
                handle = candidate;
                return 0;
            }
            std::printf("Info: Current device is not the FX3 flash programmer\n");
            break;
        }
        cyusb_close();
    }
    std::fprintf(stderr, "Error: Failed to get handle to flash programmer\n");
    return -2;
}

int WriteEepromPart(CyUsbHandle handle, uint8_t* data, int deviceSelect, size_t length)
{
    for (size_t done = 0; done < length;) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(length - done, Fx3Request::kMaxChunk));
        // wValue carries the device select and wIndex the byte offset, a 16-bit field. That is why
        // callers split a part at 64 KiB. After writing, the whole part is read back and compared:
        // a failed write returns -4 and a failed comparison -3.
        if (!Transfer(handle, Fx3Request::kOut, Fx3Request::kEepromWrite, static_cast<uint16_t>(deviceSelect),
                      static_cast<uint16_t>(done), data + done, chunk)) {
            std::fprintf(stderr, "Error: I2C write failed\n");
            std::fprintf(stderr, "Error: Write to I2C EEPROM failed\n");
            return -4;
        }
        done += chunk;
    }
    if (fx3_i2c_read_verify(handle, data, deviceSelect, static_cast<int>(length)) != 0) {
        std::fprintf(stderr, "Error: Read-verify from I2C EEPROM failed\n");
        return -3;
    }
    return 0;
}

// What the RAM download would accept: complete sections, a terminating section and a checksum
// that matches the data words.
bool IsBootableImage(const uint8_t* image, int fileSize)
{
    std::string problem;
    if (!Fx3ImageStarts(image, static_cast<size_t>(fileSize), problem)) {
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
        return false;
    }
    return true;
}

// Value 1 asks for the sector in wIndex to be erased. Reads with value 0 then return the status,
// up to ten times. Each read is followed by a one-second sleep, so even an immediate status of 0
// costs a second.
int EraseSpiSector(CyUsbHandle handle, size_t sector)
{
    if (!Transfer(handle, Fx3Request::kOut, Fx3Request::kSpiEraseStatus, 1, static_cast<uint16_t>(sector),
                  nullptr, 0)) {
        std::fprintf(stderr, "Error: SPI sector erase failed\n");
        return -1;
    }
    for (int poll = 0; poll < kSpiStatusPolls; ++poll) {
        uint8_t status = 0xFF;
        if (!Transfer(handle, Fx3Request::kIn, Fx3Request::kSpiEraseStatus, 0, 0, &status, 1)) {
            std::fprintf(stderr, "Error: SPI status read failed\n");
            return -1;
        }
        KvSleepMicroseconds(kOneSecondUs);
        if (status == 0)
            return 0;
    }
    std::fprintf(stderr, "Error: Timed out on SPI status read\n");
    return -1;
}

}  // namespace

Fx3Image Fx3Image::FromFile(const std::string& path)
{
    Fx3Image image;
    image.name = path;
    image.buffer = WorkBuffer();
    // readResult is filled only when the buffer was obtained. For an empty buffer, the downloads
    // stop at the allocation check.
    if (!image.buffer.empty())
        image.readResult =
            Fx3ReadImage(path.c_str(), image.buffer.data(), &image.eepromSize, &image.fileSize, image.problem);
    return image;
}

Fx3Image Fx3Image::FromBytes(const std::vector<uint8_t>& bytes, const std::string& name)
{
    Fx3Image image;
    image.name = name;
    image.buffer = WorkBuffer();
    if (!image.buffer.empty())
        image.readResult = Fx3TakeImage(bytes.data(), bytes.size(), image.buffer.data(), &image.eepromSize,
                                        &image.fileSize, image.problem);
    return image;
}

int fx3_usbboot_download(CyUsbHandle handle, const char* path, const Fx3Progress& progress)
{
    return fx3_usbboot_download(handle, Fx3Image::FromFile(path), progress);
}

// Failures return in this order: -1 for no buffer, -2 for a refused image, -4 for an incomplete
// layout, -3 for a failed RAM write. The checksum is compared only after every section has been
// sent, so a mismatched image is written to RAM but not started.
int fx3_usbboot_download(CyUsbHandle handle, const Fx3Image& image, const Fx3Progress& progress)
{
    if (image.buffer.empty()) {
        std::fprintf(stderr, "Error: Failed to allocate buffer to store firmware binary\n");
        return -1;
    }
    std::vector<uint8_t> buffer = image.buffer;
    const int fileSize = image.fileSize;
    if (!ImageRead(image)) {
        std::fprintf(stderr, "Error: Failed to read firmware file %s\n", image.name.c_str());
        return -2;
    }
    Fx3ImageLayout layout;
    if (!ReadFx3Layout(buffer.data(), static_cast<size_t>(fileSize), layout)) {
        std::fprintf(stderr, "Error: Checksum error in firmware binary\n");
        return -4;
    }
    uint64_t sent = 0;
    for (const Fx3Section& section : layout.sections) {
        const size_t bytes = static_cast<size_t>(section.words) * 4;
        if (!WriteRam(handle, section.address, buffer.data() + section.offset, bytes)) {
            std::fprintf(stderr, "Error: Vendor write to FX3 RAM failed\n");
            std::fprintf(stderr, "Error: Failed to download data to FX3 RAM\n");
            return -3;
        }
        // Each section counts its 8-byte head, and the divisor is the file size minus the 4-byte
        // image head. Example: the 28-byte image with one 1-word section gives 12 * 99 / 24 = 49.
        sent += bytes + 8;
        const int percent = static_cast<int>(static_cast<double>(sent) * 99.0 / (fileSize - 4));
        if (percent <= 98)
            ReportProgress(progress, percent);
    }
    if (layout.storedChecksum != layout.dataChecksum) {
        std::fprintf(stderr, "Error: Checksum error in firmware binary\n");
        return -4;
    }
    // A zero-length write to the entry address starts the image. A non-zero return is printed but
    // not treated as a failure, and 100 is reported either way.
    const int jump = cyusb_control_transfer(handle, Fx3Request::kOut, Fx3Request::kRam,
                                            static_cast<uint16_t>(layout.entry & 0xFFFF),
                                            static_cast<uint16_t>(layout.entry >> 16), nullptr, 0,
                                            Fx3Request::kTimeoutMs);
    if (jump != 0)
        std::printf("Info: Ignored error in control transfer: %d\n", jump);
    ReportProgress(progress, 100);
    return 0;
}

int get_fx3_prog_handle(CyUsbHandle& handle)
{
    // A handle already running the programmer is kept as it is.
    if (IsProgrammer(handle)) {
        std::printf("Info: Found FX3 flash programmer\n");
        return 0;
    }
    std::printf("Info: Current device is not the FX3 flash programmer\n");
    std::printf("Info: Trying to download flash programmer to RAM\n");
    const std::string imagePath = ProgrammerImagePath();
    if (!Exists(imagePath)) {
        std::fprintf(stderr, "Error: Failed to find cyfxflashprog.img file\n");
        return -1;
    }
    if (fx3_usbboot_download(handle, imagePath.c_str(), Fx3Progress()) != 0) {
        std::fprintf(stderr, "Error: Failed to download flash prog utility\n");
        return -1;
    }
    // The port text is taken before cyusb_close and the handle is cleared. If the programmer is
    // not found again, the caller is left with an empty handle.
    const std::string port = CyUsbInstance().GetPortText(handle);
    cyusb_close();
    handle = CyUsbHandle();
    return FindProgrammer(handle, port);
}

int fx3_i2c_read_verify(CyUsbHandle handle, const uint8_t* expected, int deviceSelect, int length)
{
    // A length of zero or less verifies nothing and returns success.
    if (length <= 0)
        return 0;
    uint8_t chunkData[Fx3Request::kMaxChunk];
    for (int done = 0; done < length;) {
        const auto chunk = static_cast<uint16_t>(std::min<int>(length - done, Fx3Request::kMaxChunk));
        if (!Transfer(handle, Fx3Request::kIn, Fx3Request::kEepromRead, static_cast<uint16_t>(deviceSelect),
                      static_cast<uint16_t>(done), chunkData, chunk)) {
            std::fprintf(stderr, "Error: I2C read failed\n");
            return -1;
        }
        if (!std::equal(chunkData, chunkData + chunk, expected + done)) {
            std::fprintf(stderr, "Error: Failed to read expected data from I2C EEPROM\n");
            return -2;
        }
        done += chunk;
    }
    return 0;
}

int fx3_i2cboot_download(CyUsbHandle& handle, const Fx3Image& image, const Fx3Progress& progress)
{
    // The image is judged before the programmer is loaded: a refused image leaves the bridge as it
    // was and its EEPROM untouched.
    const char* path = image.name.c_str();
    // The buffer is copied because the image is const and the buffer is only read from here on.
    // Any refusal before get_fx3_prog_handle returns -2 and leaves the handle untouched.
    std::vector<uint8_t> buffer = image.buffer;
    const int eepromSize = image.eepromSize;
    const int fileSize = image.fileSize;
    if (buffer.empty() || !ImageRead(image) || !IsBootableImage(buffer.data(), fileSize)) {
        std::fprintf(stderr, "Error: File %s does not contain valid FX3 firmware image\n", path);
        return -2;
    }
    std::string problem;
    if (!Fx3ImageFitsEeprom(static_cast<size_t>(fileSize), eepromSize, problem)) {
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
        std::fprintf(stderr, "Error: File %s does not contain valid FX3 firmware image\n", path);
        return -2;
    }
    // Padding past fileSize is the work buffer's zeros. kFx3MaxImageSize is a multiple of 64, so
    // the padded length never exceeds the buffer.
    const size_t extended = (static_cast<size_t>(fileSize) + kFx3EepromAlign - 1) / kFx3EepromAlign * kFx3EepromAlign;
    const std::vector<Fx3EepromBlock> blocks = Fx3EepromBlocks(extended, static_cast<size_t>(eepromSize));
    if (get_fx3_prog_handle(handle) != 0) {
        std::fprintf(stderr, "Error: FX3 flash programmer not found\n");
        return -1;
    }
    std::printf("Info: Writing firmware image to I2C EEPROM\n");
    ReportProgress(progress, 0);

    for (const Fx3EepromBlock& block : blocks) {
        uint8_t* data = buffer.data() + block.offset;
        // At most 64 KiB of a block is written under its device select. The rest of a 128 KiB
        // device's block goes under the select plus kFx3UpperBankSelect.
        const size_t first = std::min(block.length, kFx3EepromBank);
        int result = WriteEepromPart(handle, data, block.deviceSelect, first);
        if (result == 0 && block.length > first)
            result = WriteEepromPart(handle, data + first, block.deviceSelect + kFx3UpperBankSelect,
                                     block.length - first);
        if (result != 0)
            return result;
        // Example: a 200000-byte image on 131072-byte devices leaves 68928 bytes after block 0,
        // giving (200000 - 68928) * 99 / 200000 = 64. After the last block the value is 99, which
        // is not reported, and 100 follows at the end.
        const size_t remaining = extended - block.offset - block.length;
        const int percent = static_cast<int>((static_cast<double>(fileSize) - static_cast<double>(remaining)) * 99.0 /
                                             fileSize);
        if (percent <= 98)
            ReportProgress(progress, percent);
    }
    std::printf("Info: I2C programming completed\n");
    ReportProgress(progress, 100);
    return 0;
}

// Uses different codes from the EEPROM path: -2 for no buffer, -3 for an invalid image, -1 when
// the programmer is not found or a write fails, -4 when an erase fails. The image is not checked
// against any flash size.
int fx3_spiboot_download(CyUsbHandle& handle, const Fx3Image& image, const Fx3Progress& progress)
{
    // As for the EEPROM: nothing is erased for an image the boot loader would refuse.
    const char* path = image.name.c_str();
    std::vector<uint8_t> buffer = image.buffer;
    if (buffer.empty()) {
        std::fprintf(stderr, "Error: Failed to allocate buffer to store firmware binary\n");
        return -2;
    }
    const int fileSize = image.fileSize;
    if (!ImageRead(image) || !IsBootableImage(buffer.data(), fileSize)) {
        std::fprintf(stderr, "Error: File %s does not contain valid FX3 firmware image\n", path);
        return -3;
    }
    if (get_fx3_prog_handle(handle) != 0) {
        std::fprintf(stderr, "Error: FX3 flash programmer not found\n");
        return -1;
    }
    // The image is padded to 256-byte pages and erased in 64 KiB sectors. For example, 70000 bytes
    // pad to 70144, which needs 2 sectors. Erasing reports 0 to 29, and writing reports 31 to 99.
    // kFx3MaxImageSize is a multiple of 256, so the padding stays inside the zero-filled buffer.
    const size_t extended = (static_cast<size_t>(fileSize) + kSpiPage - 1) / kSpiPage * kSpiPage;
    const size_t sectors = (extended + kSpiSector - 1) / kSpiSector;
    for (size_t sector = 0; sector < sectors; ++sector) {
        if (EraseSpiSector(handle, sector) != 0) {
            std::fprintf(stderr, "Error: Failed to erase SPI flash\n");
            return -4;
        }
        std::printf("Info: Erased sector %d of SPI flash\n", static_cast<int>(sector));
        ReportProgress(progress, static_cast<int>(sector * 30 / sectors));
    }
    for (size_t written = 0; written < extended;) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(extended - written, Fx3Request::kMaxChunk));
        if (!Transfer(handle, Fx3Request::kOut, Fx3Request::kSpiWrite, 0, static_cast<uint16_t>(written / kSpiPage),
                      buffer.data() + written, chunk)) {
            std::fprintf(stderr, "Error: Write to SPI flash failed\n");
            std::fprintf(stderr, "Error: SPI write failed\n");
            return -1;
        }
        written += chunk;
        const int percent = static_cast<int>(static_cast<double>(written) * 68.0 / extended) + 31;
        if (percent <= 99)
            ReportProgress(progress, percent);
    }
    std::printf("Info: SPI flash programming completed\n");
    ReportProgress(progress, 100);
    return 0;
}
