/*
 * Brings a capture's camera back after it went: the constructor notes the format, the writable
 * control values and the camera's identity, and starts a CameraWatch. takeBack waits through the
 * watch for a matching device, then open finds it in a fresh catalog, sets the noted format and
 * writes the noted controls, under one mutex shared by every Reconnect. Failures become
 * CommandError messages that tell a camera that left and never returned from one that stopped
 * giving frames yet stayed. RecordLine and limitText format what the records and messages say.
 */
#include "capture/Reconnect.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CameraControls.h"
#include "common/CommandError.h"
#include "common/ControlLoad.h"
#include "PrintableText.h"
#include "capture/FrameRecords.h"
#include "output/JsonObject.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// Cameras that come back at once are looked for one at a time: the library rescans its cameras.
std::mutex& Finding()
{
    // A function-local static, so every Reconnect in the process shares this one mutex.
    static std::mutex mutex;
    return mutex;
}

// The values are read once, at construction, so the camera gets back what it had when the capture
// started, not what it had at the moment it went.
std::vector<std::pair<std::string, int64_t>> WritableValues(const CameraSession& session)
{
    const CameraControls controls(session.camera(), session.entry().makerCamera);
    std::vector<std::pair<std::string, int64_t>> values;
    for (const Control& control : controls.all()) {
        // Read-only controls are left out, since they cannot be written back to the camera.
        if (!control.readOnly)
            values.emplace_back(control.name, control.value);
    }
    return values;
}

}  // namespace

Reconnect::Reconnect(const CameraSession& session, const KvFormat& format, double limitSeconds)
    : format_(format),
      maker_(session.entry().makerCamera),
      controls_(WritableValues(session)),
      limitSeconds_(limitSeconds),
      watch_(CameraIdentity::Of(session.entry(), CameraCatalog::Read()), session.entry().deviceNode)
{
}

std::unique_ptr<CameraSession> Reconnect::takeBack(const std::atomic<bool>& stop)
{
    // The limit goes to the watch in microseconds: 2.5 seconds becomes 2,500,000.
    const auto limitUs = static_cast<uint64_t>(std::llround(limitSeconds_ * 1e6));
    const std::optional<KvDeviceRecord> back = watch_.awaitReturn(limitUs, stop);
    if (!back) {
        // A wait ended by an interruption or by `stop` is no failure: the caller gets no session
        // and no exception.
        if (Signals::Interrupted() || stop)
            return nullptr;
        // The watch knows whether the library reported the camera as gone, which picks the first
        // of the two messages.
        if (watch_.gone())
            throw CommandError(kExitFailed, "the camera went and did not come back within " + limitText() +
                                                " seconds (--reconnect)");
        throw CommandError(kExitFailed, "the camera stopped giving frames and did not go away: nothing came back "
                                        "within " + limitText() +
                                            " seconds (--reconnect); standard error has the library's reason");
    }
    std::unique_ptr<CameraSession> session = open(*back);
    // Tells the watch the device node the new session opened at.
    watch_.taken(session->entry().deviceNode);
    return session;
}

std::string Reconnect::RecordLine(const Gap& gap)
{
    rapidjson::Document document;
    JsonObject record(document.GetAllocator());
    record.add("event", "reconnected")
        .add("camera", gap.camera)
        .add("after_frames", static_cast<int64_t>(gap.afterFrames))
        .add("next_index", static_cast<int64_t>(gap.nextIndex))
        .add("last_frame_wall_clock", FrameRecords::WallClock(gap.lastFrame))
        .add("wall_clock", FrameRecords::WallClock(gap.back))
        .add("gap_seconds", std::round(gap.seconds * 1e6) / 1e6)
        .add("device_node", gap.deviceNode);
    const rapidjson::Value value = record.take();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string Reconnect::limitText() const
{
    char text[32];
    // %g drops needless zeros, so 30 prints as "30" and 2.5 as "2.5".
    std::snprintf(text, sizeof(text), "%g", limitSeconds_);
    return text;
}

std::unique_ptr<CameraSession> Reconnect::open(const KvDeviceRecord& back) const
{
    // Held for the whole search, the format setting and the control writes, so two cameras that
    // come back together are opened one after the other.
    const std::lock_guard<std::mutex> lock(Finding());
    // The catalog is read again here, since the camera that came back has a new entry; the first
    // entry the identity matches is the one opened.
    for (const CameraEntry& entry : CameraCatalog::Read()) {
        if (!watch_.identity().matches(entry))
            continue;
        auto session = std::make_unique<CameraSession>(entry);
        if (KvSetFormat(session->camera(), format_) != 0)
            throw CommandError(kExitFailed, "camera " + CameraCatalog::Describe(entry) +
                                                " came back but does not take the format again; standard error "
                                                "has the library's reason");
        CameraControls controls(session->camera(), maker_);
        // The noted values are ordered by ControlLoad::ModesFirst before they are applied to the
        // reopened camera.
        ControlLoad::Apply(controls, ControlLoad::ModesFirst(controls, controls_));
        return session;
    }
    // Reached when the watch reported a return but no entry in the fresh catalog matches the
    // identity.
    throw CommandError(kExitFailed, "the camera " + watch_.identity().describe() + " came back as " +
                                        back.node + " but the library does not list it");
}

}  // namespace kavelo
