/*
 * Builds, reads and unpacks the FX20 combined image: a checksummed header, an optional FPGA
 * bitstream section and an optional FX20 firmware section, each behind a section head and padded
 * to kAlignment, then a trailing CRC of everything before it. The load methods fill each part's
 * data, size, CRC and has-flag from a file, from memory or from a combined image.
 * buildCombinedImage lays out the parts present and writes the file, and the extract methods write
 * one part back out. Messages go through log to the optional validation callback, flagged as
 * errors or not; only printBuildInfo writes to standard output.
 */
#include "firmware/KvFX20ImageBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "firmware/IntelHexReader.h"
#include "firmware/KvFX20Crc32.h"
#include "firmware/LittleEndian.h"
#include "foundation/KvBoundedFile.h"
#include "base/KvInputFile.h"
#include "base/KvOutputFile.h"

namespace {

// Tags written into section heads by buildCombinedImage; readSection finds sections through the
// header's flags and offsets, not through these.
constexpr uint32_t kFpgaTag = 0x46504741;
constexpr uint32_t kFx20Tag = 0x46573230;
// Widths of the header's family field at offset 32 and date field at offset 48.
constexpr size_t kFamilyField = 16;
constexpr size_t kDateField = 16;
// loadBinaryFile's code for a file over its limit; 1 means it was not opened and 2 a short read.
constexpr int kFileTooLarge = 3;
// The longest HEX text of the largest firmware: one data byte per record, ":01AAAA00DDCC" and CR LF,
// is 15 bytes for each of its 0x80000 bytes (7.5 MiB); the rest up to 8 MiB is room for the
// address records and blank lines. More is refused unread, so no input without end holds the
// caller.
constexpr size_t kLargestHexText = KvFX20ImageBuilder::kLargestHexText;
static_assert(15u * KvFX20ImageBuilder::kMaxFx20Size < kLargestHexText);
// The smallest combined image: a header and a trailer with no section.
constexpr size_t kMinImageSize = KvFX20ImageBuilder::kHeadSize + KvFX20ImageBuilder::kTrailerSize;

// CRC of the first length bytes; length must not exceed the vector's size.
uint32_t Crc(const std::vector<uint8_t>& bytes, size_t length)
{
    return KvFX20CalculateCRC32(bytes.data(), length);
}

std::string Hex8(uint32_t value)
{
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

// Today's local date as YYYY-MM-DD. strftime gets 12 bytes, room for the ten characters and the
// terminator, and any failure gives "0000-00-00".
std::string BuildDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[kDateField] = {};
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, 12, "%Y-%m-%d", &local) == 0)
        return "0000-00-00";
    return text;
}

struct SectionLayout {
    // Where the section head starts; an absent part keeps offset and size at 0, which the header
    // then records.
    uint32_t offset = 0;
    uint32_t size = 0;  // head and data, padding not counted
    uint32_t span = 0;  // head, data and padding
};

// Fills a 32-byte section head at offset: tag, data length, data CRC, start address, transfer
// size, a 16-bit 1, then the name in the last 12 bytes.
void WriteSectionHead(std::vector<uint8_t>& image, uint32_t offset, uint32_t tag, uint32_t length, uint32_t crc,
                      uint32_t start, uint16_t transfer, const char* name)
{
    WriteLittleEndian32(image.data() + offset, tag);
    WriteLittleEndian32(image.data() + offset + 4, length);
    WriteLittleEndian32(image.data() + offset + 8, crc);
    WriteLittleEndian32(image.data() + offset + 12, start);
    WriteLittleEndian16(image.data() + offset + 16, transfer);
    WriteLittleEndian16(image.data() + offset + 18, 1);
    // Zeroing first leaves the name's unused bytes 0; a name must be at most 12 characters to stay
    // inside the head.
    std::fill(image.begin() + offset + 20, image.begin() + offset + 32, 0);
    std::copy(name, name + std::char_traits<char>::length(name), image.begin() + offset + 20);
}

}  // namespace

void KvFX20ImageBuilder::setValidationCallback(std::function<void(const std::string&, bool)> callback)
{
    validationCallback = std::move(callback);
}

// Without a callback every message is dropped.
void KvFX20ImageBuilder::log(const std::string& message, bool isError) const
{
    if (validationCallback)
        validationCallback(message, isError);
}

