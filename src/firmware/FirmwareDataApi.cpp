// The camera writes of the public interface that take the image's bytes instead of a path: the
// caller reads (and judges) the image once, and these very bytes are written.
#include "KvFirmwareApi.h"
#include "KvSensorApi.h"

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "firmware/LockedWrite.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"
#include "kavelo-base/KvBaseCameraFamily.h"

// Hands the caller's bytes to the camera's sensor firmware upgrade through LockedMakerWrite, which
// supplies the KvKaveloCamera the lambda works on. The same bytes go on to
// UpgradeSensorFWFromData, and progress is passed along unchanged. KV_UPGRADE_WRITE_LOCKED is the
// third argument here and in the verify below, while the product-info and intrinsics writes pass
// -1.
int KvUpgradeSensorFWFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                              std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvUpgradeSensorFWFromData", KV_UPGRADE_WRITE_LOCKED,
                           [&](KvKaveloCamera& maker) { return maker.UpgradeSensorFWFromData(image, progress); }));
}

// Writes the product information from the given bytes in the same way as the sensor upgrade, with
// -1 as LockedMakerWrite's third argument.
int KvFlashProductInfoFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                               std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvFlashProductInfoFromData", -1,
                           [&](KvKaveloCamera& maker) { return maker.FlashProductInfoFromData(image, progress); }));
}

int KvWriteIntrinsicsFromBinaryDataWithProgress(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                                std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvWriteIntrinsicsFromBinaryDataWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.WriteIntrinsicsFromBinaryData(image, progress);
    }));
}

// `same` is only written by the upgrader's VerifySensorFWFromData. Every earlier refusal leaves it
// as the caller set it.
int KvVerifySensorFWFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image, bool& same)
{
    KvPublicCall call;
    return call.Result(LockedMakerWrite(camera, "KvVerifySensorFWFromData", KV_UPGRADE_WRITE_LOCKED, [&](KvKaveloCamera& maker) {
        const auto product = maker.GetCameraInfo().productType;
        // A product type without a board MCU is refused with KV_UPGRADE_OTHER_ERROR, and the
        // refusal is logged with the product name. This happens before any upgrader is built.
        if (!kvbase::CameraFamily::HasMcuFirmware(product)) {
            KvLogger::error("[{}][{}] {} has no board MCU", "KvVerifySensorFWFromData", __LINE__,
                            maker.GetCameraInfo().productName);
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        }
        // The upgrader is built on the maker object that LockedMakerWrite handed in, and it lives
        // only for this one comparison.
        KvQAPUFirmwareUpgrade upgrader(&maker);
        return upgrader.VerifySensorFWFromData(image, same);
    }));
}
