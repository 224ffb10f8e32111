// The record of every write kavelo makes to a device's memory: firmware, boot data, product
// information, the MCU's whole-flash erase and the intrinsics. `firmware-history.jsonl` gets one
// JSON line when a write starts and one when it ends, each added with one `write` to the file
// opened for appending (KvOpenAppendFile) under the file's lock, so that programs writing at once
// never mix their lines, and each on the disk (fdatasync) before the program goes on: a power loss
// is what the record is for. A line goes in whole or not at all: one the disk took in part (a full
// disk) or did not keep is cut off again, and a cut line left at the file's end is cut off before
// the next line goes in, so that no record is ever joined to a fragment. A start without an end
// is a write that did not end (the program killed, the machine's power lost, or its end found no
// room). A history that cannot be written (no home, a read-only or full disk, a folder or file
// refused) costs one warning on standard error and never stops a write.
//
// Root's writes go to the machine's history (StateFolder::SystemPath), every other user's to
// their own (StateFolder::Path); every reader reads both, merged by the time each write started.
// A file that has reached kRotateAt is renamed `firmware-history.jsonl.1` (replacing the one
// before) by the next write's start, so that a history keeps its size bounded; readers read the
// `.1` before the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "CameraCatalog.h"

namespace kavelo {

class Descriptor;
class HistoryReader;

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

// What a read of the histories met besides the writes.
struct HistoryReport {
    std::vector<std::string> unreadable;                    // a folder or file that cannot be read, and why
    std::vector<std::pair<std::string, size_t>> skipped;    // a file, and the lines of it that are no record
    bool interrupted = false;                               // SIGINT or SIGTERM stopped the read
};

class FirmwareHistory {
public:
    static constexpr uint64_t kRotateAt = 4u << 20;
    // What a write's guards read of each history: its last bytes.
    static constexpr uint64_t kTail = 4u << 20;

    // The path of the history file this user's writes go to; empty when no state folder can be
    // named.
    static std::string Path();
    // The history files a reader reads: the machine's, then the user's own (when it is another).
    static std::vector<std::string> Files();

    // Records the start of `write` (its id, time, user and pid are filled in here).
    static void Start(HistoryWrite& write);
    // Records its end: `result` ("written", "failed", "not_written") and the message of a failure.
    static void End(HistoryWrite& write, const std::string& result, const std::string& message,
                    const std::optional<std::string>& versionAfter);

    // The writes recorded in the last kTail bytes of each history, oldest first; lines that are no
    // record are skipped, with one warning per file (once in a run). Nothing is read from a state
    // folder or history refused for a write; with `warn`, that costs the warning. A signal that
    // stops the read ends the command (status 130).
    static std::vector<HistoryWrite> Read(bool warn = false);
    // Every write recorded, oldest first, each given to `each` as it is read (false from it stops the
    // read): time in proportion to the histories' size, memory bounded whatever they hold.
    static HistoryReport Each(const std::function<bool(const HistoryWrite&)>& each, bool tail = false);
    // The warnings of what a read met: one per folder or file that cannot be read, one per file
    // with lines skipped.
    static void Warn(const HistoryReport& report);
    // The last write recorded of `device`; none when it has none.
    static std::optional<HistoryWrite> LastOf(const std::vector<HistoryWrite>& writes, const HistoryDevice& device);

private:
    static void Append(const HistoryWrite& write, bool start);
    static std::unique_ptr<Descriptor> OpenToAppend(const std::string& folder, std::string& problem);
    static std::unique_ptr<Descriptor> OpenLocked(const std::string& folder, std::string& problem);
    static bool StillNamed(const std::string& folder, int file);
    static bool AppendWhole(const std::string& folder, int file, const std::string& line);
    static off_t WholeLinesEnd(const std::string& folder, int file);
    static bool Full(int file);
    static void Rotate(const std::string& folder);
    static void SyncFolder(const std::string& folder);
    static std::string Parent(const std::string& folder);
    static std::string OwnFolder();
    static std::unique_ptr<Descriptor> OpenToRead(const std::string& folder, const char* name, bool system,
                                                  std::string& problem);
    static bool AddFolder(HistoryReader& reader, const std::string& folder, bool system, bool tail,
                          HistoryReport& report);
    static void Merge(std::vector<std::unique_ptr<HistoryReader>>& readers,
                      const std::function<bool(const HistoryWrite&)>& each);
    static void WarnSkipped(const HistoryReport& report);
    static void WarnOnce(const std::string& warning);
    // One warning in a run, the first: `doing` is "read" or "write".
    static void Warn(const std::string& problem, const char* doing);
};

}  // namespace kavelo
