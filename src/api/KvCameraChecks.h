// The checks every public interface function runs on the camera handle it is given.
#pragma once

#include <memory>
#include <string>

#include "camera/KvCamera.h"
#include "camera/KvGenericCamera.h"
#include "foundation/KvLogger.h"

class KvKaveloCamera;

// Whether a camera of this product type is one of the maker's: every product type but the generic
// camera and none (the OV5640 board too, which belongs to no family).
bool IsMakerProduct(KV_CAMERA_PRODUCT_TYPE type);

// Logs "<function>: Invalid Camera Pointer" at error level; returns -1.
int LogInvalidCamera(const char* functionName);

// The camera's name as the unsupported-function message shows it.
std::string CameraProductName(const std::shared_ptr<KvCamera>& camera);

// Logs "<camera>: Cannot Support this Function: <function>" at error level.
void LogUnsupportedCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName);

// The camera as a T sharing ownership with the caller's pointer, or empty (after one error
// record) when the camera is null or not a T.
template <class T>
std::shared_ptr<T> RequireCameraAs(const std::shared_ptr<KvCamera>& camera, const char* functionName)
{
    if (!camera) {
        LogInvalidCamera(functionName);
        return nullptr;
    }
    if (auto wanted = std::dynamic_pointer_cast<T>(camera))
        return wanted;
    LogUnsupportedCamera(camera, functionName);
    return nullptr;
}

// The camera as a generic camera on the USB interface, or empty after one error record.
std::shared_ptr<KvGenericCamera> RequireUsbCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName);

// The camera as a generic camera that the UVC properties reach (KvGenericCamera::ServesUVCProperties:
// a USB camera, or a camera that is not one of the maker's on another interface), or empty after
// one error record.
std::shared_ptr<KvGenericCamera> RequireUVCPropertyCamera(const std::shared_ptr<KvCamera>& camera,
                                                          const char* functionName);

// The camera as one of the maker's cameras, or empty after one error record.
std::shared_ptr<KvKaveloCamera> RequireMakerCamera(const std::shared_ptr<KvCamera>& camera, const char* functionName);
