// What a board MCU runs, as kavelo shows it (list, info, the firmware plans): its application,
// or a boot loader left holding it by a write that did not end (KvGetMCUState). A board in
// recovery has no version to show: its version registers answer a loader's bytes or erased
// memory, so none is read from it, and the command that finishes the write is named instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KaveloSDK.h"

namespace kavelo {

class McuState {
public:
    // None when the library cannot tell (no board MCU, or the board is being written).
    static std::optional<McuState> OfCamera(const std::shared_ptr<KvCamera>& camera);
    static std::optional<McuState> OfI2cBoard(uint8_t bus, const std::string& subdev);

    KvMcuState state() const { return state_; }
    // Whether the MCU runs no firmware of its own: a boot loader holds it, or its firmware was cut.
    bool recovery() const;
    // "running", "boot_loader", "no_firmware", "no_answer" (the JSON "state").
    std::string key() const;
    // "mcu_firmware" in recovery (the JSON "needs"); none otherwise.
    std::optional<std::string> needs() const;
    // "in its boot loader", "in its TI boot loader", "running its firmware" ...
    std::string words() const;
    // "in its boot loader: needs firmware (kavelo firmware upgrade IMAGE -c 1)": the state and
    // the command that brings firmware with `roadOptions` ("-c 1", "--i2c 4 --subdev ...").
    std::string advice(const std::string& roadOptions) const;

private:
    McuState(KvMcuState state, KV_MCU_TYPE type) : state_(state), type_(type) {}

    KvMcuState state_;
    KV_MCU_TYPE type_;
};

}  // namespace kavelo
