// Programs an FX3 USB bridge that came up in its boot loader: into RAM, I2C EEPROM or SPI flash.
#pragma once

#include <functional>
#include <string>

#include "KvTypes.h"

class KvGenericCamera;

class KvFX3FirmwareUpgrade {
public:
    KvFX3FirmwareUpgrade() = default;
    virtual ~KvFX3FirmwareUpgrade() = default;
    KvFX3FirmwareUpgrade(const KvFX3FirmwareUpgrade&) = delete;
    KvFX3FirmwareUpgrade& operator=(const KvFX3FirmwareUpgrade&) = delete;

    // 0 on success, else a negative result.
    virtual int StartFX3FWUpgrade(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress) = 0;

    // Asks a running, open USB camera to restart its bridge into the FX3 boot loader (extension
    // unit 3, selector 2, one byte 1). 0, or -1 when the request fails or cannot be made.
    int GotoFX3ProgramMode(KvGenericCamera* camera);
};
