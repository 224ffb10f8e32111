// A camera that waits as its bridge: a program-mode write (road "bridge-program-mode" in the
// firmware history, whatever its result) switched the camera's FX3 or FX20 into program mode, and a
// boot loader or the FX3 flash programmer waits at the camera's USB location now. The camera is
// not listed as a camera then, and every camera listed after it has moved up one index; `list`,
// the selectors and the index guard name it by what the history recorded of it (its product and
// serial number) with what brings it back:
// - the last write there (on either road) failed or did not end: the `--bridge` command of that
//   write finishes it (the bridge keeps its program mode until then);
// - it was written whole to the EEPROM or the SPI flash: the flash programmer keeps the bridge
//   until the camera is plugged in again (or powered off and on), when it starts the new firmware.
// A bridge that no recorded program-mode write left is no camera's, and is not found here. While
// the history holds a bridge write still running, nothing is found: listing the bridges would ask
// the one being written for its strings in the middle of the write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareHistory.h"
#include "KaveloSDK.h"

namespace kavelo {

class WaitingBridge {
public:
    HistoryWrite programMode;  // the last program-mode write at the location
    HistoryWrite last;         // the last write there on either road (the program-mode one, or a --bridge one)
    cameraInfo bridge;         // the device waiting there now
    KvCypressDeviceType type = KvCypressDeviceType::None;

    // Every camera waiting as a bridge now; none when the USB devices cannot be listed.
    static std::vector<WaitingBridge> Find();
    static std::vector<WaitingBridge> Find(const std::vector<HistoryWrite>& writes);
    // The last program-mode write of each camera (by serial number, else by USB location), oldest
    // first.
    static std::vector<HistoryWrite> LastProgramModeWrites(const std::vector<HistoryWrite>& writes);
    // Whether two USB locations are one, or one lies inside the other (a camera behind its bridge).
    static bool SamePlace(const std::string& a, const std::string& b);
    // "1-2" of a location path.
    static std::string Port(const std::string& location);

    std::string port() const { return Port(bridge.locationPath); }
    // "DRO Simulated (serial SIM0000001)"
    std::string camera() const;
    // "flash programmer", "FX3 boot loader", "FX20 boot loader"
    std::string as() const;
    // "DRO Simulated (serial SIM0000001) waiting as its flash programmer at 1-2"
    std::string text() const;
    // "flash_programmer" or "boot_loader"
    std::string state() const;
    // Whether the camera's firmware is written whole and the camera only needs to start it.
    bool written() const;
    // "replug" when written(), else "bridge_firmware".
    std::string needs() const;
    // What brings the camera back: the command that finishes the write, or the replug.
    std::string advice() const;
    // The command that finishes the write (`kavelo firmware upgrade IMAGE --bridge 1-2 --target ram --yes`).
    std::string finishingCommand() const;
};

}  // namespace kavelo
