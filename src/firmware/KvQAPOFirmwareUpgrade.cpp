/*
 * Writes AP1302 boot data into an I2C EEPROM and identifies the sensor behind the ISP.
 * UpgradeSensorFW loads a file through LoadImage and UpgradeSensorFWFromData takes bytes; both
 * must pass JudgeImage before Write erases every page to 0xFF, writes the image page by page and
 * reads each page back. For a version-3 header Write then stamps this unit's fuse ID, writes the
 * two checksums and verifies the whole stamped image again. Offsets above kHalfSize go to the next
 * device address: offset / kHalfSize is added to eepromAddress, and offset % kHalfSize is the
 * register. CheckProduct reads the ISP's boot stage, reads the sensor IDs either directly or
 * through the ISP's sensor engine after a bring-up, and maps them to a product name and colour
 * code.
 */
#include "firmware/KvQAPOFirmwareUpgrade.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "camera/KvKaveloCamera.h"
#include "firmware/FirmwareProgress.h"
#include "firmware/KvBootDataChecksum.h"
#include "firmware/LittleEndian.h"
#include "foundation/KvBoundedFile.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSharedTables.h"
#include "foundation/KvSleep.h"

namespace {

constexpr const char* kUpgrade = "UpgradeSensorFW";
constexpr const char* kCheck = "CheckProduct";

// The value every EEPROM byte holds after CleanSensorFW.
constexpr uint8_t kErased = 0xFF;
// The only header versions JudgeImage accepts; the image's first byte carries the version.
constexpr uint8_t kVersion2 = 2;
constexpr uint8_t kVersion3 = 3;
// Where the 16 fuse-ID bytes sit in the EEPROM and in the header; StampUniqueId writes them at
// eepromAddress itself, so they lie in the first half.
constexpr uint16_t kFuseIdOffset = 5;
// Where a version-3 header keeps the offset (16-bit) and length (32-bit) of its content.
constexpr std::size_t kContentOffsetField = 1;
constexpr std::size_t kContentLengthField = 117;
constexpr std::size_t kFuseIdBytes = 16;
// Two hexadecimal digits per byte.
constexpr std::size_t kUniqueIdDigits = 2 * kFuseIdBytes;

// The AP1302's bare bring-up: 32-bit registers and their values, in order.
struct BringUpWrite {
    uint16_t reg;
    uint32_t value;
};
// Written in this order by BringUpIsp, each value sent as four big-endian bytes, once the ISP has
// answered with its chip ID.
constexpr BringUpWrite kBringUpTable[] = {
    {0xF038, 0x00200000}, {0xE008, 0x0000078F}, {0xF038, 0x002B0000}, {0xE020, 0x04400201},
    {0xF038, 0x002A0000}, {0xE000, 0x00000490}, {0xE004, 0x0000069A}, {0xE000, 0x0000049A},
    {0xF038, 0x00290000}, {0xE014, 0x001E00EF}, {0xE028, 0x001E00EF},
};

// The AP1302's sensor-interface engine.
constexpr uint16_t kEngineGo = 0xE000;
constexpr uint16_t kEngineControl = 0xE004;
constexpr uint16_t kEngineSensor = 0xE008;
constexpr uint16_t kEngineRegister = 0xE00C;
constexpr uint16_t kEngineData = 0xE010;
// The control values of the two phases; FinishPhase expects the control register to read back 0
// after the first and kEngineReadPhase after the second.
constexpr uint32_t kEngineAddressPhase = 0x00000008;
constexpr uint32_t kEngineReadPhase = 0x00000001;
constexpr uint32_t kEngineStart = 0x00000001;

// Sensor addresses both probes try in this order; the first that gives a nonzero chip ID and a
// nonzero customer ID ends the search.
constexpr uint8_t kSensorCandidates[] = {0x20, 0x6C, 0x6E};

// Bytes {0x12, 0x34} with length 2 give 0x1234; up to four bytes fit.
uint32_t BigEndian(const uint8_t* bytes, uint16_t length)
{
    uint32_t value = 0;
    for (uint16_t i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The 16 fuse-ID bytes of a 32-digit hexadecimal text; false for a shorter text or a non-digit.
bool FuseIdBytes(const std::string& uid, std::array<uint8_t, kFuseIdBytes>& bytes)
{
    // A longer text is accepted, but only its first 32 characters are read.
    if (uid.size() < kUniqueIdDigits)
        return false;
    for (std::size_t i = 0; i < kUniqueIdDigits; ++i)
        if (std::isxdigit(static_cast<unsigned char>(uid[i])) == 0)
            return false;
    for (std::size_t i = 0; i < kFuseIdBytes; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(uid.substr(2 * i, 2), nullptr, 16));
    return true;
}

}  // namespace

KvQAPOFirmwareUpgrade::KvQAPOFirmwareUpgrade(KvKaveloCamera* camera, uint8_t eepromAddress)
    : camera(camera), eepromAddress(eepromAddress)
{
}

int KvQAPOFirmwareUpgrade::WritePage(uint32_t offset, const uint8_t* data, uint16_t length)
{
    // An offset of kHalfSize + 0x10 goes to device eepromAddress + 1, register 0x10.
    const uint8_t device = static_cast<uint8_t>(eepromAddress + offset / kHalfSize);
    std::array<uint8_t, kPageSize> page{};
    // The bytes go through a zeroed page-sized buffer, so `length` must not exceed kPageSize; only
    // `length` bytes are sent.
    std::copy(data, data + length, page.begin());
    return camera->GenericI2CWrite(device, kRegisterLength, offset % kHalfSize, length, page.data()) < 0 ? -1 : 0;
}

int KvQAPOFirmwareUpgrade::CleanSensorFW()
{
    std::array<uint8_t, kPageSize> erased;
    erased.fill(kErased);
    // Erases the whole EEPROM and not just the image's span, so bytes past a shorter image read
    // 0xFF; the first failed page stops the erase.
    for (uint32_t offset = 0; offset < kEepromSize; offset += kPageSize) {
        if (WritePage(offset, erased.data(), kPageSize) != 0)
            return -1;
    }
    return 0;
}

int KvQAPOFirmwareUpgrade::WritePages(const std::vector<uint8_t>& image, const std::function<void(int)>& progress)
{
    // Rounds up: an image of 2 * kPageSize + 1 bytes takes three pages, the last holding one byte.
    const std::size_t pages = (image.size() + kPageSize - 1) / kPageSize;
    for (std::size_t p = 0; p < pages; ++p) {
        const std::size_t offset = p * kPageSize;
        const auto length = static_cast<uint16_t>(std::min<std::size_t>(kPageSize, image.size() - offset));
        if (WritePage(static_cast<uint32_t>(offset), image.data() + offset, length) != 0)
            return KV_UPGRADE_PROGRAM_FAIL;
        if (p + 1 < pages)
            ReportProgress(progress, static_cast<int>((p + 1) * 99 / pages));
    }
    return KV_UPGRADE_SUCCESS;
}

void KvQAPOFirmwareUpgrade::StampUniqueId(std::array<uint8_t, sizeof(KvHeaderV3)>& header)
{
    // The header just written carries the fuse ID of the unit the image was made on: the ID is
    // taken from this unit's sensor.
    std::string uid;
    // On failure the header keeps the image's fuse ID and Write carries on to the checksums.
    if (camera->GetAP1302Sensor().ReadSensorUniqueID(uid) != 0) {
        KvLogger::warn("[{}][{}] Get Unique Sensor ID Fail!", kUpgrade, __LINE__);
        return;
    }
    KvLogger::info("[{}][{}] Get Unique Sensor ID: {}", kUpgrade, __LINE__, uid);
    std::array<uint8_t, kFuseIdBytes> fuseId{};
    if (!FuseIdBytes(uid, fuseId)) {
        KvLogger::warn("[{}][{}] Write Unique Sensor ID Fail!", kUpgrade, __LINE__);
        return;
    }
    // Sent as eight two-byte writes. A pair whose write fails is logged and skipped, and the
    // header keeps the image's bytes for it, so the header still matches what the EEPROM holds for
    // FixChecksums' comparison.
    for (std::size_t k = 0; k < kFuseIdBytes; k += 2) {
        if (camera->GenericI2CWrite(eepromAddress, kRegisterLength, kFuseIdOffset + k, 2, fuseId.data() + k) < 0) {
            KvLogger::warn("[{}][{}] Write Unique Sensor ID Fail!", kUpgrade, __LINE__);
            continue;
        }
        std::copy(fuseId.begin() + static_cast<std::ptrdiff_t>(k), fuseId.begin() + static_cast<std::ptrdiff_t>(k + 2),
                  header.begin() + kFuseIdOffset + static_cast<std::ptrdiff_t>(k));
    }
}

int KvQAPOFirmwareUpgrade::FixChecksums(std::array<uint8_t, sizeof(KvHeaderV3)>& header)
{
    auto read = std::make_unique<KvHeaderV3>();
    if (camera->GetBootdataHeaderV3(read) < 0 || !read) {
        KvLogger::error("[{}][{}] GetBootdataHeaderV3 Fail!", kUpgrade, __LINE__);
        return KV_UPGRADE_OTHER_ERROR;
    }
    KvLogger::debug("[{}][{}] Header V3 Fuse ID: {}", kUpgrade, __LINE__, fmt::join(read->sensorFuseId, " "));

    KvLogger::debug("[{}][{}] Calculate CheckSum of Fixed Section...", kUpgrade, __LINE__);
    std::array<uint8_t, KvBootDataChecksum::kSummedBytes> bytes{};
    // Reads the summed bytes from offset 0 of the first device; KvBootDataChecksum::Compute then
    // sums exactly these bytes.
    if (camera->GenericI2CRead(eepromAddress, kRegisterLength, 0, bytes.size(), bytes.data()) < 0)
        return KV_UPGRADE_OTHER_ERROR;
    // The sums cover what the header must hold; an EEPROM that holds something else failed a write.
    if (!std::equal(bytes.begin(), bytes.end(), header.begin())) {
        KvLogger::error("[{}][{}] The boot-data header read back differs from the image", kUpgrade, __LINE__);
        return KV_UPGRADE_PROGRAM_FAIL;
    }
    const KvBootDataChecksum::Sums sums = KvBootDataChecksum::Compute(bytes);
    std::copy(bytes.begin(), bytes.end(), header.begin());
    // The total checksum goes into the expected header as well, so the read-back at the end
    // expects it in place.
    WriteLittleEndian16(header.data() + KvBootDataChecksum::kTotalChecksumOffset, sums.total);

    std::array<uint8_t, 2> fix{};
    WriteLittleEndian16(fix.data(), sums.fix);
    if (camera->GenericI2CWrite(eepromAddress, kRegisterLength, KvBootDataChecksum::kFixChecksumOffset, 2,
                                fix.data()) < 0)
        return KV_UPGRADE_OTHER_ERROR;
    KvLogger::debug("[{}][{}] Fixed Checksum: 0x{:04x}", kUpgrade, __LINE__, sums.fix);

    std::array<uint8_t, 2> total{};
    WriteLittleEndian16(total.data(), sums.total);
    if (camera->GenericI2CWrite(eepromAddress, kRegisterLength, KvBootDataChecksum::kTotalChecksumOffset, 2,
                                total.data()) < 0)
        return KV_UPGRADE_OTHER_ERROR;
    KvLogger::debug("[{}][{}] Total Checksum: 0x{:04x}", kUpgrade, __LINE__, sums.total);

    std::array<uint8_t, sizeof(KvHeaderV3)> final{};
    // Reads the whole header back and compares it with the expected one, checksum included.
    if (ReadPage(0, final.data(), static_cast<uint16_t>(final.size())) != 0 || final != header) {
        KvLogger::error("[{}][{}] The boot-data header does not hold its checksums", kUpgrade, __LINE__);
        return KV_UPGRADE_PROGRAM_FAIL;
    }
    return KV_UPGRADE_SUCCESS;
}


int KvQAPOFirmwareUpgrade::LoadImage(const std::string& path, std::vector<uint8_t>& image, std::string& problem)
{
    problem.clear();
    // Refused before anything is erased: an empty image would leave a blank EEPROM behind, a
    // larger one would wrap around onto its own start. At most one byte more than the EEPROM holds
    // is loaded (a file may grow, or never end).
    std::uint64_t size = 0;
    // Only a file that cannot be opened stops here; `size` reports the file's true size even when
    // less than all of it was loaded, which is why the size check follows.
    if (KvBoundedFile::Read(path, kEepromSize, image, size) == KvBoundedFile::Result::kNotOpened) {
        problem = "Failed to open firmware file";
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    // A file of kEepromSize + 1 bytes is refused here before anything is erased.
    if (size == 0 || size > kEepromSize) {
        problem = fmt::format("Invalid firmware size: {} bytes (valid range: 1 ~ {})", size, kEepromSize);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    return JudgeImage(image, problem);
}

int KvQAPOFirmwareUpgrade::JudgeImage(const std::vector<uint8_t>& image, std::string& problem)
{
    problem.clear();
    if (image.empty() || image.size() > kEepromSize) {
        problem = fmt::format("Invalid firmware size: {} bytes (valid range: 1 ~ {})", image.size(), kEepromSize);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    // The AP1302 boots from what the image begins with: a boot-data header it knows, whole.
    const uint8_t version = image[0];
    if (version != kVersion2 && version != kVersion3) {
        problem = fmt::format("Invalid boot-data header version: {}", version);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    // The header size depends on the version byte, so a version-2 image needs fewer bytes than a
    // version-3 one.
    const std::size_t headerSize = version == kVersion3 ? sizeof(KvHeaderV3) : sizeof(KvHeaderV2);
    if (image.size() < headerSize) {
        problem = fmt::format("Firmware of {} bytes is shorter than its version-{} boot-data header ({} bytes)",
                              image.size(), version, headerSize);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    // A cut file would leave the ISP booting from part of its boot data.
    if (version == kVersion3) {
        // Summed in 64 bits, so a 16-bit offset plus a 32-bit length cannot overflow. An offset of
        // 0x0100 and a length of 0x2000 give 0x2100, and an image of 0x2000 bytes is then refused.
        const uint64_t contentEnd = static_cast<uint64_t>(ReadLittleEndian16(image.data() + kContentOffsetField)) +
                                    ReadLittleEndian32(image.data() + kContentLengthField);
        if (contentEnd > image.size()) {
            problem = fmt::format("Firmware of {} bytes ends before the {} bytes its boot-data header announces",
                                  image.size(), contentEnd);
            return KV_UPGRADE_INVALID_FIRMWARE;
        }
    }
    return KV_UPGRADE_SUCCESS;
}

int KvQAPOFirmwareUpgrade::ReadPage(uint32_t offset, uint8_t* data, uint16_t length)
{
    const uint8_t device = static_cast<uint8_t>(eepromAddress + offset / kHalfSize);
    return camera->GenericI2CRead(device, kRegisterLength, offset % kHalfSize, length, data) < 0 ? -1 : 0;
}

int KvQAPOFirmwareUpgrade::VerifyPages(const std::vector<uint8_t>& image)
{
    std::array<uint8_t, kPageSize> page{};
    // Reads the pages in the same sizes they were written in, so the last page reads only its own
    // bytes.
    for (std::size_t offset = 0; offset < image.size(); offset += kPageSize) {
        const auto length = static_cast<uint16_t>(std::min<std::size_t>(kPageSize, image.size() - offset));
        if (ReadPage(static_cast<uint32_t>(offset), page.data(), length) != 0) {
            KvLogger::error("[{}][{}] Failed to read back the page at 0x{:05x}", kUpgrade, __LINE__, offset);
            return KV_UPGRADE_PROGRAM_FAIL;
        }
        // Only `length` bytes are compared, so the buffer's unused tail does not matter on the
        // last page.
        if (!std::equal(page.begin(), page.begin() + length, image.begin() + static_cast<std::ptrdiff_t>(offset))) {
            KvLogger::error("[{}][{}] The page at 0x{:05x} does not hold what was written", kUpgrade, __LINE__,
                            offset);
            return KV_UPGRADE_PROGRAM_FAIL;
        }
    }
    return KV_UPGRADE_SUCCESS;
}

int KvQAPOFirmwareUpgrade::UpgradeSensorFW(std::string path, std::function<void(int)> progress)
{
    std::vector<uint8_t> image;
    std::string problem;
    if (LoadImage(path, image, problem) != KV_UPGRADE_SUCCESS) {
        KvLogger::error("[{}][{}] {}", kUpgrade, __LINE__, problem);
        // LoadImage fails only with KV_UPGRADE_INVALID_FIRMWARE, and the same code is returned
        // here.
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    return Write(image, progress);
}

int KvQAPOFirmwareUpgrade::UpgradeSensorFWFromData(const std::vector<uint8_t>& image,
                                                   std::function<void(int)> progress)
{
    std::string problem;
    if (JudgeImage(image, problem) != KV_UPGRADE_SUCCESS) {
        KvLogger::error("[{}][{}] {}", kUpgrade, __LINE__, problem);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    return Write(image, progress);
}

int KvQAPOFirmwareUpgrade::Write(const std::vector<uint8_t>& image, const std::function<void(int)>& progress)
{
    KvLogger::info("[{}][{}] Start to clean sensor.", kUpgrade, __LINE__);
    if (CleanSensorFW() != 0) {
        KvLogger::error("[{}][{}] Failed to clean sensor.", kUpgrade, __LINE__);
        return KV_UPGRADE_ERASE_FAIL;
    }
    KvLogger::info("[{}][{}] Clean sensor done.", kUpgrade, __LINE__);

    const int written = WritePages(image, progress);
    if (written != KV_UPGRADE_SUCCESS)
        return written;
    // A write or read-back failure returns before any progress of 100 and before the header is
    // touched.
    const int verified = VerifyPages(image);
    if (verified != KV_UPGRADE_SUCCESS)
        return verified;
    ReportProgress(progress, 100);

    uint8_t version = 0;
    if (camera->GetHeaderVersion(version) < 0)
        return KV_UPGRADE_OTHER_ERROR;
    // A version-2 header ends here, with no fuse ID stamped and no checksums written.
    if (version == kVersion3) {
        // The header as it must end up: the image's bytes with this unit's fuse ID where it went in.
        std::array<uint8_t, sizeof(KvHeaderV3)> header{};
        std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(header.size()), header.begin());
        StampUniqueId(header);
        KvSleepMicroseconds(kReadBackPauseUs);
        const int fixed = FixChecksums(header);
        if (fixed != KV_UPGRADE_SUCCESS)
            return fixed;
        // The whole image once more, as it must stay: a cell that lost its value since its page
        // was read back shows here.
        std::vector<uint8_t> stamped(image);
        std::copy(header.begin(), header.end(), stamped.begin());
        // Failing only here gives KV_UPGRADE_VERIFY_FAIL, which a failure of the first
        // verification never gives.
        if (VerifyPages(stamped) != KV_UPGRADE_SUCCESS) {
            KvLogger::error("[{}][{}] The boot-data EEPROM does not hold what was written", kUpgrade, __LINE__);
            return KV_UPGRADE_VERIFY_FAIL;
        }
    }
    KvLogger::info("[{}][{}] DownloadBootdata Completed.", kUpgrade, __LINE__);
    return KV_UPGRADE_SUCCESS;
}

int KvQAPOFirmwareUpgrade::ReadIsp(uint16_t reg, uint8_t* bytes, uint16_t length)
{
    return camera->GenericI2CRead(kIspAddress, kRegisterLength, reg, length, bytes) < 0 ? -1 : 0;
}

int KvQAPOFirmwareUpgrade::WriteIsp16(uint16_t reg, uint16_t value)
{
    // Sent big-endian: 0x1234 goes out as 12 34.
    std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    if (camera->GenericI2CWrite(kIspAddress, kRegisterLength, reg, bytes.size(), bytes.data()) < 0)
        return -1;
    // Waits only after a successful write; a failed write returns at once.
    KvSleepMicroseconds(kWritePauseUs);
    return 0;
}

int KvQAPOFirmwareUpgrade::WriteIsp32(uint16_t reg, uint32_t value)
{
    std::array<uint8_t, 4> bytes = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    if (camera->GenericI2CWrite(kIspAddress, kRegisterLength, reg, bytes.size(), bytes.data()) < 0)
        return -1;
    KvSleepMicroseconds(kWritePauseUs);
    return 0;
}

// Returns 1 on a match, 0 after kPollReads reads without one, and -1 on a failed read; `last`
// keeps the final bytes read for the caller's log.
int KvQAPOFirmwareUpgrade::Poll(uint16_t reg, uint32_t awaited, uint16_t length, uint8_t* last)
{
    for (int read = 0; read < kPollReads; ++read) {
        if (ReadIsp(reg, last, length) != 0)
            return -1;
        if (BigEndian(last, length) == awaited)
            return 1;
        KvSleepMicroseconds(kPollPauseUs);
    }
    return 0;
}

int KvQAPOFirmwareUpgrade::BringUpIsp()
{
    if (WriteIsp16(kIspStartRegister, kIspStartValue) != 0)
        return -1;
    std::array<uint8_t, 2> last{};
    int found = Poll(kIspChipIdRegister, kIspChipId, last.size(), last.data());
    if (found < 0)
        return -1;
    if (found == 0) {
        KvLogger::error("[{}][{}] Can not found the ISP!", kCheck, __LINE__);
        return -1;
    }
    KvLogger::info("[{}][{}] Found the ISP!", kCheck, __LINE__);

    for (const BringUpWrite& write : kBringUpTable) {
        if (WriteIsp32(write.reg, write.value) != 0)
            return -1;
    }

    // After the table, the error register and then the boot-stage register must each read 0.
    found = Poll(kIspErrorRegister, 0, last.size(), last.data());
    if (found < 0)
        return -1;
    if (found == 0) {
        KvLogger::error("[{}][{}] Check ISP error fail, error = {:02x}{:02x}", kCheck, __LINE__, last[0], last[1]);
        return -1;
    }
    found = Poll(kBootStageRegister, 0, last.size(), last.data());
    if (found < 0)
        return -1;
    if (found == 0) {
        KvLogger::error("[{}][{}] Check ISP BOOTDATA STAGE fail, error = {:02x}{:02x}", kCheck, __LINE__, last[0],
                        last[1]);
        return -1;
    }
    return 0;
}

KvQAPOFirmwareUpgrade::Transaction KvQAPOFirmwareUpgrade::SensorTransaction(uint8_t sensor, uint16_t reg,
                                                                           uint16_t& value)
{
    // The || stops at the first failed write, so the engine is not started with only part of its
    // setup.
    if (WriteIsp32(kEngineSensor, sensor) != 0 || WriteIsp32(kEngineControl, kEngineAddressPhase) != 0 ||
        WriteIsp32(kEngineRegister, reg) != 0 || WriteIsp32(kEngineGo, kEngineStart) != 0)
        return Transaction::TransferError;

    std::array<uint8_t, 4> word{};
    // In the first phase, completion means GO has cleared and the control register reads 0.
    Transaction phase = FinishPhase("first", 0, word);
    if (phase != Transaction::Done)
        return phase;

    if (WriteIsp32(kEngineControl, kEngineReadPhase) != 0 || WriteIsp32(kEngineGo, kEngineStart) != 0)
        return Transaction::TransferError;
    phase = FinishPhase("second", kEngineReadPhase, word);
    if (phase != Transaction::Done)
        return phase;

    if (ReadIsp(kEngineData, word.data(), word.size()) != 0)
        return Transaction::TransferError;
    // The value is the low 16 bits of the big-endian data word: 00 00 12 34 gives 0x1234.
    value = static_cast<uint16_t>((word[2] << 8) | word[3]);
    return Transaction::Done;
}

KvQAPOFirmwareUpgrade::Transaction KvQAPOFirmwareUpgrade::FinishPhase(const char* which, uint32_t expected,
                                                                     std::array<uint8_t, 4>& word)
{
    // GO reading 0 means the engine finished the phase; otherwise `word` holds GO's last value for
    // the log.
    const int done = Poll(kEngineGo, 0, word.size(), word.data());
    if (done < 0)
        return Transaction::TransferError;
    if (done == 0) {
        KvLogger::warn("[{}][{}] Check ISP ADV_SIPM_GO fail, error = {:02x}{:02x}{:02x}{:02x}", kCheck, __LINE__,
                       word[0], word[1], word[2], word[3]);
        return Transaction::Failed;
    }
    if (ReadIsp(kEngineControl, word.data(), word.size()) != 0)
        return Transaction::TransferError;
    if (BigEndian(word.data(), word.size()) != expected) {
        KvLogger::warn("[{}][{}] Check ISP {} ADV_SIPM_0_CTL fail, error = {:02x}{:02x}{:02x}{:02x}", kCheck,
                       __LINE__, which, word[0], word[1], word[2], word[3]);
        return Transaction::Failed;
    }
    return Transaction::Done;
}

void KvQAPOFirmwareUpgrade::ProbeDirect(uint16_t& chipId, uint16_t& customerId)
{
    for (uint8_t sensor : kSensorCandidates) {
        // The read's result is not checked; a chip ID of 0 moves on to the next address. When no
        // address gives both IDs, the last values read are left for NameProduct.
        camera->AP1302SensorRegisterRead(sensor, kSensorChipIdRegister, chipId);
        KvLogger::debug("[{}][{}] Sensor chip ID: 0x{:04x}", kCheck, __LINE__, chipId);
        if (chipId == 0)
            continue;
        camera->AP1302SensorRegisterRead(sensor, kSensorCustomerIdRegister, customerId);
        KvLogger::debug("[{}][{}] Sensor customer ID: 0x{:04x}", kCheck, __LINE__, customerId);
        if (customerId != 0)
            return;
    }
}

int KvQAPOFirmwareUpgrade::ProbeThroughIsp(uint16_t& chipId, uint16_t& customerId)
{
    for (std::size_t index = 0; index < std::size(kSensorCandidates); ++index) {
        const uint8_t sensor = kSensorCandidates[index];
        KvLogger::debug("[{}][{}] Check Sensor {} ID 0x{:02x}", kCheck, __LINE__, index, sensor);
        Transaction result = SensorTransaction(sensor, kSensorChipIdRegister, chipId);
        if (result == Transaction::TransferError)
            return -1;
        // A Failed transaction counts as no sensor at this address and the search goes on; only a
        // TransferError ends the probe.
        if (result == Transaction::Failed || chipId == 0)
            continue;
        KvLogger::debug("[{}][{}] Sensor chip ID: 0x{:04x}", kCheck, __LINE__, chipId);
        result = SensorTransaction(sensor, kSensorCustomerIdRegister, customerId);
        if (result == Transaction::TransferError)
            return -1;
        if (result == Transaction::Failed)
            continue;
        KvLogger::debug("[{}][{}] Sensor customer ID: 0x{:04x}", kCheck, __LINE__, customerId);
        if (customerId != 0)
            return 0;
    }
    // Also returns 0 when no address gave both IDs, leaving NameProduct to judge what was read.
    return 0;
}

int KvQAPOFirmwareUpgrade::NameProduct(uint16_t chipId, uint16_t customerId, std::string& productName,
                                       std::string& colorCode)
{
    const auto part = SensorProductMap.find(chipId);
    if (part == SensorProductMap.end()) {
        KvLogger::error("[{}][{}] Unknown sensor chip", kCheck, __LINE__);
        return -1;
    }
    const auto color = CustomerColorMap.find(customerId);
    // An unknown customer ID is given colour code "C"; only an unknown chip ID fails.
    colorCode = color == CustomerColorMap.end() ? "C" : color->second;
    productName = "QAPO-" + part->second;
    return 0;
}

int KvQAPOFirmwareUpgrade::CheckProduct(std::string& productName, std::string& colorCode)
{
    std::array<uint8_t, 2> stage{};
    if (ReadIsp(kBootStageRegister, stage.data(), stage.size()) != 0)
        return -1;

    uint16_t chipId = 0;
    uint16_t customerId = 0;
    // A boot stage of FF FF takes the direct reads; any other value takes the bring-up and the
    // engine transactions.
    if (stage[0] == 0xFF && stage[1] == 0xFF) {
        // The ISP runs its boot data: its own sensor transfers work.
        ProbeDirect(chipId, customerId);
    } else if (BringUpIsp() != 0 || ProbeThroughIsp(chipId, customerId) != 0) {
        return -1;
    }
    return NameProduct(chipId, customerId, productName, colorCode);
}
