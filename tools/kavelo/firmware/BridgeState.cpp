#include "firmware/BridgeState.h"

namespace kavelo {

std::string BridgeState::Port(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

BridgeState BridgeState::OfBridge(KvCypressDeviceType type, const std::string& location)
{
    const std::string command = "kavelo firmware upgrade IMAGE --bridge " + Port(location);
    if (type == KvCypressDeviceType::FX3Programmer)
        return {"flash_programmer", "bridge_firmware",
                "running the flash programmer: needs firmware (" + command + " --target eeprom|spi)"};
    return {"boot_loader", "bridge_firmware", "in its boot loader: needs firmware (" + command + ")"};
}

BridgeState BridgeState::OfRecoveryCamera(const CameraEntry& camera)
{
    return {"recovery", "bridge_firmware",
            "its bridge came up in recovery: needs firmware (kavelo firmware upgrade IMAGE -c " + camera.deviceNode +
                " --target eeprom|spi)"};
}

}  // namespace kavelo
