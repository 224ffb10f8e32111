// One write of a firmware command, the same for every road: what will change is shown first (the
// device, the road, the version now, the image's version, an estimate of the time), then asked
// (y/N on a terminal; --yes without one), then written under a WriteShield with progress, then
// read back and answered. The road's lock is taken by the caller before and held to the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CameraCatalog.h"
#include "Context.h"
#include "FirmwareImage.h"

namespace kavelo {

struct WritePlan {
    std::optional<CameraEntry> camera;      // the camera written, when the road has one
    std::string device;                     // the device as the lines name it
    std::string what;                       // "MCU firmware", "bridge firmware", ...
    std::string road;                       // "mcu-usb", "mcu-i2c", "bridge", "bridge-program-mode", ...
    std::string roadText;                   // the road in words
    std::string locked;                     // what the held lock covers
    std::shared_ptr<void> lock;             // held until the plan goes
    std::optional<std::string> target;      // "ram", "eeprom", "spi" for an FX3 image
    std::optional<std::string> versionNow;
    std::optional<FirmwareImage> image;
    std::optional<std::string> expected;    // what the read-back must give (the image's version)
    uint64_t writeSize = 0;
    int estimateSeconds = 1;
    // The write itself: 0 when done and checked, else the library's result.
    std::function<int(const std::function<void(int)>&)> write;
    // The version after the write; none when the road cannot read it.
    std::function<std::optional<std::string>()> readBack;
    // The answer's line after the write, when "wrote WHAT to DEVICE" does not say it.
    std::string doneText;
    // The line for a failed write: what happened and what to do next.
    std::function<std::string(int)> failure;
};

struct WriteChoice {
    bool yes = false;     // --yes: no question
    bool dryRun = false;  // everything but the write
};

class FirmwareWrite {
public:
    // Throws CommandError: kExitUsage without a terminal and without --yes, kExitRefused when the
    // answer is no, kExitInterrupted for a signal before the write, kExitFailed when it fails.
    static void Run(Context& context, WritePlan& plan, const WriteChoice& choice);

    // "about 40 s", "about 3 min".
    static std::string Estimate(int seconds);
};

}  // namespace kavelo
