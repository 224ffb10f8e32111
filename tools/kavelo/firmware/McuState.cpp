/*
 * Queries the firmware API for a board MCU's state, either through an open camera or by I2C bus
 * and sub-device. The answer is turned into a key, a description and advice on what to do; both
 * queries give none when the API call returns non-zero.
 */
#include "firmware/McuState.h"

namespace kavelo {

std::optional<McuState> McuState::OfCamera(const std::shared_ptr<KvCamera>& camera)
{
    KvMcuState state = KvMcuState::NoAnswer;
    KV_MCU_TYPE type = KV_MCU_OTHER;
    if (KvGetMCUState(camera, state, type) != 0)
        return std::nullopt;
    return McuState(state, type);
}

std::optional<McuState> McuState::OfI2cBoard(uint8_t bus, const std::string& subdev)
{
    KvMcuState state = KvMcuState::NoAnswer;
    KV_MCU_TYPE type = KV_MCU_OTHER;
    if (KvGetMCUStateByI2C(bus, subdev, -1, state, type) != 0)
        return std::nullopt;
    return McuState(state, type);
}

// Either vendor's boot loader, or firmware whose version reads all 0 or all 255.
bool McuState::recovery() const
{
    return state_ == KvMcuState::TIBootLoader || state_ == KvMcuState::NXPBootLoader ||
           state_ == KvMcuState::NoFirmware;
}

std::string McuState::key() const
{
    // Both boot loaders share one key, and every state not listed maps to "no_answer".
    switch (state_) {
    case KvMcuState::Running: return "running";
    case KvMcuState::TIBootLoader:
    case KvMcuState::NXPBootLoader: return "boot_loader";
    case KvMcuState::NoFirmware: return "no_firmware";
    default: return "no_answer";
    }
}

std::optional<std::string> McuState::needs() const
{
    return recovery() ? std::optional<std::string>("mcu_firmware") : std::nullopt;
}

std::string McuState::words() const
{
    switch (state_) {
    case KvMcuState::Running: return "running its firmware";
    case KvMcuState::TIBootLoader: return "in its boot loader (TI)";
    case KvMcuState::NXPBootLoader: return "in its boot loader (NXP)";
    case KvMcuState::NoFirmware: return "without whole firmware: its version reads all 0 or all 255";
    default: return "not answering at its MCU's address";
    }
}

std::string McuState::advice(const std::string& roadOptions) const
{
    const std::string upgrade = "kavelo firmware upgrade IMAGE " + roadOptions;
    // For example, with NoFirmware this gives "without whole firmware: needs firmware (kavelo
    // firmware upgrade IMAGE " followed by the road's options and ")".
    if (recovery())
        return (state_ == KvMcuState::NoFirmware ? "without whole firmware" : "in its boot loader") +
               std::string(": needs firmware (") + upgrade + ")";
    if (state_ == KvMcuState::NoAnswer)
        return "not answering at its MCU's address: an MCU firmware write tries its boot loaders (" + upgrade + ")";
    // A running MCU, or any other state, is just described.
    return words();
}

}  // namespace kavelo
