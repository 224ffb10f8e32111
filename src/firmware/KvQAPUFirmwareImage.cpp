#include "firmware/KvQAPUFirmwareImage.h"

#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "foundation/KvLogger.h"

int KvQAPUFirmwareImage::Load(const std::string& path)
{
    Clear();
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        KvLogger::error("[{}][{}] Failed to open firmware image: {}", "Load", __LINE__, path);
        return -1;
    }
    std::vector<uint8_t> content;
    try {
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        KvLogger::error("[{}][{}] Firmware image does not fit in memory: {}", "Load", __LINE__, path);
        return -1;
    }
    if (file.bad()) {
        KvLogger::error("[{}][{}] Failed to read firmware image: {}", "Load", __LINE__, path);
        return -1;
    }
    return Parse(std::move(content));
}

void KvQAPUFirmwareImage::Clear()
{
    bytes.clear();
    header = FirmwareHeader{};
    product = Record{};
    calibration = Record{};
}

uint32_t KvQAPUFirmwareImage::LittleEndian32(uint64_t offset) const
{
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

int KvQAPUFirmwareImage::ReadRecord(uint64_t offset, const char* what, Record& record) const
{
    record = Record{};
    if (bytes.size() < offset + kRecordHeadSize)
        return 0;
    record.present = true;
    record.address = LittleEndian32(offset);
    record.length = LittleEndian32(offset + 4);
    record.dataOffset = offset + kRecordHeadSize;
    const uint64_t end = record.dataOffset + record.length;
    if (end > bytes.size()) {
        KvLogger::error("[{}][{}] Firmware image {} runs past its end: {} bytes needed, {} held", "Parse", __LINE__,
                        what, end, bytes.size());
        return -1;
    }
    return 0;
}

int KvQAPUFirmwareImage::Parse(std::vector<uint8_t> content)
{
    Clear();
    bytes = std::move(content);
    if (bytes.size() < kHeadSize) {
        KvLogger::error("[{}][{}] Firmware image shorter than its head: {} bytes", "Parse", __LINE__, bytes.size());
        Clear();
        return -1;
    }
    header.version[0] = bytes[0];
    header.version[1] = bytes[1];
    header.version[2] = bytes[2];
    header.version[3] = bytes[3];
    header.controlAddress = LittleEndian32(4);
    header.controlLength = LittleEndian32(8);
    header.bootDataAddress = LittleEndian32(12);
    header.bootDataLength = LittleEndian32(16);

    const uint64_t sectionsEnd = ProductRecordOffset();
    if (sectionsEnd > bytes.size()) {
        KvLogger::error("[{}][{}] Firmware image {} runs past its end: {} bytes needed, {} held", "Parse", __LINE__,
                        "sections", sectionsEnd, bytes.size());
        Clear();
        return -1;
    }
    if (ReadRecord(sectionsEnd, "product record", product) != 0 ||
        ReadRecord(sectionsEnd + kRecordHeadSize + product.length, "calibration record", calibration) != 0) {
        Clear();
        return -1;
    }
    return 0;
}

KV_MCU_TYPE KvQAPUFirmwareImage::McuTypeOf(uint32_t productAddress)
{
    if (productAddress == kTIProductAddress || productAddress == 0)
        return KV_MCU_TI;
    if (productAddress == kNXPProductAddress)
        return KV_MCU_NXP;
    return KV_MCU_OTHER;
}
