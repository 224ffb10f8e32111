// The camera writes of the public interface that take the image's bytes instead of a path: the
// caller reads (and judges) the image once, and these very bytes are written.
#include "KvFirmwareApi.h"
#include "KvSensorApi.h"

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/LockedWrite.h"

namespace {

// Runs `write` on the maker's camera under its write lock; `refused` when the lock is held
// elsewhere, -1 for a camera that is not the maker's.
template <class Write>
int LockedDataWrite(const std::shared_ptr<KvCamera>& camera, const char* functionName, int refused, Write&& write)
{
    return Guarded(functionName, -1, [&] {
        auto maker = RequireMakerCamera(camera, functionName);
        if (!maker)
            return -1;
        return WhileCameraLocked(*maker, functionName, refused, [&] { return write(*maker); });
    });
}

}  // namespace

int KvUpgradeSensorFWFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                              std::function<void(int)> progress)
{
    return LockedDataWrite(camera, "KvUpgradeSensorFWFromData", KV_UPGRADE_WRITE_LOCKED,
                           [&](KvKaveloCamera& maker) { return maker.UpgradeSensorFWFromData(image, progress); });
}

int KvFlashProductInfoFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                               std::function<void(int)> progress)
{
    return LockedDataWrite(camera, "KvFlashProductInfoFromData", -1,
                           [&](KvKaveloCamera& maker) { return maker.FlashProductInfoFromData(image, progress); });
}

int KvWriteIntrinsicsFromBinaryDataWithProgress(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                                std::function<void(int)> progress)
{
    return LockedDataWrite(camera, "KvWriteIntrinsicsFromBinaryDataWithProgress", -1, [&](KvKaveloCamera& maker) {
        return maker.WriteIntrinsicsFromBinaryData(image, progress);
    });
}
