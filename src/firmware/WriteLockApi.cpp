// Write locks and the writes with progress. Placeholder until the lock lands.
#include "KvFirmwareApi.h"
#include "KvSensorApi.h"
#include "foundation/KvLogger.h"

std::shared_ptr<void> KvLockCameraForWrite(std::shared_ptr<KvCamera>, std::string& holder)
{
    holder.clear();
    return std::make_shared<int>(0);
}

std::shared_ptr<void> KvLockBridgesForWrite(KvBridgeKind, std::string& holder)
{
    holder.clear();
    return std::make_shared<int>(0);
}

std::shared_ptr<void> KvLockI2CBoardForWrite(uint8_t, const std::string&, std::string& holder)
{
    holder.clear();
    return std::make_shared<int>(0);
}

int KvFlashProductInfoWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                   std::function<void(int)> progress)
{
    const int result = KvFlashProductInfo(std::move(camera), path);
    if (result == 0 && progress)
        progress(100);
    return result;
}

int KvFlashEraseAllUnsecureWithProgress(std::shared_ptr<KvCamera> camera, std::function<void(int)> progress)
{
    const int result = KvFlashEraseAllUnsecure(std::move(camera));
    if (result == 0 && progress)
        progress(100);
    return result;
}

int KvWriteIntrinsicsFromBinaryWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                            std::function<void(int)> progress)
{
    const int result = KvWriteIntrinsicsFromBinary(std::move(camera), path);
    if (result == 0 && progress)
        progress(100);
    return result;
}

int KvWriteIntrinsicsWithProgress(std::shared_ptr<KvCamera> camera, KvIntrinsics intrinsics,
                                  std::function<void(int)> progress)
{
    const int result = KvWriteIntrinsics(std::move(camera), intrinsics);
    if (result == 0 && progress)
        progress(100);
    return result;
}
