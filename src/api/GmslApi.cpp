// The GMSL family: the link-margin test of a maker camera, by the driver of its interface.
#include "KvGmslApi.h"

#include <memory>
#include <utility>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/KvWriteLock.h"
#include "foundation/KvLogger.h"
#include "gmsl/KvGMSLAlgoMIPI.h"
#include "gmsl/KvGMSLAlgoUSB.h"
#include "foundation/KvPublicCall.h"

int KvGMSLMarginAlgo(std::shared_ptr<KvCamera> camera, GMSLMarginResult& result, int iterations,
                     std::function<void(int)> progress)
{
    KvPublicCall call;
    auto maker = std::dynamic_pointer_cast<KvKaveloCamera>(camera);
    if (!maker) {
        LogUnsupportedCamera(camera, "KvGMSLMarginAlgo");
        return call.Result(-1);
    }
    // A MIPI board is reached on a channel of the test's own, whether the camera is open or not:
    // its hold keeps writers off for the length of the test, and a board being written is left alone.
    KvWriteLockRefusal refusal;
    const std::shared_ptr<void> hold = KvWriteLock::ForCameraUse(maker->GetCameraInfo(), refusal);
    if (!hold) {
        KvLogger::error("[{}][{}] Camera {} is being written by {}: try again when it ends", "KvGMSLMarginAlgo",
                        __LINE__, maker->GetCameraInfo().productName, refusal.holder);
        return call.Result(-1);
    }
    // The driver is freed on every way out, an exception from below included.
    std::unique_ptr<KvGMSLAlgo> driver;
    switch (maker->GetCameraInfo().interfaceType) {
    case INTERFACE_USB: driver = std::make_unique<KvGMSLAlgoUSB>(); break;
    case INTERFACE_MIPI_CSI2: driver = std::make_unique<KvGMSLAlgoMIPI>(); break;
    default:
        KvLogger::error("[{}][{}] Unsupported interface type for GMSL algo.", "KvGMSLMarginAlgo", __LINE__);
        return call.Result(-1);
    }
    return call.Result(driver->RunGMSLAlgo(std::move(maker), result, iterations, std::move(progress)));
}
