// The boot-data EEPROM of a QAPO board (an AP1302 without MCU, booting from a 128 KiB I2C
// EEPROM): erases it, writes a boot-data image into it, stamps the sensor's unique ID into the
// version-3 header at its start and fixes the header's checksums; and tells the product from the
// AP1302 and the image sensor behind it. Everything goes through the owning camera's operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KvTypes.h"

class KvKaveloCamera;

class KvQAPOFirmwareUpgrade {
public:
    static constexpr std::size_t kEepromSize = 131072;
    static constexpr uint32_t kHalfSize = 0x10000;
    static constexpr uint16_t kPageSize = 128;
    static constexpr uint8_t kRegisterLength = 2;

    static constexpr uint8_t kIspAddress = 0x3D;
    static constexpr uint16_t kIspChipIdRegister = 0x0000;
    static constexpr uint16_t kIspChipId = 0x0265;
    static constexpr uint16_t kIspErrorRegister = 0x0006;
    static constexpr uint16_t kBootStageRegister = 0x6002;
    static constexpr uint16_t kIspStartRegister = 0xF05A;
    static constexpr uint16_t kIspStartValue = 0x0014;

    static constexpr uint16_t kSensorChipIdRegister = 0x3000;
    static constexpr uint16_t kSensorCustomerIdRegister = 0x31FE;

    static constexpr int kPollReads = 20;
    static constexpr uint32_t kPollPauseUs = 100000;
    static constexpr uint32_t kWritePauseUs = 50000;
    static constexpr uint32_t kReadBackPauseUs = 1000000;

    // Bound to its camera (not owned) and the EEPROM's first I2C address; touches no device.
    KvQAPOFirmwareUpgrade(KvKaveloCamera* camera, uint8_t eepromAddress);

    // 0, or -1 at the first page that does not take its 0xFF bytes.
    int CleanSensorFW();
    // A KV_UPGRADE_RESULT. An empty progress callback is skipped. Every page is read back after
    // the write; with a version-3 header, the whole image is read back once more after the fuse
    // ID and the checksums went in and compared with the bytes as they must stay
    // (KV_UPGRADE_VERIFY_FAIL, logged, on a difference).
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress);
    // The same with an image already in memory: these bytes are judged and written.
    int UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress);
    // 0 with both texts set, or -1 with both untouched.
    int CheckProduct(std::string& productName, std::string& colorCode);

    // Reads a boot-data image file as an upgrade does before it erases anything: at most one byte
    // more than the EEPROM holds. KV_UPGRADE_SUCCESS, or KV_UPGRADE_INVALID_FIRMWARE with the
    // reason in `problem` for a file that is missing, empty, too large, does not begin with a whole
    // version-2 or -3 header, or ends before the content its version-3 header announces. Logs
    // nothing.
    static int LoadImage(const std::string& path, std::vector<uint8_t>& image, std::string& problem);
    // The same judgement of an image already in memory.
    static int JudgeImage(const std::vector<uint8_t>& image, std::string& problem);

private:
    enum class Transaction { Done, Failed, TransferError };

    // One page at an EEPROM offset: the offset's half picks the device, the offset within the
    // half is the register.
    int WritePage(uint32_t offset, const uint8_t* data, uint16_t length);
    int ReadPage(uint32_t offset, uint8_t* data, uint16_t length);
    // Writes an image LoadImage or JudgeImage took.
    int Write(const std::vector<uint8_t>& image, const std::function<void(int)>& progress);
    // Progress after every page but the last; the caller reports 100 once the pages are verified.
    int WritePages(const std::vector<uint8_t>& image, const std::function<void(int)>& progress);
    // Reads every page back over the path it was written; KV_UPGRADE_PROGRAM_FAIL on a difference.
    int VerifyPages(const std::vector<uint8_t>& image);
    // Writes the sensor's fuse ID into the header and into `header`, pair by pair as it succeeds.
    void StampUniqueId(std::array<uint8_t, sizeof(KvHeaderV3)>& header);
    // Sums `header` (the image's with the stamped ID), checks the EEPROM holds it, writes both
    // checksums and reads the whole header back.
    int FixChecksums(std::array<uint8_t, sizeof(KvHeaderV3)>& header);

    int ReadIsp(uint16_t reg, uint8_t* bytes, uint16_t length);
    // A 16-bit or 32-bit ISP register written most significant byte first, then the 50 ms pause.
    int WriteIsp16(uint16_t reg, uint16_t value);
    int WriteIsp32(uint16_t reg, uint32_t value);
    // Reads up to 20 times, 100 ms after every read that does not show `awaited`. 1 when it did,
    // 0 when it never did, -1 for a failed read; `last` holds the bytes last read.
    int Poll(uint16_t reg, uint32_t awaited, uint16_t length, uint8_t* last);

    int BringUpIsp();
    void ProbeDirect(uint16_t& chipId, uint16_t& customerId);
    int ProbeThroughIsp(uint16_t& chipId, uint16_t& customerId);
    Transaction SensorTransaction(uint8_t sensor, uint16_t reg, uint16_t& value);
    // Waits for the engine's go bit to clear, then checks its control word against `expected`; a
    // warning names the phase (`which`) whose word is off.
    Transaction FinishPhase(const char* which, uint32_t expected, std::array<uint8_t, 4>& word);
    int NameProduct(uint16_t chipId, uint16_t customerId, std::string& productName, std::string& colorCode);

    KvKaveloCamera* camera;
    uint8_t eepromAddress;
};
