/*
 * Tells the board from the device-tree compatible list and provides the route calls of the public
 * interface. Each route call first warns when the board is not one that route handling is proven
 * on. It then takes the camera manager mutex and works on the manager, passing its result through
 * KvPublicCall. The board is read from sysfs afresh on every call, with no caching.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "KvRouteApi.h"
#include "camera/KvCameraManager.h"
#include "foundation/KvLogger.h"
#include "io/KvPlatform.h"
#include "foundation/KvPublicCall.h"

namespace {

constexpr const char* kCompatiblePath = "/sys/firmware/devicetree/base/compatible";

bool Contains(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

int PlatformFromCompatible(const std::string& compatible)
{
    // One substring test and the platform code it yields.
    struct Rule {
        const char* needle;
        int code;
    };
    // Order matters: the first match decides.
    static const Rule kBefore[] = {
        {"ti,j721e", PLATFORM_TI_J721E}, {"imx8mm", PLATFORM_IMX8MM}, {"imx95", PLATFORM_IMX95},
        {"imx93", PLATFORM_IMX93},       {"imx8mp", PLATFORM_IMX8MP}, {"imx8mq", PLATFORM_IMX8MQ},
    };
    // These are tried only after the Raspberry Pi test. Every Synaptics needle maps to the same
    // code, so their order among themselves does not change the answer.
    static const Rule kAfter[] = {
        {"beagley-ai", PLATFORM_BEAGLEY_AI}, {"beagleplay", PLATFORM_BEAGLEPLAY},
        {"sl2619", PLATFORM_SYNAPTICS_SL2619}, {"synaptics", PLATFORM_SYNAPTICS_SL2619},
        {"syna", PLATFORM_SYNAPTICS_SL2619},
    };

    // find searches the whole string, embedded NULs included, so a needle can match any entry of
    // the list and not only the first.
    for (const Rule& rule : kBefore) {
        if (Contains(compatible, rule.needle)) {
            return rule.code;
        }
    }
    // A Raspberry Pi string naming neither a 4 nor a 5 model falls through to kAfter, and then to
    // PLATFORM_UNKNOWN.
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
    // Binary mode keeps the NUL separators as they are.
    std::ifstream file(kCompatiblePath, std::ios::binary);
    if (!file.is_open()) {
        return PLATFORM_UNKNOWN;
    }
    // The compatible strings are NUL-separated with no line end, so this reads the whole list.
    std::string compatible;
    // Fails only when the file is empty, which then gives PLATFORM_UNKNOWN.
    if (!std::getline(file, compatible)) {
        return PLATFORM_UNKNOWN;
    }
    return PlatformFromCompatible(compatible);
}

// The route family of the public interface.

namespace {

// Route handling is proven only on some boards; elsewhere each call warns and goes on.
void WarnIfRoutePlatformIsNotStable(const char* name, int line)
{
    // The compatible file is read on every route call, and an unreadable file counts as an
    // unstable platform.
    switch (GetPlatform()) {
    case PLATFORM_IMX95:
    case PLATFORM_IMX93:
    case PLATFORM_RPI4:
    case PLATFORM_RPI5:
        return;
    default:
        KvLogger::warn("[{}][{}] Route functions are only stably supported on IMX95, IMX93, RPI4, and RPI5. "
                       "Errors may occur on other platforms.",
                       name, line);
    }
}

}  // namespace

int KvResetActiveRoutes()
{
    KvPublicCall call;
    WarnIfRoutePlatformIsNotStable("KvResetActiveRoutes", __LINE__);
    // The manager lock is taken only after the warning, so the sysfs read happens outside it.
    std::lock_guard<std::mutex> lock(CameraManagerMutex());
    return call.Result(CameraManagerLocked()->ResetActiveRoute());
}

std::shared_ptr<KvRoute> KvLoadRouteYaml(const std::string& path)
{
    KvPublicCall call;
    KvRouteLoadReason reason = KvRouteLoadReason::None;
    // The reason is discarded; this overload only forwards to the one that reports it.
    return call.Result(KvLoadRouteYaml(path, reason));
}

std::shared_ptr<KvRoute> KvLoadRouteYaml(const std::string& path, KvRouteLoadReason& reason)
{
    KvPublicCall call;
    // Preset so the early return below reports Missing. The manager may overwrite it on the path
    // that reaches it.
    reason = KvRouteLoadReason::Missing;
    WarnIfRoutePlatformIsNotStable("KvLoadRouteYaml", __LINE__);
    // A path whose status cannot be told (a link loop, a name too long, a folder that may not be
    // searched) is no route file either.
    std::error_code error;
    // With an error_code, exists returns false on any failure to stat the path, so such paths take
    // the error branch.
    if (!std::filesystem::exists(std::filesystem::path(path), error)) {
        KvLogger::error("[{}][{}] Fail to read the YAML file. Please ensure the YAML file path is correct.",
                        "KvLoadRouteYaml", __LINE__);
        return call.Result(nullptr);
    }
    std::lock_guard<std::mutex> lock(CameraManagerMutex());
    return call.Result(CameraManagerLocked()->LoadRouteYamlConfig(path, reason));
}

int KvActivateYamlRoutes(std::shared_ptr<KvRoute> route)
{
    KvPublicCall call;
    WarnIfRoutePlatformIsNotStable("KvActivateYamlRoutes", __LINE__);
    std::lock_guard<std::mutex> lock(CameraManagerMutex());
    // Any nonzero result from the manager becomes -1.
    if (CameraManagerLocked()->ActivateYamlRouteConfig(std::move(route)) != 0) {
        KvLogger::error("[{}][{}] Fail to activate the routes from YAML file.", "KvActivateYamlRoutes", __LINE__);
        return call.Result(-1);
    }
    return call.Result(0);
}
