// The FX3 upgrade over the EZ-USB device library: every attached FX3 or SD3 boot device (or flash
// programmer) is programmed with the image, one after the other.
#pragma once

#include <string>

#include "firmware/KvFX3FirmwareUpgrade.h"

class KvFX3FirmwareUpgradeLinux : public KvFX3FirmwareUpgrade {
public:
    KvFX3FirmwareUpgradeLinux() = default;
    ~KvFX3FirmwareUpgradeLinux() override = default;

    int StartFX3FWUpgrade(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress) override;

    // Programs only the device at this USB port ("1-1.4"); empty: every device. With a port, no
    // boot device opened there gives -19.
    void RestrictToPort(std::string portText) { m_port = std::move(portText); }

private:
    int ProgramDevices(int count, KV_FX3_FW_TARGET target, const std::string& path,
                       const std::function<void(int)>& progress);

    std::string m_port;
};
