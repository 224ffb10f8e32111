#include "camera/KvCameraManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "camera/KvCameraManagerLinux.h"
#include "foundation/KvLogger.h"

namespace {

constexpr std::size_t kSerialTailLength = 5;
// Bridges whose serial number is not shown in the display name.
constexpr uint16_t kFx20ProductId = 0x00E1;
constexpr uint16_t kHiddenSerialProductId = 0x9708;

std::mutex camMgrMutex;
std::unique_ptr<KvCameraManager> camMgr;
bool exitHandlerRegistered = false;

// Destroys the manager at process exit. It is registered when the manager is first made, after the
// logger exists, so it runs before the logger's statics are destroyed and whatever the manager's
// members log on their way out still reaches a living logger.
void ReleaseCameraManagerAtExit()
{
    std::unique_lock<std::mutex> lock(camMgrMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread is inside a manager call while the process ends: leave the manager to it.
        (void)camMgr.release();
        return;
    }
    camMgr.reset();
}

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ShowsSerialNumber(const cameraInfo& info)
{
    if (info.productType == KVCAM_PRODUCT_TYPE_GENERIC_CAMERA)
        return false;
    if (info.serialNumber.size() < kSerialTailLength)
        return false;
    if (info.productId == kFx20ProductId || info.productId == kHiddenSerialProductId)
        return false;
    for (char c : info.serialNumber) {
        if (!IsAsciiAlphanumeric(c))
            return false;
    }
    return true;
}

}  // namespace

KvCameraManager::~KvCameraManager() = default;

std::unique_ptr<KvCameraManager> KvCameraManager::Create()
{
    ConfigMap config;
    KvReadConfig reader;
    const std::string path = reader.CheckConfigFile(reader.GetConfigPath("KvConfig"));
    if (!path.empty())
        reader.ReadConfigFile(path, config);
    return std::make_unique<KvCameraManagerLinux>(std::move(config), &KvCameraManagerLinux::MakePlatformCameraList);
}

std::string CameraDisplayName(const cameraInfo& info)
{
    std::string name = info.productName;
    if (ShowsSerialNumber(info))
        name += "-" + info.serialNumber.substr(info.serialNumber.size() - kSerialTailLength);
    name += " (" + info.videoNode + ")";
    return name;
}

std::mutex& CameraManagerMutex()
{
    return camMgrMutex;
}

KvCameraManager* CameraManagerLocked()
{
    if (camMgr) {
        camMgr->BeginCall();
    } else {
        camMgr = KvCameraManager::Create();
        if (!exitHandlerRegistered) {
            KvLogger::GetLogger();
            exitHandlerRegistered = std::atexit(&ReleaseCameraManagerAtExit) == 0;
        }
    }
    return camMgr.get();
}
