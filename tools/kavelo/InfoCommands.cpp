/*
 * Registers the read-only info command: it opens the camera chosen by the camera option, reads a
 * CameraInfo from that session and prints it as text or as JSON.
 */
#include "InfoCommands.h"

#include "CameraInfo.h"

namespace kavelo {

void AddInfoCommands(CLI::App& app, Context& context)
{
    CLI::App* info = context.addCommand(
        app, "info",
        "Show what the library can read of a camera's identity, without changing it: hardware ID, USB, QAPU "
        "and sensor firmware versions, MCU type, the boot-data header, the sensor's unique ID, format and work "
        "mode, and the lens intrinsics. A field the camera cannot give is shown as unavailable with the reason",
        {"kavelo info -c 1", "kavelo info -c \"DRO\" --json"}, [&context] {
            // The session belongs to this one run of the command and is released when the lambda
            // returns.
            const std::unique_ptr<CameraSession> session = context.openCamera();
            const CameraInfo reading(*session);
            if (context.json())
                context.output().printJson(reading.json());
            else
                context.output().print(reading.text());
        });
    context.addCameraOption(*info);
}

}  // namespace kavelo