// Applies the bitstream limit to any file.
int KvFX20ImageBuilder::loadBinaryFile(const std::string& path, std::vector<uint8_t>& out) const
{
    uint64_t length = 0;
    return loadBinaryFile(path, out, kMaxFpgaSize, length);
}

int KvFX20ImageBuilder::loadBinaryFile(const std::string& path, std::vector<uint8_t>& out, uint64_t limit,
                                       uint64_t& length) const
{
    // A pipe has no size to check against the limit: it is refused as a file that cannot be opened.
    KvInputFile file;
    // An open failure and a negative size are treated alike, as code 1.
    const std::int64_t end = file.Open(path) ? file.Size() : -1;
    if (end < 0) {
        log("Failed to open file: " + path, true);
        return 1;
    }
    length = static_cast<uint64_t>(end);
    // Past the limit, out is left untouched and length still holds the size for the caller's
    // message.
    if (length > limit)
        return kFileTooLarge;
    out.resize(static_cast<size_t>(length));
    // Any short read is code 2, and out keeps its resized, partly filled contents.
    if (file.Read(out.data(), out.size()) != out.size()) {
        log("Failed to read file: " + path, true);
        return 2;
    }
    return 0;
}

KvFX20BuildResult KvFX20ImageBuilder::parseIntelHex(const std::string& path, std::vector<uint8_t>& out) const
{
    std::vector<uint8_t> content;
    uint64_t length = 0;
    // Reads at most kLargestHexText bytes; on kTooLarge, length holds the size for the message.
    const KvBoundedFile::Result read = KvBoundedFile::Read(path, kLargestHexText, content, length);
    if (read == KvBoundedFile::Result::kNotOpened) {
        log("Failed to open HEX file: " + path, true);
        return Fx20FileNotFound;
    }
    if (read == KvBoundedFile::Result::kTooLarge) {
        log("FX20 HEX file too large: " + std::to_string(length) + " bytes (max: " + std::to_string(kLargestHexText) +
                ")",
            true);
        return Fx20FileTooLarge;
    }
    return parseIntelHexText(content, out);
}

KvFX20BuildResult KvFX20ImageBuilder::parseIntelHexText(const std::vector<uint8_t>& content,
                                                        std::vector<uint8_t>& out) const
{
    // Checked again because text from memory reaches this method without the bounded read.
    if (content.size() > kLargestHexText) {
        log("FX20 HEX file too large: " + std::to_string(content.size()) + " bytes (max: " +
                std::to_string(kLargestHexText) + ")",
            true);
        return Fx20FileTooLarge;
    }
    std::istringstream text(std::string(content.begin(), content.end()));
    // The reader's messages pass through to this builder's callback, and its result is returned
    // unchanged.
    IntelHexReader reader([this](const std::string& message, bool isError) { log(message, isError); });
    return reader.Read(text, out);
}

KvFX20BuildResult KvFX20ImageBuilder::loadFpgaBitstream(const std::string& path)
{
    // The path is recorded first, whether or not the load succeeds.
    fpgaPath = path;
    // The size comes first: a larger file is refused unread, however large a sparse file makes it.
    std::vector<uint8_t> data;
    uint64_t length = 0;
    const int read = loadBinaryFile(path, data, kMaxFpgaSize, length);
    if (read == kFileTooLarge) {
        log("FPGA bitstream too large: " + std::to_string(length) + " bytes (max: " + std::to_string(kMaxFpgaSize) +
                ")",
            true);
        return FpgaFileTooLarge;
    }
    if (read != 0)
        return read == 1 ? FpgaFileNotFound : FpgaFileReadError;
    // Swapped in only on success, so a failed load keeps any bitstream already held.
    fpgaData.swap(data);
    fpgaSize = static_cast<uint32_t>(fpgaData.size());
    // CRC of the whole bitstream, which buildCombinedImage writes into its section head.
    fpgaCrc = Crc(fpgaData, fpgaData.size());
    hasFpga = true;
    log("Loaded FPGA bitstream: " + std::to_string(fpgaSize) + " bytes, CRC32: 0x" + Hex8(fpgaCrc), false);
    return Success;
}

KvFX20BuildResult KvFX20ImageBuilder::loadFx20Firmware(const std::string& path)
{
    return loadFx20Firmware(path, isHexFile(path));
}

