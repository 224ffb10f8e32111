// Front end of everything that touches the flash of a QAPU board's MCU: reads QAPU firmware
// images, tells which MCU the image and the board carry, and runs the TI or the NXP boot-loader
// client (falling back from TI to NXP for a board in recovery mode). It also reads the MCU's
// firmware version and type, erases sections, checks which product the board is, and reads and
// writes the lens intrinsics and the product-information section. Every board access goes
// through the camera it is bound to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"
#include "firmware/KvQAPUNXPFirmwareUpgrade.h"
#include "firmware/KvQAPUTIFirmwareUpgrade.h"

class KvKaveloCamera;
class KvQAPUFirmwareImage;

class KvQAPUFirmwareUpgrade {
public:
    using Progress = std::function<void(int)>;
    // The type fields hold this until the board or an image told.
    static constexpr KV_MCU_TYPE kMcuUnknown = static_cast<KV_MCU_TYPE>(3);
    static constexpr size_t kCalibrationBlockSize = 1024;
    static constexpr size_t kDigestOffset = 1008;

    KvQAPUFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress);
    ~KvQAPUFirmwareUpgrade();
    KvQAPUFirmwareUpgrade(const KvQAPUFirmwareUpgrade&) = delete;
    KvQAPUFirmwareUpgrade& operator=(const KvQAPUFirmwareUpgrade&) = delete;

    int UpgradeSensorFW(std::string path, Progress progress);
    int GetBootdataMCUType(std::string path);
    int GetMCUType(KV_MCU_TYPE& type);
    int GetQAPUFirmwareVersion(std::string& version);
    int CleanSensorFW(KV_FLASH_FW_TYPE type);
    int FlashEraseAllUnsecure(Progress progress = nullptr);
    int CheckProduct(std::string& productName, std::string& colorType);

    int GetIntrinsics(KvIntrinsics& intrinsics);
    // The section writes report progress in percent up to 100 as the section is programmed and
    // read back (`progress` may be empty).
    int WriteIntrinsics(KvIntrinsics intrinsics, Progress progress = nullptr);
    int WriteIntrinsicsFromBinary(std::string path, Progress progress = nullptr);
    int FlashProductInfo(std::string path, Progress progress = nullptr);

    // The 1024-byte calibration block of a record: 40 register bytes, 0xFF, MD5 at 1008.
    static std::vector<uint8_t> BuildCalibrationBlock(const KvIntrinsics& intrinsics);

private:
    // False, with a message, when the camera has no control channel to reach the board.
    bool HasChannel(const char* who) const;
    // The board's MCU type, read once; false with "Failed to identify device." when unreadable.
    bool IdentifyDevice(const char* who);
    KvQAPUTIFirmwareUpgrade& NewTIClient();
    KvQAPUNXPFirmwareUpgrade& NewNXPClient();
    // Reads an image into `reader` without touching the upgrader; its MCU type, or KV_MCU_OTHER
    // when it cannot be read.
    static KV_MCU_TYPE ReadImage(const std::string& path, KvQAPUFirmwareImage& reader);
    // Makes an accepted image the one the clients work on.
    void Adopt(const KvQAPUFirmwareImage& reader);
    void LogImage() const;
    // Starts the MCU's sensor check and polls it until it clears; -1 when it never does.
    int RunSensorCheck();
    int FlashSectionFromImage(std::string path, KV_FLASH_FW_TYPE type, const char* who, const Progress& progress);

    KvKaveloCamera* camera;
    uint8_t mcuAddress;
    int entryPath = 1;
    KV_MCU_TYPE deviceMcuType = kMcuUnknown;
    KV_MCU_TYPE imageMcuType = kMcuUnknown;
    FirmwareHeader header{};
    uint32_t productAddress = 0;
    uint32_t productLength = 0;
    uint32_t calibrationAddress = 0;
    uint32_t calibrationLength = 0;
    std::vector<uint8_t> image;
    std::unique_ptr<KvQAPUTIFirmwareUpgrade> tiClient;
    std::unique_ptr<KvQAPUNXPFirmwareUpgrade> nxpClient;
};
