// The board features that the MCU firmware of the QAPU boards provides, shared by the USB (DRO)
// and the MIPI CSI-2 (QAPU) camera classes: the work-mode test, eHDR with its choice between MCU
// and AP1302 registers, the image sensor's flash output, the trigger mode, the frame timestamp,
// the frame counter and their resets. What differs between the two families is data
// (KvMcuBoardTraits); everything else goes through the owning camera's own operations and its
// MCU register access.
#pragma once

#include <cstdint>
#include <string>

#include "KvTypes.h"
#include "models/KvEhdrControls.h"

class KvKaveloCamera;
class KvMcuRegisters;

struct KvMcuBoardTraits {
    enum class Trigger : uint8_t {
        McuRegister,  // MCU register 0x317A holds 0x0380 + mode
        V4L2Control,  // the sensor driver's trigger control, value as given
    };
    Trigger trigger;
    // The MIPI family's ATM-weight cross-check message has a space after its prefix.
    bool spacedAtmWeightMessage;
};

class KvMcuBoardFeatures {
public:
    static constexpr uint16_t kSensorChipIdRegister = 0x3008;
    static constexpr uint16_t kWorkModeRegister = 0x3176;
    static constexpr uint16_t kTriggerRegister = 0x317A;
    static constexpr uint16_t kResetRegister = 0x3184;
    static constexpr uint16_t kTimestampRegister = 0x3186;
    static constexpr uint16_t kFrameCountRegister = 0x318E;
    static constexpr uint32_t kTriggerControl = 0x982905;
    // From this MCU firmware on, the eHDR registers lie in the MCU.
    static constexpr const char* kMcuEhdrFirmware = "26.03.00.01";

    // Bound to its camera for the camera's life; touches no device.
    KvMcuBoardFeatures(KvKaveloCamera& camera, KvMcuRegisters& mcu, KvMcuBoardTraits traits);
    // The eHDR operations hold this object's address: never copied.
    KvMcuBoardFeatures(const KvMcuBoardFeatures&) = delete;
    KvMcuBoardFeatures& operator=(const KvMcuBoardFeatures&) = delete;

    // True when the camera's own work-mode read succeeds with WORK.
    bool SystemStatusWork();
    int GetSensorWorkMode(KV_SENSOR_MODE& mode);

    // Whether the eHDR registers lie in the MCU: decided at the first call from the MCU firmware
    // version, then kept for this object's life.
    bool GeteHDRFromMCU();
    int ReadeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t& value);
    int WriteeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t value);

    int GetTimestamp(float& timestamp);
    int ResetTimestamp();
    int GetFrameCount(uint8_t& count);
    int ResetFrameCount();

    int GetTriggerMode(int& value, int& flag);
    int SetTriggerMode(int value);
    int GetFlashMode(int& value, int& flag);
    int SetFlashMode(int value);

    // The eHDR operations over this board's eHDR registers.
    KvEhdrControls& Ehdr() { return ehdr; }

private:
    struct FlashPattern;

    bool IsOpen() const;
    // The eHDR operations over this board's eHDR registers, every pair behind the camera's eHDR
    // support.
    KvEhdrControls MakeEhdrControls();
    // Reads the reset byte, sets `bit` in it and writes the register back.
    int SetResetBit(uint8_t bit);
    // The flash row of a sensor product: what each mode writes, in order, and how it reads back.
    static const FlashPattern* FindFlashPattern(const std::string& product);
    // The flash row of the sensor on this board, or null with the refusal logged.
    const FlashPattern* SensorFlashPattern(const char* who);

    KvKaveloCamera& camera;
    KvMcuRegisters& mcu;
    KvMcuBoardTraits traits;
    bool ehdrSourceDecided = false;
    bool ehdrInMcu = false;
    KvEhdrControls ehdr;
};