KvFX20BuildResult KvFX20ImageBuilder::loadFx20Firmware(const std::string& path, bool asIntelHex)
{
    fx20Path = path;
    std::vector<uint8_t> data;
    // asIntelHex picks the parser whatever the extension; the one-argument overload decides by
    // extension.
    if (asIntelHex) {
        const KvFX20BuildResult parsed = parseIntelHex(path, data);
        if (parsed != Success)
            return parsed;
    } else {
        // The size comes first, as for the bitstream.
        uint64_t length = 0;
        const int read = loadBinaryFile(path, data, kMaxFx20Size, length);
        if (read == kFileTooLarge)
            return fx20TooLarge(length);
        if (read != 0)
            return read == 1 ? Fx20FileNotFound : Fx20FileReadError;
    }
    return takeFx20Firmware(data);
}

KvFX20BuildResult KvFX20ImageBuilder::loadFx20FirmwareData(const std::vector<uint8_t>& content, bool asIntelHex)
{
    std::vector<uint8_t> data;
    if (asIntelHex) {
        const KvFX20BuildResult parsed = parseIntelHexText(content, data);
        if (parsed != Success)
            return parsed;
    } else {
        // Plain bytes are copied as they are; takeFx20Firmware checks their size.
        data = content;
    }
    return takeFx20Firmware(data);
}

// Shared end of both FX20 loads. It refuses more than kMaxFx20Size, then swaps the data in, which
// leaves the caller's vector holding the previous firmware.
KvFX20BuildResult KvFX20ImageBuilder::takeFx20Firmware(std::vector<uint8_t>& data)
{
    if (data.size() > kMaxFx20Size)
        return fx20TooLarge(data.size());
    fx20Data.swap(data);
    fx20Size = static_cast<uint32_t>(fx20Data.size());
    fx20Crc = Crc(fx20Data, fx20Data.size());
    hasFx20 = true;
    log("Loaded FX20 firmware: " + std::to_string(fx20Size) + " bytes, CRC32: 0x" + Hex8(fx20Crc), false);
    return Success;
}

KvFX20BuildResult KvFX20ImageBuilder::fx20TooLarge(uint64_t length) const
{
    log("FX20 firmware too large: " + std::to_string(length) + " bytes (max: " + std::to_string(kMaxFx20Size) + ")",
        true);
    return Fx20FileTooLarge;
}

bool KvFX20ImageBuilder::readSection(const std::vector<uint8_t>& image, uint32_t offset, bool fpga,
                                     bool& crcMismatch)
{
    const char* part = fpga ? "FPGA" : "FX20";
    // 64-bit sums, so an offset near the 32-bit limit cannot wrap past the bounds checks.
    const uint64_t headEnd = static_cast<uint64_t>(offset) + kSectionHeadSize;
    if (headEnd > image.size()) {
        log(std::string(part) + " section beyond end of image", true);
        return false;
    }
    const uint32_t length = ReadLittleEndian32(image.data() + offset + 4);
    const uint32_t storedCrc = ReadLittleEndian32(image.data() + offset + 8);
    const uint32_t limit = fpga ? kMaxFpgaSize : kMaxFx20Size;
    // The length is bounded before it is added, so headEnd + length cannot overflow.
    if (length > limit) {
        log(std::string(fpga ? "FPGA bitstream" : "FX20 firmware") + " too large: " + std::to_string(length) +
                " bytes (max: " + std::to_string(limit) + ")",
            true);
        return false;
    }
    if (headEnd + length > image.size()) {
        log(std::string(part) + " section beyond end of image", true);
        return false;
    }
    std::vector<uint8_t>& data = fpga ? fpgaData : fx20Data;
    data.assign(image.begin() + static_cast<std::ptrdiff_t>(headEnd),
                image.begin() + static_cast<std::ptrdiff_t>(headEnd + length));
    (fpga ? fpgaSize : fx20Size) = length;
    (fpga ? fpgaCrc : fx20Crc) = storedCrc;
    (fpga ? hasFpga : hasFx20) = true;
    // Only here is crcMismatch set; every other false means a malformed section.
    if (Crc(data, data.size()) != storedCrc) {
        log(std::string(part) + " data CRC mismatch", true);
        crcMismatch = true;
        return false;
    }
    return true;
}

