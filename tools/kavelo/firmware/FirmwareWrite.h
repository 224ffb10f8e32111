// One write of a firmware command, the same for every road: what will change is shown first (the
// device, the road, what is there now, the image, whether it is newer, the same or older, an
// estimate of the time), then judged by version, then asked (y/N on a terminal; --yes without
// one), then written under a WriteSignalGuard with progress, then read back and answered, still
// under the guard: once the write has started the status is the write's. The road's lock is taken
// by the caller before and held to the end.
//
// Every write is recorded in the firmware history when it starts and when it ends. A device whose
// last recorded write did not end is named so in the plan, with that write's image; the same
// road's write of the version it already reads then finishes that write instead of being
// answered "already at".
//
// The answer in --json mode is one document of the same keys whatever the outcome, once the plan
// is made: the plan, what was written and checked, the history's result, why nothing was written
// on a status of 0 (`skipped`), and the error of any other status (null otherwise), its line on
// standard error too. Refusals before the plan (the image, the lock, the selector) have no plan
// to show and answer {"error": ...} alone.
//
// Versions: an image whose version equals the device's is not written (status 0,
// "already at ...", the plan's change line "same version: not written") unless --allow-reinstall; an older one, or boot data of an older header layout
// than the device's, is refused (status 4) unless --allow-older. A device whose version cannot be
// read, or reads garbled (FirmwareVersion), is in recovery and is written whatever the image's
// version; an image without a version is not compared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "program/Context.h"
#include "firmware/FirmwareHistory.h"
#include "firmware/FirmwareImage.h"

namespace kavelo {

struct WritePlan {
    std::optional<CameraEntry> camera;      // the camera written, when the road has one
    std::string device;                     // the device as the lines name it
    HistoryDevice recorded;                 // the device as the firmware history records it
    std::string what;                       // "MCU firmware", "bridge firmware", ...
    std::string road;                       // "mcu-usb", "mcu-i2c", "bridge", "bridge-program-mode", ...
    std::string roadText;                   // the road in words
    std::string locked;                     // what the held lock covers
    std::shared_ptr<void> lock;             // held until the plan goes
    std::optional<std::string> target;      // "ram", "eeprom", "spi" for an FX3 image
    std::optional<std::string> versionNow;
    std::string nowText;                    // what the device holds now, when "WHAT VERSION" does not say it
    std::string willText;                   // what it will hold, when the image line does not say it
    std::optional<FirmwareImage> image;
    std::optional<std::string> expected;    // the image's version, compared with versionNow and read back
    std::optional<int> layoutNow;           // boot data: the header layout (2, 3) the device holds ...
    std::optional<int> layoutImage;         // ... and the image's, compared before the versions
    uint64_t writeSize = 0;
    int estimateSeconds = 1;
    // The write itself: 0 when done and checked, else the library's result.
    std::function<int(const std::function<void(int)>&)> write;
    // The version after the write; none when the road cannot read it.
    std::function<std::optional<std::string>()> readBack;
    std::string readBackName;               // what readBack gives, before it in the answer ("product ")
    std::optional<std::string> readBackMust;  // what readBack must give, when not `expected`
    // The write compares what it wrote with what the device reads back (the MCU loaders' checks,
    // the EEPROM and flash read back), and the answer's words for it ("the EEPROM holds what was
    // written"; empty when the version read back says enough).
    bool contentsCompared = false;
    std::string contentsText;
    // Lines of the plan after the version line: what the road found and skips (a board in its
    // boot loader, whose write this one finishes).
    std::vector<std::string> notes;
    // The answer's line after the write, when "wrote WHAT to DEVICE" does not say it.
    std::string doneText;
    // After a write: where the device is now when it did not come back by itself, and what brings it
    // back ("the camera waits as its flash programmer at 1-2 ..."), a line of its own after the
    // answer's; empty when nothing needs saying.
    std::function<std::string()> whereNow;
    // The line for a failed write: what happened and what to do next.
    std::function<std::string(int)> failure;
    // The library's result for an image it refused before anything reached the device (0 on a road
    // whose results do not tell): recorded as not written, with the library's reason, and no
    // advice to run the command again, which would be refused the same way.
    int refusedBeforeWrite = 0;
};

struct WriteChoice {
    bool yes = false;     // --yes: no question
    bool dryRun = false;  // everything but the write
    bool allowReinstall = false;  // write an image of the version the device holds
    bool allowOlder = false;      // write an older version, or boot data of an older layout
};

class FirmwareWrite {
public:
    // Throws CommandError: kExitUsage without a terminal and without --yes, kExitRefused when the
    // answer is no or the image is older, kExitInterrupted for a signal before the write,
    // kExitFailed when it fails or reads back wrong. An image of the device's own version without
    // --allow-reinstall is answered "already at" with nothing written.
    static void Run(Context& context, WritePlan& plan, const WriteChoice& choice);

    // "about 40 s", "about 3 min".
    static std::string Estimate(int seconds);
};

}  // namespace kavelo
