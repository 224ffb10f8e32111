/*
 * Loads a QAPU firmware image from a path, an open file or a byte vector, and sends every source
 * through Parse. Parse copies the 20-byte head into `header` and finds the product and calibration
 * records. Check is separate and reads only the parsed state: it judges the sections, then the
 * calibration record, then the product record, and stops at the first refusal. Every refusal goes
 * through Refuse, which stores the text in `problem` and logs it with the stage tag and the source
 * line.
 */
#include "firmware/KvQAPUFirmwareImage.h"

#include <cstddef>
#include <utility>

#include "firmware/KvQAPUFlashLayout.h"
#include "firmware/LittleEndian.h"
#include "base/KvInputFile.h"
#include "foundation/KvLogger.h"

// LargestImage is the cap here, so a file is size-checked the same way before its MCU type is
// known.
int KvQAPUFirmwareImage::Load(const std::string& path) { return Load(path, KvQAPUFlashLayout::LargestImage()); }

void KvQAPUFirmwareImage::Log(const char* who, int line) const
{
    KvLogger::error("[{}][{}] {}", who, line, problem);
}

// Clears first, so a file that cannot be opened leaves an empty image with only the open failure
// in `problem`.
int KvQAPUFirmwareImage::Load(const std::string& path, uint64_t limit)
{
    Clear();
    problem.clear();
    KvInputFile file;
    if (!file.Open(path)) {
        Refuse("Load", __LINE__, "Failed to open firmware image: {}", path);
        return -1;
    }
    return Load(file, path, limit);
}

int KvQAPUFirmwareImage::Load(KvInputFile& file, const std::string& path, uint64_t limit)
{
    Clear();
    problem.clear();
    // One byte more than the limit tells a file that is too large without reading the rest.
    std::vector<uint8_t> content(static_cast<size_t>(limit) + 1);
    const auto got = static_cast<uint64_t>(file.Read(content.data(), content.size()));
    if (file.Failed()) {
        Refuse("Load", __LINE__, "Failed to read firmware image: {}", path);
        return -1;
    }
    // Example: with a limit of 1000, a 5000-byte file gives got = 1001 and is refused; a 1000-byte
    // file gives got = 1000 and passes.
    if (got > limit) {
        Refuse("Load", __LINE__, "Firmware image larger than an MCU's flash can take ({} bytes): {}", limit, path);
        return -1;
    }
    // Shrinks the buffer to the bytes actually read, so Parse sees the true image size.
    content.resize(static_cast<size_t>(got));
    return Parse(std::move(content));
}

// The size test comes before Parse, which takes its argument by value, so an oversized vector is
// never copied.
int KvQAPUFirmwareImage::Take(const std::vector<uint8_t>& content)
{
    Clear();
    problem.clear();
    const uint64_t limit = KvQAPUFlashLayout::LargestImage();
    if (content.size() > limit) {
        Refuse("Load", __LINE__, "Firmware image larger than an MCU's flash can take ({} bytes): {} bytes given", limit,
               content.size());
        return -1;
    }
    return Parse(content);
}

void KvQAPUFirmwareImage::Clear()
{
    bytes.clear();
    header = FirmwareHeader{};
    product = Record{};
    calibration = Record{};
}

// Also returns 0 when fewer than 8 bytes remain at `offset`: the record then stays default, with
// present false and address and length 0.
int KvQAPUFirmwareImage::ReadRecord(uint64_t offset, const char* what, Record& record) const
{
    record = Record{};
    if (bytes.size() < offset + kRecordHeadSize)
        return 0;
    record.present = true;
    record.address = ReadLittleEndian32(bytes.data() + offset);
    record.length = ReadLittleEndian32(bytes.data() + offset + 4);
    record.dataOffset = offset + kRecordHeadSize;
    // Both operands are 64-bit, so a length near 0xFFFFFFFF cannot wrap past the size check.
    const uint64_t end = record.dataOffset + record.length;
    if (end > bytes.size()) {
        Refuse("Parse", __LINE__, "Firmware image {} runs past its end: {} bytes needed, {} held", what, end,
               bytes.size());
        return -1;
    }
    return 0;
}

// Load and Take both end here. Each failing path calls Clear again, so no partly filled header or
// record survives a refusal.
int KvQAPUFirmwareImage::Parse(std::vector<uint8_t> content)
{
    Clear();
    problem.clear();
    bytes = std::move(content);
    if (bytes.size() < kHeadSize) {
        Refuse("Parse", __LINE__, "Firmware image shorter than its head: {} bytes", bytes.size());
        Clear();
        return -1;
    }
    header.version[0] = bytes[0];
    header.version[1] = bytes[1];
    header.version[2] = bytes[2];
    header.version[3] = bytes[3];
    header.controlAddress = ReadLittleEndian32(bytes.data() + 4);
    header.controlLength = ReadLittleEndian32(bytes.data() + 8);
    header.bootDataAddress = ReadLittleEndian32(bytes.data() + 12);
    header.bootDataLength = ReadLittleEndian32(bytes.data() + 16);

    // Example: Nc = 0x100 and Nb = 0x80 give P = 20 + 256 + 128 = 404, so an image of 400 bytes is
    // refused here.
    const uint64_t sectionsEnd = ProductRecordOffset();
    if (sectionsEnd > bytes.size()) {
        Refuse("Parse", __LINE__, "Firmware image {} runs past its end: {} bytes needed, {} held", "sections",
               sectionsEnd, bytes.size());
        Clear();
        return -1;
    }
    // The calibration head follows the product data. When the product record is absent, its length
    // is 0, so the calibration head would start at P + 8, which also lies past the end, and that
    // record is absent too.
    if (ReadRecord(sectionsEnd, "product record", product) != 0 ||
        ReadRecord(sectionsEnd + kRecordHeadSize + product.length, "calibration record", calibration) != 0) {
        Clear();
        return -1;
    }
    return 0;
}

