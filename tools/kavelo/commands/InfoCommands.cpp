/*
 * Registers `kavelo info`, which shows a camera's identity without changing it. Its callback hands
 * EveryCamera::Print two renderers, one for text and one for JSON, both built from a fresh
 * CameraInfo for each camera session. According to the help, fields a camera cannot give are
 * reported as unavailable and never make the command fail.
 */
#include "commands/InfoCommands.h"

#include "camera/CameraInfo.h"
#include "camera/EveryCamera.h"

namespace kavelo {

void AddInfoCommands(CLI::App& app, Context& context)
{
    Command* info = context.addCommand(
        app, "info",
        "Show what the library can read of a camera's identity (without -c, of every camera found), without changing it: hardware ID, USB, QAPU "
        "and sensor firmware versions, MCU type, the boot-data header, the sensor's unique ID, format and work "
        "mode, and the lens intrinsics. A field the camera cannot give is shown as unavailable with the reason",
        {"kavelo info -c 1", "kavelo info -c \"DRO\" --json", "kavelo info"}, [&context] {
            // The first lambda gives the text form and the second the JSON document. Each builds
            // its own CameraInfo from the session.
            EveryCamera::Print(context, {[](const CameraSession& camera) { return CameraInfo(camera).text(); },
                                         [](const CameraSession& camera) {
                                             rapidjson::Document document;
                                             // Deep-copies the value into the returned document's
                                             // own allocator. The result then no longer depends on
                                             // the temporary CameraInfo, which is destroyed at the
                                             // end of this statement.
                                             document.CopyFrom(CameraInfo(camera).json(), document.GetAllocator());
                                             return document;
                                         }});
        });
    info->details("What the library can read of a camera's identity (without -c, of every camera), without "
                  "changing it: the hardware ID (USB IDs), the USB bridge, QAPU (board MCU) and sensor firmware "
                  "versions, the MCU type, the boot-data header and its fields, the sensor's unique ID, format "
                  "and work mode, and the lens intrinsics.  A field the camera cannot give is shown as "
                  "unavailable: reason; with --json it is left out of info and listed under unavailable with "
                  "its reason. Such a field never makes the command fail. A plain UVC camera gives its hardware "
                  "ID only; the other fields are the maker's cameras'.");
    // Adds -c. Without it, EveryCamera::Print covers every camera found, as the help describes.
    context.addCameraOption(*info);
}

}  // namespace kavelo
