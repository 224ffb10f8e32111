// The stream family. A camera class without its own version of an operation answers with the
// root's failure result (-1, or KV_OTHER_ERROR for the frame fetches) and touches nothing.
#include "KvStreamApi.h"

#include "api/KvCameraChecks.h"
#include "api/KvStreamInternal.h"

int KvGetFormatList(std::shared_ptr<KvCamera> camera, std::vector<KvFormat>& formats)
{
    if (!camera)
        return LogInvalidCamera("KvGetFormatList");
    return camera->GetFormatList(formats);
}

int KvSetFormat(std::shared_ptr<KvCamera> camera, KvFormat format)
{
    if (!camera)
        return LogInvalidCamera("KvSetFormat");
    return camera->SetFormat(format);
}

int KvStartStreaming(std::shared_ptr<KvCamera> camera)
{
    if (!camera)
        return LogInvalidCamera("KvStartStreaming");
    return camera->StartStreaming();
}

int KvStopStreaming(std::shared_ptr<KvCamera> camera)
{
    if (!camera)
        return LogInvalidCamera("KvStopStreaming");
    return camera->StopStreaming();
}

int KvGetImage(std::shared_ptr<KvCamera> camera, uint8_t* buffer, int32_t* size, uint16_t timeoutMs)
{
    if (!camera) {
        LogInvalidCamera("KvGetImage");
        return KV_OTHER_ERROR;
    }
    return camera->GetImage(buffer, size, timeoutMs);
}

int KvGetImageInto(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, int32_t* size,
                   uint16_t timeoutMs)
{
    if (!camera) {
        LogInvalidCamera("KvGetImage");
        return KV_OTHER_ERROR;
    }
    return camera->GetImageInto(buffer, capacity, size, timeoutMs);
}

int KvGetImageFd(std::shared_ptr<KvCamera> camera, int* fd, uint16_t timeoutMs)
{
    if (!camera) {
        LogInvalidCamera("KvGetImageFd");
        return KV_OTHER_ERROR;
    }
    return camera->GetImageFd(fd, timeoutMs);
}

int KvReleaseImageFd(std::shared_ptr<KvCamera> camera, int fd)
{
    if (!camera)
        return LogInvalidCamera("KvReleaseImageFd");
    return camera->ReleaseImageFd(fd);
}
