// The FX3 upgrade over the EZ-USB device library: every attached FX3 or SD3 boot device (or flash
// programmer) is programmed with the image, one after the other.
#pragma once

#include <string>
#include <vector>

#include "firmware/Fx3Download.h"

#include "firmware/KvFX3FirmwareUpgrade.h"

class KvFX3FirmwareUpgradeLinux : public KvFX3FirmwareUpgrade {
public:
    KvFX3FirmwareUpgradeLinux() = default;
    ~KvFX3FirmwareUpgradeLinux() override = default;

    // Reads the image once and programs every device (or the one at the port) with those bytes.
    int StartFX3FWUpgrade(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress) override;
    // The same with an image already in memory; `name` stands for it in messages (its file's path).
    int StartFX3FWUpgradeFromData(KV_FX3_FW_TARGET target, const std::vector<uint8_t>& image,
                                  std::function<void(int)> progress, const std::string& name);

    // Programs only the device at this USB port ("1-1.4"); empty: every device. With a port, no
    // boot device opened there gives -19.
    void RestrictToPort(std::string portText) { m_port = std::move(portText); }

private:
    int Program(KV_FX3_FW_TARGET target, const Fx3Image& image, const std::function<void(int)>& progress);
    int ProgramDevices(int count, KV_FX3_FW_TARGET target, const Fx3Image& image,
                       const std::function<void(int)>& progress);

    std::string m_port;
};
