#include "commands/InfoCommands.h"

#include "camera/CameraInfo.h"
#include "camera/EveryCamera.h"

namespace kavelo {

void AddInfoCommands(CLI::App& app, Context& context)
{
    CLI::App* info = context.addCommand(
        app, "info",
        "Show what the library can read of a camera's identity (without -c, of every camera found), without changing it: hardware ID, USB, QAPU "
        "and sensor firmware versions, MCU type, the boot-data header, the sensor's unique ID, format and work "
        "mode, and the lens intrinsics. A field the camera cannot give is shown as unavailable with the reason",
        {"kavelo info -c 1", "kavelo info -c \"DRO\" --json", "kavelo info"}, [&context] {
            EveryCamera::Print(context, {[](const CameraSession& camera) { return CameraInfo(camera).text(); },
                                         [](const CameraSession& camera) {
                                             rapidjson::Document document;
                                             document.CopyFrom(CameraInfo(camera).json(), document.GetAllocator());
                                             return document;
                                         }});
        });
    context.addCameraOption(*info);
}

}  // namespace kavelo
