// Client of the NXP boot loader of a QAPU board's MCU over I2C: framing packets (0x5A, type,
// payload length and CRC-16/XMODEM for command and data packets), command packets with their
// responses, data phases of WriteMemory and ReadMemory, and the flashing sequences built on them.
// The client works on the upgrader's image and section fields by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KvTypes.h"
#include "firmware/FirmwareHeader.h"

class KvKaveloCamera;

class KvQAPUNXPFirmwareUpgrade {
public:
    using Progress = std::function<void(int)>;

    static constexpr uint8_t kStart = 0x5A;
    static constexpr uint8_t kAck = 0xA1;
    static constexpr uint8_t kCommand = 0xA4;
    static constexpr uint8_t kData = 0xA5;
    static constexpr uint8_t kPing = 0xA6;
    static constexpr uint8_t kPingResponse = 0xA7;
    static constexpr uint8_t kFallbackAddress = 0x10;
    static constexpr uint16_t kResponseLength = 18;

    KvQAPUNXPFirmwareUpgrade(KvKaveloCamera* camera, uint8_t mcuAddress, std::vector<uint8_t>& image,
                             FirmwareHeader& header, uint32_t& productAddress, uint32_t& productLength,
                             uint32_t& calibrationAddress, uint32_t& calibrationLength, KV_MCU_TYPE& imageMcuType);

    // Framing and commands.
    static int CRC16(uint32_t length, const uint8_t* data, uint8_t* out);
    int BSLRead(uint16_t count, uint8_t* buffer);
    int CheckCommand(uint32_t length, const uint8_t* frame);
    int SendAckByBSL();
    int PingDevice();
    int GetSystemDeviceId();
    int GetBSLVersion();
    int GetMaxPacketSize();
    int RunCommandPack(const std::vector<uint8_t>& head, uint32_t first, uint32_t second, bool longWait);
    int StartReadMemoryByBSL(uint32_t address, uint32_t count);
    int ReadMemoryChunkByBSL(uint32_t count, std::vector<uint8_t>& crcBuffer, std::vector<uint8_t>& frame);
    int FinishReadMemoryByBSL();
    int ReadMemoryByBSL(uint32_t address, uint32_t count, uint8_t* out);
    int ExecuteDevice();
    int ResetDevice();
    int FlashEraseAllUnsecureCommand();

    // Flashing sequences.
    int InitBSLModeRevB();
    int UpdateSensorFirmwareRevB(Progress progress);
    // Reads the control and boot-data sections back and compares them with the image, writing
    // nothing: KV_UPGRADE_SUCCESS with `same` set, KV_UPGRADE_INIT_FAIL when the loader does not
    // answer, KV_UPGRADE_VERIFY_FAIL when a read fails. The board then runs its application again,
    // unless `stayInLoader` (it was found in its boot loader).
    int VerifyFirmwareRevB(bool stayInLoader, bool& same);
    // Progress: 0 once the section is erased, up to 60 as its packets are programmed, up to 99
    // as they are read back, 100 once the MCU runs again.
    int FlashSectionRevB(KV_FLASH_FW_TYPE type, bool fromImage, Progress progress = nullptr);
    int CleanSensorFirmwareRevB(KV_FLASH_FW_TYPE type);
    int EraseFlashRegionRevB(uint32_t address, uint32_t length);
    int ProgramSectionRevB(uint32_t address, uint32_t length, uint64_t offset, Progress progress, int start, int end);
    int VerifyData(uint32_t address, uint32_t length, const uint8_t* expected, Progress progress, int start, int end);
    // Progress: 0 once the loader answers, 100 once the flash is erased (one command does it all).
    int FlashEraseAllUnsecure(Progress progress = nullptr);

    uint8_t McuAddress() const { return mcuAddress; }
    int32_t MaxPacketSize() const { return maxPacketSize; }

private:
    // The write rule: up to three attempts, 200 ms apart, with their warnings; `who` names the
    // operation in the messages.
    int WriteFrame(const std::vector<uint8_t>& frame, uint8_t address, const char* who, bool reportFailure);
    int WriteFrame(const std::vector<uint8_t>& frame, const char* who);
    int ReadFrom(uint8_t address, uint16_t count, uint8_t* buffer);
    static std::vector<uint8_t> CommandFrame(const std::vector<uint8_t>& payload);
    static std::vector<uint8_t> DataFrame(const uint8_t* data, uint16_t length);
    // 0x5A, type, payload length, CRC, payload.
    static std::vector<uint8_t> Packet(uint8_t type, const uint8_t* payload, uint16_t length);
    // The command exchange; `response` receives the 18-byte response. 0, -1 device ACK wrong,
    // -2 response refused, -3 host ACK not sent.
    int Exchange(const std::vector<uint8_t>& frame, uint32_t waitUs, bool longWait, const char* who,
                 std::vector<uint8_t>& response, std::vector<uint8_t>& ack);
    // A three-parameter command exchange with the messages of RunCommandPack, named `who`.
    int PackCommand(const std::vector<uint8_t>& payload, bool longWait, const char* who);
    int SimpleCommand(const std::vector<uint8_t>& frame, uint32_t waitUs, const char* who);
    int PingAt(uint8_t address);
    // Largest data payload one packet may carry for the loader and this camera; 0 when none.
    uint32_t DataPacketLimit(bool writing) const;
    uint32_t WritableFrameBytes() const;
    uint32_t ReadableFrameBytes() const;
    bool ImageHolds(uint64_t offset, uint32_t length) const;
    // The region an erase of `type` covers, from the NXP layout; false (logged) when the type or
    // the section fields name no region the layout allows.
    bool EraseRegion(KV_FLASH_FW_TYPE type, uint32_t& address, uint32_t& length) const;
    // Steps of the firmware upgrade: the control section against the loader's entry point, the
    // gap-marker test, the erase, the control section.
    bool ControlSuitsLoader() const;
    bool GapMarked();
    int CleanForUpgrade(bool keepGap);
    int ProgramControl(bool keepGap, const Progress& progress);
    const char* ProductName() const;

    KvKaveloCamera* camera;
    uint8_t mcuAddress;
    std::vector<uint8_t>& image;
    FirmwareHeader& header;
    uint32_t& productAddress;
    uint32_t& productLength;
    uint32_t& calibrationAddress;
    uint32_t& calibrationLength;
    int32_t maxPacketSize = 0;
    KV_MCU_TYPE& imageMcuType;
};
