/*
 * Registers kavelo reset-uvc. The command opens a SensorSession on the chosen camera, asks the
 * library to reset that camera's USB bridge, and reports the camera and the result as a line of
 * text or as a JSON document.
 */
#include "commands/ResetUvcCommands.h"

#include "KaveloSDK.h"
#include "camera/SensorSession.h"

namespace kavelo {

void AddResetUvcCommands(CLI::App& app, Context& context)
{
    Command* reset = context.addCommand(
        app, "reset-uvc",
        "Reset the USB bridge of one of the maker's USB cameras: the camera leaves the bus and comes back, as "
        "after being plugged in again",
        {"kavelo reset-uvc -c 1", "kavelo reset-uvc -c SIM0000001 --json"}, [&context] {
            SensorSession session(context, true);
            // A non-zero status from the library is a failure; the session builds the error, so no
            // summary is printed.
            if (KvResetUVC(session.camera()) != 0)
                throw session.failure("reset the USB bridge of " + session.describe());
            if (!context.json()) {
                context.output().print("reset the USB bridge of " + session.describe() + "\n");
                return;
            }
            // In --json mode the answer is one object: the session's camera description, and reset
            // set to true.
            rapidjson::Document document(rapidjson::kObjectType);
            auto& allocator = document.GetAllocator();
            document.AddMember("camera", session.json(allocator), allocator);
            document.AddMember("reset", true, allocator);
            context.output().printJson(document);
        });
    reset->details("These commands work on the maker's cameras only (another camera: status 4) and take -c "
                   "SELECTOR and --json.\n\n"
                   "Resets the USB bridge of one of the maker's USB cameras.");
    context.addCameraOption(*reset);
}

}  // namespace kavelo
