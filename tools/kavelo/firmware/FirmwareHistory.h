// The record of every write kavelo makes to a device's memory: firmware, boot data, product
// information, the MCU's whole-flash erase and the intrinsics. `firmware-history.jsonl` in the
// state folder (StateFolder) gets one JSON line when a write starts and one when it ends, each
// added with one `write` to the file opened for appending (KvOpenAppendFile), so that programs
// writing at once never mix their lines. A start without an end is a write that did not end (the
// program killed, the machine's power lost). A history that cannot be written (no home, a read-only
// or full disk, a folder or file refused) costs one warning on standard error and never stops a
// write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/CameraCatalog.h"

namespace kavelo {

// The device a write went to, as it was named then.
struct HistoryDevice {
    std::string product;   // the name it gave ("DRO Simulated"), or the kind of bridge
    std::string serial;    // empty when it has none
    std::string location;  // its USB location path, or "i2c-4" for a board on a bus
    std::string node;      // its video node, usbfs node or sub-device

    // Whether two records name one device: by serial number when both have one, else by location,
    // else by node.
    bool same(const HistoryDevice& other) const;
    // "DRO Simulated (serial SIM0000001) at 1-2"
    std::string text() const;

    static HistoryDevice Of(const CameraEntry& camera);
};

struct HistoryImage {
    std::string path;  // absolute
    uint64_t size = 0;
    std::string sha256;
};

// One write: its start record, and what its end record added.
struct HistoryWrite {
    std::string id;       // pairs the end with its start
    std::string started;  // "2026-12-13T22:44:05Z"
    std::string ended;    // empty when no end was recorded
    std::string user;
    int64_t pid = 0;
    HistoryDevice device;
    std::string road;     // as the write's answer names it ("mcu-usb", "bridge-program-mode", ...)
    std::string what;     // "MCU firmware", ...
    std::optional<std::string> target;  // "ram", "eeprom", "spi" for an FX3 image
    std::optional<HistoryImage> image;
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::string result;   // "written", "failed", "not_written"; empty without an end
    std::string message;  // why it failed; empty otherwise

    bool endedWell() const { return result == "written"; }
    // No end was recorded and its process no longer runs.
    bool didNotEnd() const;
    // "2026-12-13 22:44" in local time.
    std::string startedText() const;
};

class FirmwareHistory {
public:
    // The history file's path; empty when no state folder can be named.
    static std::string Path();

    // Records the start of `write` (its id, time, user and pid are filled in here).
    static void Start(HistoryWrite& write);
    // Records its end: `result` ("written", "failed", "not_written") and the message of a failure.
    static void End(HistoryWrite& write, const std::string& result, const std::string& message,
                    const std::optional<std::string>& versionAfter);

    // The writes recorded, oldest first; lines that are no record are skipped. Nothing is read from
    // a state folder or history refused for a write; with `warn`, that costs the warning.
    static std::vector<HistoryWrite> Read(bool warn = false);
    // The last write recorded of `device`; none when it has none.
    static std::optional<HistoryWrite> LastOf(const std::vector<HistoryWrite>& writes, const HistoryDevice& device);

private:
    static void Append(const HistoryWrite& write, bool start);
    static std::string Contents(bool warn);
    // One warning in a run, the first: `doing` is "read" or "write".
    static void Warn(const std::string& problem, const char* doing);
};

}  // namespace kavelo
