/*
 * Opens the camera chosen on the command line and refuses it unless it is one of the maker's
 * cameras, and with usbOnly also a USB camera. It then forwards the camera and its entry, and
 * turns the library's last failure into a CommandError with kExitFailed and the library's reason.
 * It also gives a short JSON identity of the camera.
 */
#include "camera/SensorSession.h"

#include "CameraCatalog.h"
#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "PrintableText.h"

namespace kavelo {

// The session opens in the initializer, so a refusal in the body throws after opening; the
// exception then destroys session_.
SensorSession::SensorSession(const Context& context, bool usbOnly) : session_(context.openCamera())
{
    const CameraEntry& camera = session_->entry();
    if (!camera.makerCamera)
        throw CommandError(kExitRefused, CameraCatalog::Describe(camera) + " is not one of the maker's cameras");
    if (usbOnly && camera.interfaceType != INTERFACE_USB)
        throw CommandError(kExitRefused, CameraCatalog::Describe(camera) + " is not one of the maker's USB cameras");
}

std::string SensorSession::describe() const
{
    return CameraCatalog::Describe(session_->entry());
}

std::string SensorSession::Because(const std::string& problem)
{
    return LibraryReason::Of(problem);
}

CommandError SensorSession::failure(const std::string& what) const
{
    // The error is returned, not thrown, so callers write `throw session.failure(...)`.
    return CommandError(kExitFailed, "cannot " + what + ": " + Because(LibraryReason::LastProblem()));
}

rapidjson::Value SensorSession::json(rapidjson::Document::AllocatorType& allocator) const
{
    const CameraEntry& camera = session_->entry();
    JsonObject identity(allocator);
    // The name passes through Printable before it goes into the JSON.
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    return identity.take();
}

}  // namespace kavelo
