// Runs the MCU upgrade front end over one of the paths, the way the camera families and the
// headless upgrade call it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KvFirmwareApi.h"
#include "McuBoards.h"
#include "harness/LogCapture.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"

namespace mcutest {

// True when a logged message holds `text`.
inline bool Logged(const kvtest::LogCapture& log, const std::string& text)
{
    for (const std::string& m : log.messages())
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

struct Outcome {
    int result = 0;
    std::vector<int> progress;
};

class UpgradeTest : public McuBoardTest, public ::testing::WithParamInterface<Path> {
protected:
    Outcome Upgrade(Path path, const std::string& image)
    {
        Outcome run;
        auto progress = [&run](int value) { run.progress.push_back(value); };
        if (path == Path::Headless) {
            run.result = KvUpgradeSensorFWByI2C(kBus, kSubdev, image, progress, "", 999);  // the slave ID is not used
            return run;
        }
        auto camera = MakeCamera(path);
        kvtest::clearSleeps();
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
        run.result = upgrader.UpgradeSensorFW(image, progress);
        return run;
    }
};

inline Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

inline std::string ParamName(const ::testing::TestParamInfo<Path>& info) { return PathName(info.param); }

#define MCU_ALL_PATHS ::testing::Values(Path::Usb256, Path::Usb512, Path::Mipi, Path::Headless), ParamName

}  // namespace mcutest