KvFX20BuildResult KvFX20ImageBuilder::loadCombinedImage(const std::string& path)
{
    // The size comes first: a file no combined image can be is refused without being loaded.
    std::vector<uint8_t> image;
    uint64_t length = 0;
    // Limited to LargestCombinedImage, so a larger file is refused before it is read.
    const int read = loadBinaryFile(path, image, LargestCombinedImage(), length);
    if (read == kFileTooLarge) {
        log("Image file too large: " + std::to_string(length) + " bytes (max: " +
                std::to_string(LargestCombinedImage()) + ")",
            true);
        return ImageFileInvalid;
    }
    // Open and read failures both report ImageFileNotFound.
    if (read != 0)
        return ImageFileNotFound;
    return takeCombinedImage(image);
}

KvFX20BuildResult KvFX20ImageBuilder::loadCombinedImageData(const std::vector<uint8_t>& image)
{
    // Same limit as for a file, so both paths refuse the same sizes.
    if (image.size() > LargestCombinedImage()) {
        log("Image file too large: " + std::to_string(image.size()) + " bytes (max: " +
                std::to_string(LargestCombinedImage()) + ")",
            true);
        return ImageFileInvalid;
    }
    return takeCombinedImage(image);
}

KvFX20BuildResult KvFX20ImageBuilder::takeCombinedImage(const std::vector<uint8_t>& image)
{
    // The image must hold at least the header and trailer before any field is read.
    if (image.size() < kMinImageSize) {
        log("Image file too small", true);
        return ImageFileInvalid;
    }
    if (ReadLittleEndian32(image.data()) != kMagic) {
        log("Invalid image magic number", true);
        return ImageFileInvalid;
    }
    // The header CRC covers bytes 0 to 27 and is stored at 28; family and date lie beyond it and
    // are covered only by the image CRC.
    if (Crc(image, 28) != ReadLittleEndian32(image.data() + 28)) {
        log("Header CRC mismatch", true);
        return ImageCrcMismatch;
    }
    // The image CRC covers everything before the trailer and sits in the trailer's first four
    // bytes.
    if (Crc(image, image.size() - kTrailerSize) != ReadLittleEndian32(image.data() + image.size() - kTrailerSize)) {
        log("Image CRC mismatch", true);
        return ImageCrcMismatch;
    }
    // Bit 0 marks a bitstream and bit 1 a firmware; other bits are ignored. The header's section
    // sizes at 16 and 24 are not read, because each section head carries its own length.
    const uint32_t flags = ReadLittleEndian16(image.data() + 6);
    const uint32_t offsets[2] = {ReadLittleEndian32(image.data() + 12), ReadLittleEndian32(image.data() + 20)};
    // Part 0 is the FPGA section and part 1 the FX20; a part whose bit is clear is not touched, so
    // anything loaded before stays.
    for (int part = 0; part < 2; ++part) {
        if ((flags & (1u << part)) == 0)
            continue;
        bool crcMismatch = false;
        if (!readSection(image, offsets[part], part == 0, crcMismatch))
            return crcMismatch ? ImageCrcMismatch : ImageFileInvalid;
    }
    // totalSize and the family are taken only after every flagged section has loaded.
    totalSize = ReadLittleEndian32(image.data() + 8);
    const auto familyBegin = image.begin() + 32;
    // The family text runs up to its first zero byte, or all 16 bytes when there is none.
    deviceFamily.assign(familyBegin, std::find(familyBegin, familyBegin + kFamilyField, 0));
    log("Loaded combined image successfully", false);
    return Success;
}

uint32_t KvFX20ImageBuilder::calculatePaddingSize(uint32_t length) const
{
    // The bytes that bring length up to the next multiple of kAlignment: an exact multiple gets
    // none, and one byte over gets kAlignment - 1.
    const uint32_t rest = length % kAlignment;
    return rest == 0 ? 0 : kAlignment - rest;
}

