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
#include <utility>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"
#include "firmware/KvQAPUNXPFirmwareUpgrade.h"
#include "firmware/KvQAPUTIFirmwareUpgrade.h"

class KvInputFile;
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
    // The board MCU of a maker USB camera, at the address its registers answer on.
    explicit KvQAPUFirmwareUpgrade(KvKaveloCamera* camera);
    ~KvQAPUFirmwareUpgrade();
    KvQAPUFirmwareUpgrade(const KvQAPUFirmwareUpgrade&) = delete;
    KvQAPUFirmwareUpgrade& operator=(const KvQAPUFirmwareUpgrade&) = delete;

    int UpgradeSensorFW(std::string path, Progress progress);
    // The same from a file already open (`path` names it), read once.
    int UpgradeSensorFWFromFile(KvInputFile& file, const std::string& path, Progress progress);
    // The same three writes from an image already in memory: these bytes are judged and written.
    int UpgradeSensorFWFromData(const std::vector<uint8_t>& bytes, Progress progress);
    // Compares the firmware sections of an image with the MCU's flash through the boot loader the
    // board's MCU has (the TI loader's CRC, the NXP loader's read-back), writing nothing; the board
    // is left as it was found. KV_UPGRADE_SUCCESS with `same` set, or the failure's result.
    int VerifySensorFWFromData(const std::vector<uint8_t>& bytes, bool& same);
    // A judgement of a taken image's bytes against the board, made by the three upgrades above
    // before anything reaches the board: KV_UPGRADE_SUCCESS goes on, any other result is given up
    // with. None by default.
    using BoardCheck = std::function<int(const std::vector<uint8_t>&)>;
    void SetBoardCheck(BoardCheck check) { boardCheck = std::move(check); }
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
    // The same from an image's bytes; an image refused before anything reaches the board (another
    // MCU's, or one without the section) gives KV_UPGRADE_INVALID_FIRMWARE, so that a caller can
    // tell that nothing was written.
    int WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>& bytes, Progress progress = nullptr);
    int FlashProductInfoFromData(const std::vector<uint8_t>& bytes, Progress progress = nullptr);

    // What UpgradeSensorFW makes of an image before it reaches the board.
    enum class ImageVerdict {
        Taken,
        NoType,    // unreadable, or built for no MCU the library knows
        Unsuited,  // read, but its sections do not suit its MCU's flash
    };
    // Reads and checks a firmware image as UpgradeSensorFW does; `problem` says why it would be
    // refused. Refusals of the reader are logged by it.
    static ImageVerdict JudgeFirmwareImage(const std::string& path, KvQAPUFirmwareImage& reader,
                                           std::string& problem);
    // The same judgement of an image in memory.
    static ImageVerdict JudgeFirmwareImageData(const std::vector<uint8_t>& bytes, KvQAPUFirmwareImage& reader,
                                               std::string& problem);
    // The four version bytes of an image head or of the MCU's version register: "24.07.01.00".
    static std::string VersionText(const uint8_t* bytes);
    // Judges the calibration or product-information record of an image read into `reader` (of MCU
    // type `fileType`) for a board whose MCU is `deviceType`, as FlashProductInfo and
    // WriteIntrinsicsFromBinary do before the board enters its loader: 0, or -1 with the message
    // in `problem`. Logs nothing.
    static int JudgeSection(const KvQAPUFirmwareImage& reader, KV_MCU_TYPE fileType, KV_MCU_TYPE deviceType,
                            KV_FLASH_FW_TYPE type, std::string& problem);

    // The 1024-byte calibration block of a record: 40 register bytes, 0xFF, MD5 at 1008.
    static std::vector<uint8_t> BuildCalibrationBlock(const KvIntrinsics& intrinsics);

private:
    // False, with a message, when the camera has no control channel to reach the board.
    bool HasChannel(const char* who) const;
    // The board's MCU type, read once (from the boot loader that holds the board when its
    // application does not answer); false with "Failed to identify device." when nothing answers.
    bool IdentifyDevice(const char* who);
    // Recovery mode of an upgrade: the MCU-type read fails, or names no MCU while a boot loader
    // answers at the MCU's address, or the version reads 00 00 00 00; the device MCU type is then
    // TI, or NXP when only the NXP loader answers.
    bool DetectRecovery();
    KvQAPUTIFirmwareUpgrade& NewTIClient();
    KvQAPUNXPFirmwareUpgrade& NewNXPClient();
    // Reads an image into `reader` without touching the upgrader; its MCU type, or KV_MCU_OTHER
    // when it cannot be read.
    static KV_MCU_TYPE ReadImage(const std::string& path, KvQAPUFirmwareImage& reader);
    // The product record's place, as reading an image logs it.
    static void LogProductRecord(const KvQAPUFirmwareImage& reader);
    // Makes an accepted image the one the clients work on.
    void Adopt(const KvQAPUFirmwareImage& reader);
    void LogImage() const;
    // Starts the MCU's sensor check and polls it until it clears; -1 when it never does.
    int RunSensorCheck();
    // Judges what the reader loaded (`verdict`, `problem` from JudgeFirmwareImage*) and writes it.
    int UpgradeFrom(const KvQAPUFirmwareImage& reader, ImageVerdict verdict, const Progress& progress);
    // Writes a section of what `load` read into the reader (true when it read it); `refused` is the
    // result for an image that does not suit the board or has no such section.
    template <class Load>
    int FlashSection(Load&& load, KV_FLASH_FW_TYPE type, const char* who, const Progress& progress, int refused);

    KvKaveloCamera* camera;
    uint8_t mcuAddress;
    BoardCheck boardCheck;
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
