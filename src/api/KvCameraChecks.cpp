/*
 * Carries out the handle checks of KvCameraChecks.h: each Require function narrows the shared
 * pointer by dynamic cast through RequireCameraAs, logs one error line when the camera is null or
 * of the wrong class, and hands back empty, so a public entry only tests the pointer and answers
 * -1.
 */
#include "api/KvCameraChecks.h"

#include "camera/KvKaveloCamera.h"

int LogInvalidCamera(const char* functionName)
{
    KvLogger::error("{}: Invalid Camera Pointer", functionName);
    return -1;
}

std::string CameraProductName(const std::shared_ptr<KvCamera>& camera)
{
    // Null and empty names both get a bracketed placeholder, so the log line never starts with a
    // blank name.
    if (!camera)
        return "<null camera>";
    const std::string& name = camera->GetCameraInfo().productName;
    return name.empty() ? std::string("<unknown camera>") : name;
}

void LogUnsupportedCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName)
{
    KvLogger::error("{}: Cannot Support this Function: {}", CameraProductName(camera), functionName);
}

std::shared_ptr<KvGenericCamera> RequireUsbCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName)
{
    auto generic = RequireCameraAs<KvGenericCamera>(camera, functionName);
    if (!generic)
        return nullptr;
    // The cast alone is not enough: a generic camera on another interface is refused with the
    // unsupported message.
    if (generic->GetCameraInfo().interfaceType != INTERFACE_USB) {
        LogUnsupportedCamera(camera, functionName);
        return nullptr;
    }
    return generic;
}

std::shared_ptr<KvGenericCamera> RequireUVCPropertyCamera(const std::shared_ptr<KvCamera>& camera,
                                                          const char* functionName)
{
    auto generic = RequireCameraAs<KvGenericCamera>(camera, functionName);
    if (!generic)
        return nullptr;
    if (!generic->ServesUVCProperties()) {
        LogUnsupportedCamera(camera, functionName);
        return nullptr;
    }
    return generic;
}

std::shared_ptr<KvKaveloCamera> RequireMakerCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName)
{
    return RequireCameraAs<KvKaveloCamera>(camera, functionName);
}

bool IsMakerProduct(KV_CAMERA_PRODUCT_TYPE type)
{
    return type != KVCAM_PRODUCT_TYPE_GENERIC_CAMERA && type != KVCAM_PRODUCT_TYPE_NONE_CAMERA;
}