KV_MCU_TYPE KvQAPUFirmwareImage::McuTypeOf(uint32_t productAddress)
{
    // An image without a product record reads address 0 and is taken as TI.
    if (productAddress == kTIProductAddress || productAddress == 0)
        return KV_MCU_TI;
    if (productAddress == kNXPProductAddress)
        return KV_MCU_NXP;
    return KV_MCU_OTHER;
}

bool KvQAPUFirmwareImage::CheckSections(const KvQAPUFlashLayout& layout) const
{
    if (header.controlLength == 0) {
        Refuse("Check", __LINE__, "Firmware image has an empty control section");
        return false;
    }
    const uint64_t bootData = BootDataOffset();
    // The length test comes first, so the version byte is read only when the boot-data section
    // holds a whole KvHeaderV3, and Parse has already placed that section inside the image.
    if (header.bootDataLength < sizeof(KvHeaderV3) || bytes[bootData + offsetof(KvHeaderV3, headerVersion)] != 3) {
        Refuse("Check", __LINE__, "Firmware image boot data do not begin with a version-3 boot-data header");
        return false;
    }
    const uint64_t controlEnd = static_cast<uint64_t>(header.controlAddress) + header.controlLength;
    const uint64_t bootDataEnd = static_cast<uint64_t>(header.bootDataAddress) + header.bootDataLength;
    // The ranges are half-open. Control 0x1000+0x800 ends at 0x1800, so boot data starting at
    // 0x1800 lie apart, while boot data starting at 0x17FF overlap.
    const bool apart = controlEnd <= header.bootDataAddress || bootDataEnd <= header.controlAddress;
    if (!layout.InFirmware(header.controlAddress, header.controlLength) ||
        !layout.InFirmware(header.bootDataAddress, header.bootDataLength) || !apart) {
        Refuse("Check", __LINE__,
               "Firmware image sections (control 0x{:08x}+0x{:x}, boot data 0x{:08x}+0x{:x}) do not lie apart "
               "inside the firmware region 0x{:08x}-0x{:08x}",
               header.controlAddress, header.controlLength, header.bootDataAddress, header.bootDataLength,
               layout.FirmwareStart(), layout.FirmwareEnd() - 1);
        return false;
    }
    if (!layout.ControlMayStartAt(header.controlAddress)) {
        Refuse("Check", __LINE__,
               "Firmware image control section at 0x{:08x} does not start at the firmware start 0x{:08x}, where "
               "this MCU boots from",
               header.controlAddress, layout.FirmwareStart());
        return false;
    }
    if (!layout.ControlCoversEntry(header.controlAddress, header.controlLength)) {
        Refuse("Check", __LINE__,
               "Firmware image control section (0x{:08x}+0x{:x}) does not reach the entry point 0x{:08x}, where "
               "this MCU starts the application",
               header.controlAddress, header.controlLength, layout.EntryPoint());
        return false;
    }
    if (!KvQAPUFlashLayout::BootDataAboveControl(header.controlAddress, header.bootDataAddress)) {
        Refuse("Check", __LINE__,
               "Firmware image boot data at 0x{:08x} lie below the control section at 0x{:08x}, below the erase "
               "that comes before them",
               header.bootDataAddress, header.controlAddress);
        return false;
    }
    return true;
}

bool KvQAPUFirmwareImage::CheckRecord(const KvQAPUFlashLayout& layout, KV_FLASH_FW_TYPE type,
                                      const Record& record) const
{
    // An absent record, one that names nothing, or an empty one at its own section (an image says
    // which MCU it is for by its product address, with or without product data) leaves its
    // section alone.
    if (record.length == 0 && (record.address == 0 || record.address == layout.SectionAddress(type)))
        return true;
    if (layout.FitsSection(type, record.address, record.length))
        return true;
    Refuse("Check", __LINE__, "Firmware image {} record (0x{:08x}, 0x{:x} bytes) is not the section at 0x{:08x} of "
           "at most 0x{:x} bytes",
           type == KV_FLASH_FW_CALIBRATION ? "calibration" : "product information", record.address, record.length,
           layout.SectionAddress(type), KvQAPUFlashLayout::kSectionLength);
    return false;
}

// The size test refuses a cleared image before CheckSections indexes `bytes`. Clearing `problem`
// first means a passing Check leaves it empty even after an earlier refusal. The calibration
// record is judged before the product record.
int KvQAPUFirmwareImage::Check(const KvQAPUFlashLayout& layout) const
{
    problem.clear();
    if (bytes.size() < kHeadSize || !CheckSections(layout) ||
        !CheckRecord(layout, KV_FLASH_FW_CALIBRATION, calibration) ||
        !CheckRecord(layout, KV_FLASH_FW_PRODUCT_INFO, product))
        return -1;
    return 0;
}
