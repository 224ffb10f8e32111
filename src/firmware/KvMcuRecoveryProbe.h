// Tells what a QAPU board's MCU runs from what it answers, reading only: its application (the
// MCU-type and version registers), or one of its boot loaders holding the MCU's address after a
// write that did not end. A board is in recovery when the MCU-type read fails or names no known
// MCU, or the version reads 00 00 00 00 or FF FF FF FF (erased memory); the loaders are then asked
// in their own protocols, with requests that change nothing: the TI loader's ready register
// (0xBB reads 0x51 while it runs) first, then the NXP loader's ping (answered 5A A7 ...). A TI
// loader answers the application's reads with its error acknowledgement 0x51 and idle 0xFF
// bytes, the NXP loader with idle 0x00 bytes, so neither is ever taken for a version.
#pragma once

#include <array>
#include <cstdint>

#include "KvFirmwareApi.h"
#include "KvTypes.h"

class KvKaveloCamera;

class KvMcuRecoveryProbe {
public:
    // The MCU the camera's registers reach (KvMcuRegisters::DeviceAddress); touches nothing yet.
    explicit KvMcuRecoveryProbe(KvKaveloCamera* camera);

    // What the MCU runs now; `type` gets the MCU the application or the loader belongs to
    // (KV_MCU_OTHER when nothing tells).
    KvMcuState State(KV_MCU_TYPE& type);
    // Which loader answers at the MCU's address: KvMcuState::TIBootLoader, NXPBootLoader, or
    // NoAnswer when neither does.
    KvMcuState Loader();

    // Whether four version bytes are no version: all 0 (no application) or all 0xFF (erased).
    static bool Blank(const std::array<uint8_t, 4>& version);

private:
    bool TiLoaderAnswers();
    bool NxpLoaderAnswers();

    KvKaveloCamera* camera;
    uint8_t address;
};
