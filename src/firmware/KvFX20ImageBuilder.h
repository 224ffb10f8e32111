// The FX20 combined image: a 64-byte head, an FPGA bitstream section and an FX20 firmware section
// (each a 32-byte head, the data and 0xFF padding to a multiple of 4096 bytes), and a checksum of
// the whole file. The builder loads the parts (FX20 firmware also from Intel HEX), checks them,
// writes and reads combined images and writes the parts back out. It logs nothing itself: its
// messages go to the validation callback only; the build report goes to stdout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/KvFX20BuildResult.h"

class KvFX20ImageBuilder {
public:
    static constexpr uint32_t kMagic = 0x46583230;
    static constexpr uint32_t kHeadSize = 64;
    static constexpr uint32_t kSectionHeadSize = 32;
    static constexpr uint32_t kMaxFpgaSize = 0x1000000;
    static constexpr uint32_t kMaxFx20Size = 0x80000;
    static constexpr uint16_t kFpgaTransferSize = 2048;
    static constexpr uint16_t kFx20TransferSize = 512;
    static constexpr uint32_t kFx20StartAddress = 0x8000;
    static constexpr uint32_t kTrailerSize = 4;
    static constexpr uint32_t kAlignment = 4096;
    // The most Intel HEX text FX20 firmware is read from: every record of the largest firmware
    // with room to spare.
    static constexpr uint64_t kLargestHexText = 8u << 20;

    // The largest combined image: the head, both sections at their parts' limits with their
    // padding, and the trailer.
    static constexpr uint64_t LargestCombinedImage()
    {
        return kHeadSize + PaddedSection(kMaxFpgaSize) + PaddedSection(kMaxFx20Size) + kTrailerSize;
    }

    KvFX20ImageBuilder() = default;

    void setDeviceFamily(const std::string& family) { deviceFamily = family; }
    void setValidationCallback(std::function<void(const std::string&, bool)> callback);
    void log(const std::string& message, bool isError) const;

    KvFX20BuildResult loadFpgaBitstream(const std::string& path);
    // Intel HEX when the name ends in ".hex", ".ihx" or ".ihex", plain bytes otherwise.
    KvFX20BuildResult loadFx20Firmware(const std::string& path);
    KvFX20BuildResult loadFx20Firmware(const std::string& path, bool asIntelHex);
    KvFX20BuildResult loadCombinedImage(const std::string& path);
    // The same loads from bytes already in memory, under the same bounds and with the same
    // messages: a combined image, and FX20 firmware as Intel HEX text or as plain bytes.
    KvFX20BuildResult loadCombinedImageData(const std::vector<uint8_t>& image);
    KvFX20BuildResult loadFx20FirmwareData(const std::vector<uint8_t>& content, bool asIntelHex);
    KvFX20BuildResult buildCombinedImage(const std::string& path);
    KvFX20BuildResult extractFpgaBitstream(const std::string& path);
    KvFX20BuildResult extractFx20Firmware(const std::string& path);

    // 0 read, 1 cannot open, 2 read failed, 3 larger than the largest part (kMaxFpgaSize), unread.
    int loadBinaryFile(const std::string& path, std::vector<uint8_t>& out) const;
    KvFX20BuildResult parseIntelHex(const std::string& path, std::vector<uint8_t>& out) const;
    KvFX20BuildResult parseIntelHexText(const std::vector<uint8_t>& content, std::vector<uint8_t>& out) const;

    bool validateFpgaBitstream() const;
    bool validateFx20Firmware() const;
    bool validateAll() const;
    uint32_t calculatePaddingSize(uint32_t length) const;
    void printBuildInfo() const;

    static bool isHexFile(const std::string& path);
    static bool isBinFile(const std::string& path);
    static std::string buildResultToString(KvFX20BuildResult result);

    std::string fpgaPath;
    std::string fx20Path;
    std::string outputPath;
    std::string deviceFamily = "FX3G2";
    uint32_t fpgaSize = 0;
    uint32_t fx20Size = 0;
    uint32_t totalSize = 0;
    uint32_t fpgaCrc = 0;
    uint32_t fx20Crc = 0;
    bool hasFpga = false;
    bool hasFx20 = false;
    std::vector<uint8_t> fpgaData;
    std::vector<uint8_t> fx20Data;
    std::function<void(const std::string&, bool)> validationCallback;

private:
    // A section of `length` data bytes with its head and padding.
    static constexpr uint64_t PaddedSection(uint32_t length)
    {
        return (static_cast<uint64_t>(kSectionHeadSize) + length + kAlignment - 1) / kAlignment * kAlignment;
    }
    // loadBinaryFile that takes the size first and refuses (3, nothing read) a file larger than
    // `limit`; `length` is the size found.
    int loadBinaryFile(const std::string& path, std::vector<uint8_t>& out, uint64_t limit, uint64_t& length) const;
    // Copies one section of a loaded image; false (logged) when it lies beyond the image or
    // exceeds its part's limit, or when its data checksum differs (`crcMismatch` then set).
    bool readSection(const std::vector<uint8_t>& image, uint32_t offset, bool fpga, bool& crcMismatch);
    // Creates or empties the file and writes all bytes; a file that takes less (a full disk, a FIFO
    // whose reader went) is a failure, as is one that cannot be opened.
    KvFX20BuildResult writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const;
    static std::string extension(const std::string& path);
    // Checks and keeps a combined image or FX20 firmware, however it was read.
    KvFX20BuildResult takeCombinedImage(const std::vector<uint8_t>& image);
    KvFX20BuildResult takeFx20Firmware(std::vector<uint8_t>& data);
    // Logs the FX20 firmware's size against its limit; Fx20FileTooLarge.
    KvFX20BuildResult fx20TooLarge(uint64_t length) const;
};
