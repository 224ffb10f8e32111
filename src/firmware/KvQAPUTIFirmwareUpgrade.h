// Client of the TI bootstrap loader of a QAPU board's MCU, reached over the same I2C path as the
// MCU's registers. Frames: 0x80, length L (16-bit, command plus data), command, data, CRC-32 of
// command and data (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion), little-endian.
// The loader acknowledges every frame with one byte (0x00 accepted) and answers some with a
// response frame. The client works on the upgrader's image and section fields by reference.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"

class KvKaveloCamera;

class KvQAPUTIFirmwareUpgrade {
public:
    using Progress = std::function<void(int)>;
    using Password = std::array<uint8_t, 32>;

    static constexpr uint8_t kFrameHeader = 0x80;
    static constexpr uint8_t kBSLModeRegister = 0xBB;
    static constexpr uint8_t kBSLReady = 0x51;
    static constexpr uint32_t kMaxProgramChunk = 128;
    static constexpr uint32_t kVerifyBlock = 0x10000;
    // Environment variable holding the loader's unlock password as 64 hexadecimal digits.
    static constexpr const char* kPasswordVariable = "KAVELOSDK_TI_BSL_PASSWORD";

    KvQAPUTIFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress, std::vector<uint8_t>& image,
                            FirmwareHeader& header, uint32_t& productAddress, uint32_t& productLength,
                            uint32_t& calibrationAddress, uint32_t& calibrationLength, int& entryPath,
                            KV_MCU_TYPE& imageMcuType);

    int UpdateSensorFirmwareRevA(Progress progress);
    // Compares the control and boot-data sections of the image with the flash by the loader's CRC,
    // writing nothing: KV_UPGRADE_SUCCESS with `same` set, KV_UPGRADE_BSL_SWITCH_FAIL when the loader
    // is not reached, KV_UPGRADE_VERIFY_FAIL when it does not answer a CRC. The board then runs its
    // application again, unless `stayInLoader` (it was found in its boot loader).
    int VerifyFirmwareRevA(bool stayInLoader, bool& same);
    // Progress: 0 once the section is erased, up to 95 as its frames are programmed, 100 once it
    // is verified and the MCU runs again.
    int FlashSectionRevA(KV_FLASH_FW_TYPE type, bool fromImage, Progress progress = nullptr);
    int CleanSensorFirmwareRevA(KV_FLASH_FW_TYPE type);
    int ProgramSectionRevA(uint32_t address, uint32_t length, uint64_t offset, Progress progress, int from, int to);
    // 1 when the loader's CRC of the flash range is the image's, 0 when it is another, -1 when the
    // loader gave none.
    int VerifySectionRevA(uint32_t address, uint32_t length, uint64_t offset, bool verbose);

    int CheckDriver();
    int CheckDriverForUsb();
    int CheckDriverForMipi();
    int EnterBSLMode();
    int RetryEnterBSLMode();
    int TryConnectToBSLMode();
    int ResetBSLModeToZero();
    bool IsBSLReady();
    int ReadBSLMode(uint8_t& mode);
    int BSLRead(uint16_t head, uint16_t count, uint8_t* buffer);
    int ReadBSLResponseWithLength(uint16_t head, std::vector<uint8_t>& response);

    // CRC-32 of the loader over `length` bytes.
    static uint32_t Crc32(const uint8_t* data, size_t length);
    // The unlock password: the password of an erased device (32 bytes of 0xFF) while
    // kPasswordVariable is unset, else the 64 hexadecimal digits it holds. A variable that is set
    // but malformed gives none (with a warning): no other password is sent in its place, since a
    // loader may lock or erase itself on a wrong one. Never logged.
    static std::optional<Password> UnlockPassword();

private:
    // 0x80, L, 0x00, command, data, CRC.
    static std::vector<uint8_t> BuildFrame(uint8_t command, const std::vector<uint8_t>& data);
    static uint16_t HeadOf(const std::vector<uint8_t>& frame);
    int SendFrame(std::vector<uint8_t>& frame);
    // Acknowledgement then a 0x3B message with status 0; `what` ends up in the refusal message.
    int ReadAckAndStatus(uint16_t head);
    bool ImageHolds(uint64_t offset, uint32_t length) const;
    bool IsMipi() const;
    const char* ProductName() const;
    int SendStartApplication();
    // Sends the unlock password (UnlockPassword); 0 once the loader took it.
    int Unlock();
    int VerifyInBlocks(uint32_t address, uint32_t length, uint64_t offset);
    // The inclusive flash range an erase of `type` covers, from the TI layout; false (logged) when
    // the type or the section fields name no range the layout allows.
    bool EraseRange(KV_FLASH_FW_TYPE type, uint32_t& start, uint32_t& end) const;

    KvKaveloCamera* camera;
    uint8_t mcuAddress;
    std::vector<uint8_t>& image;
    FirmwareHeader& header;
    uint32_t& productAddress;
    uint32_t& productLength;
    uint32_t& calibrationAddress;
    uint32_t& calibrationLength;
    int& entryPath;
    KV_MCU_TYPE& imageMcuType;
};