KvFX20BuildResult KvFX20ImageBuilder::buildCombinedImage(const std::string& path)
{
    if (!hasFpga && !hasFx20) {
        log("No firmware data to build", true);
        return ImageFileInvalid;
    }
    outputPath = path;
    // Sections follow the header in order, FPGA first; an absent part takes no room.
    SectionLayout fpga;
    SectionLayout fx20;
    uint32_t next = kHeadSize;
    if (hasFpga) {
        fpga.offset = next;
        fpga.size = kSectionHeadSize + fpgaSize;
        fpga.span = fpga.size + calculatePaddingSize(fpga.size);
        next += fpga.span;
    }
    if (hasFx20) {
        fx20.offset = next;
        fx20.size = kSectionHeadSize + fx20Size;
        fx20.span = fx20.size + calculatePaddingSize(fx20.size);
        next += fx20.span;
    }
    // With a bitstream only, totalSize is kHeadSize plus its padded section plus kTrailerSize, and
    // the header's FX20 offset and size are 0.
    totalSize = next + kTrailerSize;

    // Padding bytes come out 0xFF; the header area is then zeroed, so unwritten header bytes are
    // 0.
    std::vector<uint8_t> image(totalSize, 0xFF);
    std::fill(image.begin(), image.begin() + kHeadSize, 0);
    WriteLittleEndian32(image.data(), kMagic);
    WriteLittleEndian16(image.data() + 4, 0x0100);
    WriteLittleEndian16(image.data() + 6, static_cast<uint16_t>((hasFpga ? 1 : 0) | (hasFx20 ? 2 : 0)));
    WriteLittleEndian32(image.data() + 8, totalSize);
    WriteLittleEndian32(image.data() + 12, fpga.offset);
    WriteLittleEndian32(image.data() + 16, fpga.size);
    WriteLittleEndian32(image.data() + 20, fx20.offset);
    WriteLittleEndian32(image.data() + 24, fx20.size);
    // At most 15 characters, cut at any zero byte, so the field stays zero-terminated.
    const std::string family = deviceFamily.substr(0, std::min(deviceFamily.find('\0'), kFamilyField - 1));
    std::copy(family.begin(), family.end(), image.begin() + 32);
    // The ten date characters go into the 16-byte field, and the zero after them is already in
    // place.
    const std::string date = BuildDate().substr(0, 11);
    std::copy(date.begin(), date.end(), image.begin() + 48);
    // The header CRC covers only bytes before 28, so writing it after family and date changes
    // nothing; the image CRC must be written last, after every section.
    WriteLittleEndian32(image.data() + 28, Crc(image, 28));
    if (hasFpga) {
        // The FPGA section's start address is 0; the FX20's is kFx20StartAddress.
        WriteSectionHead(image, fpga.offset, kFpgaTag, fpgaSize, fpgaCrc, 0, kFpgaTransferSize, "FPGA");
        std::copy(fpgaData.begin(), fpgaData.end(), image.begin() + fpga.offset + kSectionHeadSize);
    }
    if (hasFx20) {
        WriteSectionHead(image, fx20.offset, kFx20Tag, fx20Size, fx20Crc, kFx20StartAddress, kFx20TransferSize,
                         "FX20 FW");
        std::copy(fx20Data.begin(), fx20Data.end(), image.begin() + fx20.offset + kSectionHeadSize);
    }
    WriteLittleEndian32(image.data() + totalSize - kTrailerSize, Crc(image, totalSize - kTrailerSize));

    const KvFX20BuildResult written = writeFile(path, image);
    if (written != Success)
        return written;
    log("Created combined image: " + path + " (" + std::to_string(totalSize) + " bytes)", false);
    return Success;
}

KvFX20BuildResult KvFX20ImageBuilder::writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const
{
    // Created if missing and truncated, so no bytes of an older, longer file remain after the
    // image.
    KvOutputFile file(path, KvOutputFile::Create::kYes);
    if (!file.IsOpen() || !file.Truncate()) {
        log("Failed to create output file: " + path, true);
        return OutputWriteError;
    }
    if (!file.Write(bytes.data(), bytes.size())) {
        log("Failed to write output file: " + path, true);
        return OutputWriteError;
    }
    return Success;
}

KvFX20BuildResult KvFX20ImageBuilder::extractFpgaBitstream(const std::string& path)
{
    // Also refused when the part is flagged but empty.
    if (!hasFpga || fpgaData.empty()) {
        log("No FPGA data to extract", true);
        return FpgaFileInvalid;
    }
    const KvFX20BuildResult written = writeFile(path, fpgaData);
    if (written != Success)
        return written;
    log("Extracted FPGA bitstream to: " + path, false);
    return Success;
}

