/*
 * Builds the state, need and text of a waiting bridge. The history overload finds the last write
 * recorded at the bridge's place: only an FX3 flash programmer whose last write targeted eeprom or
 * spi and ended well is told to replug, naming that write's start time, and every other case falls
 * back to the plain overload. A recovery camera's text names its selector.
 */
#include "firmware/BridgeState.h"

#include "firmware/StableSelector.h"
#include "firmware/WaitingBridge.h"

namespace kavelo {

std::string BridgeState::Port(const std::string& location)
{
    // With no slash the location is already a port and is returned whole.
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

BridgeState BridgeState::OfBridge(KvCypressDeviceType type, const std::string& location,
                                  const std::vector<HistoryWrite>& writes)
{
    const HistoryWrite* last = nullptr;
    // Keeps the last match in the order of `writes`, so a later write at the same place overrides
    // an earlier one.
    for (const HistoryWrite& write : writes)
        if (WaitingBridge::SamePlace(write.device.location, location))
            last = &write;
    const bool flash = last && last->target && (*last->target == "eeprom" || *last->target == "spi");
    if (type != KvCypressDeviceType::FX3Programmer || !flash || !last->endedWell())
        return OfBridge(type, location);
    const std::string memory = *last->target == "eeprom" ? "EEPROM" : "SPI flash";
    return {"flash_programmer", "replug",
            "running the flash programmer: its " + memory + " holds the bridge firmware written on " +
                last->startedText() + ", which it starts when powered off and on (plugged in again)"};
}

BridgeState BridgeState::OfRecoveryCamera(const CameraEntry& camera)
{
    return {"recovery", "bridge_firmware",
            "its bridge came up in recovery: needs firmware (kavelo firmware upgrade IMAGE " + StableSelector::Of(camera) +
                " --target eeprom|spi)"};
}

}  // namespace kavelo
