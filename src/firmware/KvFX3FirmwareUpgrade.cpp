/*
 * Sends the camera the one-byte UVC extension-unit set request that switches its bridge into the
 * FX3 boot loader.
 */
#include "firmware/KvFX3FirmwareUpgrade.h"

#include "camera/KvGenericCamera.h"
#include "io/CameraControl.h"

namespace {

constexpr uint8_t kMakerUnit = 3;
constexpr uint8_t kSelectorBootloader = 2;

}  // namespace

int KvFX3FirmwareUpgrade::GotoFX3ProgramMode(KvGenericCamera* camera)
{
    if (camera == nullptr)
        return -1;
    std::shared_ptr<CameraControl> control = camera->GetControl();
    if (!control)
        return -1;
    uint8_t value = 1;
    uvc_xu_control_query query{};
    query.unit = kMakerUnit;
    query.selector = kSelectorBootloader;
    query.query = UVC_SET_CUR;
    query.size = 1;
    query.data = &value;
    // Any negative SetExtensionUnit result becomes -1; zero or positive becomes 0.
    return control->SetExtensionUnit(ControlRequest(&query)) >= 0 ? 0 : -1;
}
