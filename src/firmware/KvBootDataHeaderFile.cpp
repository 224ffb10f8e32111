/*
 * Reads boot-data headers from files as raw bytes. ReadV2 and ReadV3 copy one header's size from
 * the start of the file and check its headerVersion. When ReadV3 finds no version 3 there,
 * ReadV3FromFirmwareImage reopens the file, skips a firmware head and its control section, and
 * reads the header behind them. Each returns 0 or -1 and logs why. VersionText and ProductText
 * turn header fields into text.
 */
#include "firmware/KvBootDataHeaderFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "firmware/FirmwareHeader.h"
#include "firmware/LittleEndian.h"
#include "base/KvInputFile.h"
#include "foundation/KvLogger.h"

namespace {

// These are the function names shown in log prefixes; ReadV3FromFirmwareImage also logs under the
// V3 name.
constexpr const char* kReadV2 = "KvGetBootdataHeaderV2FromFile";
constexpr const char* kReadV3 = "KvGetBootdataHeaderV3FromFile";

// Reads exactly `size` bytes into `target`; false when fewer arrive.
bool ReadExactly(KvInputFile& file, void* target, std::size_t size)
{
    return file.Read(target, size) == size;
}

}  // namespace

int KvBootDataHeaderFile::ReadV2(const std::string& path, std::unique_ptr<KvHeaderV2>& header)
{
    KvInputFile file;
    if (!file.Open(path)) {
        KvLogger::error("[{}][{}] Open Bootdata File Fail! binfile path={}", kReadV2, __LINE__, path);
        return -1;
    }
    // The header is allocated before reading, so on -1 the caller still holds an object, possibly
    // only partly filled.
    header = std::make_unique<KvHeaderV2>();
    if (!ReadExactly(file, header.get(), sizeof(KvHeaderV2))) {
        KvLogger::error("[{}][{}] Failed to read header from file", kReadV2, __LINE__);
        return -1;
    }
    if (header->headerVersion != 2) {
        KvLogger::warn("[{}][{}] Invalid header version: {}", kReadV2, __LINE__, header->headerVersion);
        return -1;
    }
    KvLogger::debug("[{}][{}] Valid KvHeaderV2 found", kReadV2, __LINE__);
    return 0;
}

int KvBootDataHeaderFile::ReadV3(const std::string& path, std::unique_ptr<KvHeaderV3>& header)
{
    KvInputFile file;
    if (!file.Open(path)) {
        KvLogger::error("[{}][{}] Open Bootdata File Fail! binfile path={}", kReadV3, __LINE__, path);
        return -1;
    }
    header = std::make_unique<KvHeaderV3>();
    if (!ReadExactly(file, header.get(), sizeof(KvHeaderV3))) {
        KvLogger::error("[{}][{}] Failed to read header from file", kReadV3, __LINE__);
        return -1;
    }
    if (header->headerVersion == 3) {
        KvLogger::debug("[{}][{}] Valid KvHeaderV3 found", kReadV3, __LINE__);
        return 0;
    }
    KvLogger::debug("[{}][{}] Not a valid QAPO KvHeaderV3, trying QAPU format", kReadV3, __LINE__);
    // The same header object is overwritten by this second read, whose version-3 check decides the
    // result.
    return ReadV3FromFirmwareImage(path, *header);
}

int KvBootDataHeaderFile::ReadV3FromFirmwareImage(const std::string& path, KvHeaderV3& header)
{
    KvInputFile file;
    if (!file.Open(path)) {
        KvLogger::error("[{}][{}] Open Bootdata File Fail! binfile path={}", kReadV3, __LINE__, path);
        return -1;
    }
    uint8_t head[sizeof(FirmwareHeader)] = {};
    if (!ReadExactly(file, head, sizeof(head))) {
        KvLogger::error("[{}][{}] Failed to read BinInfo", kReadV3, __LINE__);
        return -1;
    }
    KvLogger::debug("[{}][{}] Bin file version: {}.{}.{}.{}", kReadV3, __LINE__, head[0], head[1], head[2], head[3]);

    // The boot-data section starts right after the control section.
    const uint32_t controlLength = ReadLittleEndian32(head + 8);
    if (!file.Skip(controlLength)) {
        KvLogger::error("[{}][{}] Failed to seek to header position", kReadV3, __LINE__);
        return -1;
    }
    if (!ReadExactly(file, &header, sizeof(KvHeaderV3))) {
        KvLogger::error("[{}][{}] Failed to read header", kReadV3, __LINE__);
        return -1;
    }
    if (header.headerVersion != 3) {
        KvLogger::warn("[{}][{}] Invalid header version: {}", kReadV3, __LINE__, header.headerVersion);
        return -1;
    }
    return 0;
}

std::string KvBootDataHeaderFile::VersionText(const KvHeaderV2& header)
{
    // Each part is zero-padded to two digits, so 1, 2, 3 gives "01.02.03".
    return fmt::format("{:02d}.{:02d}.{:02d}", header.productVersion, header.versionMinor, header.versionPatch);
}

std::string KvBootDataHeaderFile::VersionText(const KvHeaderV3& header)
{
    // Copies: the packed fields are not aligned for the references the formatter takes.
    const unsigned vendor = header.vendorFwVersion;
    const unsigned custom = header.customNumber;
    return fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", header.ztFwVersion[0], header.ztFwVersion[1], vendor, custom);
}

std::string KvBootDataHeaderFile::ProductText(const char* field, std::size_t size)
{
    // The text stops at the first NUL or after `size` bytes, whichever comes first, so a field
    // filled without a terminator still reads whole: "ABC" in a 6-byte field gives "ABC", and six
    // letters give all six.
    return std::string(field, std::find(field, field + size, '\0'));
}
