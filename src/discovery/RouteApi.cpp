#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/KvLogger.h"
#include "io/KvPlatform.h"

namespace {

constexpr const char* kCompatiblePath = "/sys/firmware/devicetree/base/compatible";

bool Contains(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

int PlatformFromCompatible(const std::string& compatible)
{
    struct Rule {
        const char* needle;
        int code;
    };
    // Order matters: the first match decides.
    static const Rule kBefore[] = {
        {"ti,j721e", PLATFORM_TI_J721E}, {"imx8mm", PLATFORM_IMX8MM}, {"imx95", PLATFORM_IMX95},
        {"imx93", PLATFORM_IMX93},       {"imx8mp", PLATFORM_IMX8MP}, {"imx8mq", PLATFORM_IMX8MQ},
    };
    static const Rule kAfter[] = {
        {"beagley-ai", PLATFORM_BEAGLEY_AI}, {"beagleplay", PLATFORM_BEAGLEPLAY},
        {"sl2619", PLATFORM_SYNAPTICS_SL2619}, {"synaptics", PLATFORM_SYNAPTICS_SL2619},
        {"syna", PLATFORM_SYNAPTICS_SL2619},
    };

    for (const Rule& rule : kBefore) {
        if (Contains(compatible, rule.needle)) {
            return rule.code;
        }
    }
    if (Contains(compatible, "raspberrypi")) {
        if (Contains(compatible, "4-model")) {
            return PLATFORM_RPI4;
        }
        if (Contains(compatible, "5-model")) {
            return PLATFORM_RPI5;
        }
    }
    for (const Rule& rule : kAfter) {
        if (Contains(compatible, rule.needle)) {
            return rule.code;
        }
    }
    return PLATFORM_UNKNOWN;
}

}  // namespace

int GetPlatform()
{
    std::ifstream file(kCompatiblePath, std::ios::binary);
    if (!file.is_open()) {
        return PLATFORM_UNKNOWN;
    }
    // The compatible strings are NUL-separated with no line end, so this reads the whole list.
    std::string compatible;
    if (!std::getline(file, compatible)) {
        return PLATFORM_UNKNOWN;
    }
    return PlatformFromCompatible(compatible);
}