KvFX20BuildResult KvFX20ImageBuilder::extractFx20Firmware(const std::string& path)
{
    if (!hasFx20 || fx20Data.empty()) {
        log("No FX20 data to extract", true);
        return Fx20FileInvalid;
    }
    const KvFX20BuildResult written = writeFile(path, fx20Data);
    if (written != Success)
        return written;
    log("Extracted FX20 firmware to: " + path, false);
    return Success;
}

bool KvFX20ImageBuilder::validateFpgaBitstream() const
{
    // A part must be loaded and at least 16 bytes for the bitstream or 512 for the firmware.
    return hasFpga && fpgaData.size() >= 16;
}

bool KvFX20ImageBuilder::validateFx20Firmware() const
{
    return hasFx20 && fx20Data.size() >= 512;
}

bool KvFX20ImageBuilder::validateAll() const
{
    // A missing part passes, so a builder with nothing loaded is valid; buildCombinedImage refuses
    // that case itself.
    return (!hasFpga || validateFpgaBitstream()) && (!hasFx20 || validateFx20Firmware());
}

// Everything from the last dot, lowercased: "fw/App.HEX" gives ".hex". A path with no dot gives
// empty text, and a dot only in a directory name gives text that matches no extension.
std::string KvFX20ImageBuilder::extension(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string text = path.substr(dot);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool KvFX20ImageBuilder::isHexFile(const std::string& path)
{
    const std::string text = extension(path);
    return text == ".hex" || text == ".ihx" || text == ".ihex";
}

bool KvFX20ImageBuilder::isBinFile(const std::string& path)
{
    const std::string text = extension(path);
    return text == ".bin" || text == ".bit" || text == ".img";
}

std::string KvFX20ImageBuilder::buildResultToString(KvFX20BuildResult result)
{
    // Indexed by the enum's value, so each text must sit at its result's number; a value past the
    // end gives "Unknown error".
    static const char* const kTexts[] = {
        "Success", "FPGA file not found", "FPGA file read error", "FPGA file exceeds maximum size",
        "FPGA file format invalid", "FX20 file not found", "FX20 file read error",
        "FX20 file exceeds maximum size", "FX20 file format invalid", "FX20 HEX file parse error",
        "Output file write error", "Image file not found", "Image file read error", "Image file format invalid",
        "Image CRC mismatch", "Memory allocation error",
    };
    const int index = static_cast<int>(result);
    if (index < 0 || index >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0])))
        return "Unknown error";
    return kTexts[index];
}

// Prints only the parts that are loaded and, once an image is built, the output file and its size.
void KvFX20ImageBuilder::printBuildInfo() const
{
    const std::string equals(40, '=');
    const std::string hyphens(40, '-');
    std::cout << equals << std::endl;
    std::cout << "         Build Information              " << std::endl;
    std::cout << equals << std::endl;
    std::cout << "Device Family:     " << deviceFamily << std::endl;
    if (hasFpga) {
        std::cout << hyphens << std::endl;
        std::cout << "FPGA Bitstream:" << std::endl;
        std::cout << "  File:            " << fpgaPath << std::endl;
        std::cout << "  Size:            " << fpgaSize << " bytes" << std::endl;
        std::cout << "  CRC32:           0x" << Hex8(fpgaCrc) << std::endl;
        std::cout << "  Transfer Size:   " << kFpgaTransferSize << " bytes" << std::endl;
    }
    if (hasFx20) {
        std::cout << hyphens << std::endl;
        std::cout << "FX20 Firmware:" << std::endl;
        std::cout << "  File:            " << fx20Path << std::endl;
        std::cout << "  Size:            " << fx20Size << " bytes" << std::endl;
        std::cout << "  CRC32:           0x" << Hex8(fx20Crc) << std::endl;
        std::cout << "  Transfer Size:   " << kFx20TransferSize << " bytes" << std::endl;
        std::ostringstream start;
        start << std::uppercase << std::hex << kFx20StartAddress;
        std::cout << "  Start Address:   0x" << start.str() << std::endl;
    }
    if (!outputPath.empty()) {
        std::cout << hyphens << std::endl;
        std::cout << "Output Image:" << std::endl;
        std::cout << "  File:            " << outputPath << std::endl;
        std::cout << "  Total Size:      " << totalSize << " bytes" << std::endl;
    }
    std::cout << equals << std::endl;
}
