/*
 * Prints a read-only command's answer for one camera or for every camera in the catalog. With -c,
 * or with fewer than two cameras, it opens the single camera through the context. Otherwise it
 * opens each camera in turn and gathers text blocks or JSON answers, putting an error entry in
 * place of any camera that fails. Only after everything is printed does it throw an empty
 * kExitFailed if any camera failed.
 */
#include "camera/EveryCamera.h"

#include <vector>

#include "CameraCatalog.h"
#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "output/Output.h"
#include "PrintableText.h"

namespace kavelo {

namespace {

// A camera that could not be read, in the place of its answer.
rapidjson::Value FailedJson(const CameraEntry& camera, const CommandError& error, JsonObject::Allocator& allocator)
{
    JsonObject identity(allocator);
    // The name passes through Printable before it goes into the JSON.
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    // JsonError builds a whole document; only its "error" member is deep-copied into this
    // allocator, because the copied value must not depend on the local document's allocator.
    rapidjson::Document reason = JsonError(error.exitStatus(), error.what());
    rapidjson::Value failed(rapidjson::kObjectType);
    failed.AddMember("camera", identity.take(), allocator);
    failed.AddMember("error", rapidjson::Value(reason["error"], allocator), allocator);
    return failed;
}

}  // namespace

void EveryCamera::PrintOne(Context& context, const Reading& reading, const CameraSession& session)
{
    if (context.json())
        context.output().printJson(reading.json(session));
    else
        context.output().print(reading.text(session));
}

void EveryCamera::Print(Context& context, const Reading& reading)
{
    // When -c is given the catalog is not read, so the empty list takes the single-camera path.
    const std::vector<CameraEntry> cameras =
        context.options().camera.empty() ? CameraCatalog::Read() : std::vector<CameraEntry>();
    if (cameras.size() < 2) {
        const std::unique_ptr<CameraSession> session = context.openCamera();
        PrintOne(context, reading, *session);
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value answers(rapidjson::kArrayType);
    std::string text;
    bool failed = false;
    for (const CameraEntry& camera : cameras) {
        const std::string heading = "camera " + CameraCatalog::Describe(camera) + ":\n";
        text += (text.empty() ? "" : "\n") + heading;
        try {
            // The session lives only inside the try, so each camera is closed before the next is
            // opened, and a camera that cannot be opened lands in the catch below.
            const CameraSession session(camera);
            if (context.json())
                answers.PushBack(rapidjson::Value(reading.json(session), allocator), allocator);
            else
                text += reading.text(session);
        } catch (const CommandError& error) {
            failed = true;
            // Each failure also goes to standard error as it happens, beside its place in the
            // answer.
            Output::Error(error.what());
            if (context.json())
                answers.PushBack(FailedJson(camera, error, allocator), allocator);
            else
                text += "unavailable: " + std::string(error.what()) + "\n";
        }
    }
    if (context.json()) {
        document.AddMember("cameras", answers, allocator);
        context.output().printJson(document);
    } else {
        context.output().print(text);
    }
    // The empty message adds nothing, since each reason has already been printed.
    if (failed)
        throw CommandError(kExitFailed, "");
}

}  // namespace kavelo
