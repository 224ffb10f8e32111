#include "commands/StreamCommands.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "CameraControls.h"
#include "camera/CameraChoice.h"
#include "camera/FormatChoice.h"
#include "camera/CameraSession.h"
#include "camera/ControlDefaults.h"
#include "common/ControlLoad.h"
#include "Names.h"
#include "capture/VideoElements.h"
#include "capture/VideoOptions.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "common/CommandError.h"
#include "program/CommandTree.h"
#include "program/ControlAssignment.h"
#include "program/NumberText.h"
#include "stream/CameraPresence.h"
#include "stream/RtspServer.h"
#include "KvLogApi.h"

namespace kavelo {

namespace {

constexpr int kDefaultPort = 8554;
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr const char* kWhat = "an RTSP stream";

struct StreamOptions {
    int port = kDefaultPort;
    std::string address = kDefaultAddress;
    std::vector<std::string> controls;
    std::vector<std::string> formats;
    std::string codec;
    H264Chain::Settings encoder;
};

void CheckAddress(const std::string& address)
{
    GInetAddress* parsed = g_inet_address_new_from_string(address.c_str());
    if (parsed) {
        g_object_unref(parsed);
        return;
    }
    throw CommandError(kExitUsage, "--address takes an IP address (127.0.0.1, ::1, or 0.0.0.0 for every address of "
                                   "this machine), not \"" + address + "\"");
}

// What kavelosrc's camera property names this camera by: its serial number, which stays when the
// camera is plugged in elsewhere, unless digits alone (an index) or a "/" (a path) would read it
// as something else; then its device node.
std::string SelectorOf(const CameraEntry& entry)
{
    const std::string serial = entry.serialNumber.value_or("");
    const bool digits = serial.find_first_not_of("0123456789") == std::string::npos;
    if (!serial.empty() && !digits && serial.find('/') == std::string::npos)
        return serial;
    return entry.deviceNode;
}

// The cameras of every -c, or the first camera found (as v4l2src takes /dev/video0 and kavelosrc
// its first camera when none is named).
std::vector<std::unique_ptr<CameraSession>> OpenCameras(const Context& context)
{
    if (!context.options().cameras.empty())
        return context.openCameras();
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    std::vector<std::unique_ptr<CameraSession>> sessions;
    sessions.push_back(std::make_unique<CameraSession>(cameras.empty() ? CameraChoice::Choose(cameras, "")
                                                                       : cameras.front()));
    return sessions;
}

// The controls given, judged against the camera before it streams (names, ranges, modes), each in
// the order given, the first fault the command's: the values kavelosrc sets, under the camera's
// own names. kavelosrc sets a control once, so one given twice is refused.
ControlLoad::Values CheckedControls(const CameraSession& session, const std::vector<ControlAssignment>& assignments)
{
    if (assignments.empty())
        return {};
    const CameraControls controls(session.camera(), session.entry().makerCamera);
    ControlLoad::Values values;
    for (const ControlAssignment& assignment : assignments) {
        const Control& control = controls.require(assignment.name);
        for (const auto& [name, value] : values)
            if (name == control.name)
                throw CommandError(kExitUsage, control.name + " is given twice in --controls (" + name + "=" +
                                                   std::to_string(value) + " and " + assignment.name + "); give it once");
        const int64_t value = assignment.value ? *assignment.value : ControlDefaults::Of(control);
        CameraControls::CheckRange(control, value);
        values.emplace_back(control.name, value);
    }
    ControlLoad::Judge(controls, values, {"--controls", "a control before it"});
    return values;
}

// The caps kavelosrc is held to for the format chosen: its media type, size and, where the camera
// gives the entry's interval, its rate as the fraction kavelosrc offers.
std::string CapsOf(const CameraFormat& chosen)
{
    const KvFormat& format = chosen.format;
    std::string caps = format.format == KV_IMAGE_FORMAT_MJPG
                           ? std::string("image/jpeg")
                           : "video/x-raw, format=(string)" + VideoElements::RawFormat(format.format);
    caps += ", width=(int)" + std::to_string(format.width) + ", height=(int)" + std::to_string(format.height);
    if (chosen.interval && chosen.interval->interval.numerator != 0 && chosen.interval->interval.denominator != 0)
        caps += ", framerate=(fraction)" + std::to_string(chosen.interval->interval.denominator) + "/" +
                std::to_string(chosen.interval->interval.numerator);
    return caps;
}

StreamPlan PlanFor(const CameraSession& session, const StreamOptions& options, const std::string& formatText,
                   const std::vector<ControlAssignment>& assignments)
{
    StreamPlan plan;
    plan.index = session.entry().index;
    plan.camera = SelectorOf(session.entry());
    plan.describe = CameraCatalog::Describe(session.entry());
    // Without --format the camera's first format, named to kavelosrc: left to choose, it would take
    // what v4l2src takes on a generic camera.
    const CameraFormat chosen = FormatChoice::OfCamera(session, formatText, !formatText.empty());
    plan.format = chosen.format.format;
    plan.framerate = static_cast<int>(chosen.format.framerate);
    const bool mjpg = plan.format == KV_IMAGE_FORMAT_MJPG;
    const std::string name = Names::ImageFormat(plan.format);
    if (!mjpg && VideoElements::RawFormat(plan.format).empty())
        throw CommandError(kExitFailed, name + " frames cannot be streamed");
    if (!mjpg && options.codec == "copy")
        throw CommandError(kExitUsage, "RTSP carries " + name + " frames only as H.264: leave out --codec copy");
    plan.h264 = !mjpg || options.codec == "h264";
    VideoOptions::CheckEncoderSettings(options.encoder, plan.h264, "MJPG frames are sent as delivered");
    plan.encoder = options.encoder;
    plan.caps = CapsOf(chosen);
    plan.controls = CheckedControls(session, assignments);
    VideoElements::Require(VideoElements::NeededToSend(plan.format, plan.h264), kWhat);
    return plan;
}

// What a camera that left is known again by when it comes back; none for a USB camera without a
// serial number (another of its kind may come in its place).
std::optional<CameraIdentity> IdentityOf(const CameraEntry& entry, const std::vector<CameraEntry>& listed)
{
    try {
        return CameraIdentity::Of(entry, listed);
    } catch (const CommandError&) {
        return std::nullopt;
    }
}

// One plan for each camera; the cameras are closed again (kavelosrc opens each when a viewer comes).
std::vector<CameraPresence::Served> Plans(const Context& context, const StreamOptions& options,
                                          const std::vector<ControlAssignment>& assignments)
{
    std::vector<std::unique_ptr<CameraSession>> sessions = OpenCameras(context);
    const std::vector<CameraEntry> listed = CameraCatalog::Read();
    std::vector<CameraPresence::Served> plans;
    for (size_t slot = 0; slot < sessions.size(); ++slot) {
        const auto& session = sessions[slot];
        try {
            CameraPresence::Served served;
            served.plan = PlanFor(*session, options, VideoOptions::FormatFor(options.formats, slot), assignments);
            served.node = session->entry().deviceNode;
            served.identity = IdentityOf(session->entry(), listed);
            plans.push_back(std::move(served));
        } catch (const CommandError& error) {
            if (sessions.size() == 1)
                throw;
            throw CommandError(error.exitStatus(),
                               "camera " + CameraCatalog::Describe(session->entry()) + ": " + error.what());
        }
    }
    return plans;
}

rapidjson::Document ServingJson(const RtspServer& server, const std::vector<StreamPlan>& plans,
                                const StreamOptions& options, int port)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value cameras(rapidjson::kArrayType);
    for (const StreamPlan& plan : plans) {
        JsonObject camera(allocator);
        camera.add("index", plan.index)
            .add("camera", Printable(plan.camera))
            .add("url", server.url(plan))
            .add("codec", plan.h264 ? "h264" : "mjpg");
        cameras.PushBack(camera.take(), allocator);
    }
    document.AddMember("address", rapidjson::Value(options.address.c_str(), allocator), allocator);
    document.AddMember("port", port, allocator);
    document.AddMember("cameras", std::move(cameras), allocator);
    return document;
}

// What the command line gives, checked before anything is looked for: the controls parsed.
std::vector<ControlAssignment> CheckedOptions(const Context& context, const StreamOptions& options)
{
    CheckAddress(options.address);
    std::vector<ControlAssignment> assignments;
    for (const std::string& text : options.controls)
        assignments.push_back(ControlAssignment::Parse(text));
    for (const std::string& format : options.formats)
        FormatChoice::Parse(format);  // a malformed text is refused before any camera is touched
    VideoOptions::CheckFormatCount(options.formats, std::max<size_t>(1, context.options().cameras.size()));
    VideoOptions::CheckEncoderSettings(options.encoder, options.codec != "copy", "--codec copy sends frames as delivered");
    return assignments;
}

// The URLs, one line each, or the one document of --json.
void PrintUrls(Context& context, const RtspServer& server, const std::vector<StreamPlan>& plans,
               const StreamOptions& options, int port)
{
    if (context.json()) {
        context.output().printJson(ServingJson(server, plans, options, port));
        context.markAnswered();  // the interruption that ends it follows, not a second document
        return;
    }
    for (const StreamPlan& plan : plans)
        context.output().print(server.url(plan) + "\n");
}

// The viewers' pipelines load the GStreamer plugin, which turns off a console log on standard
// output; kavelo's standard output is standard error already (Output), where -v keeps showing the
// library's log: said so, the plugin leaves it.
void KeepTheConsoleLog()
{
    if (KvGetConsoleLog() == KV_CONSOLE_STDOUT)
        KvSetConsoleLog(KV_CONSOLE_STDERR);
}

void Stream(Context& context, const StreamOptions& options)
{
    KeepTheConsoleLog();
    const std::vector<ControlAssignment> assignments = CheckedOptions(context, options);
    // A missing element is refused before any camera is looked for.
    VideoElements::Require(VideoElements::NeededToServe(), kWhat);
    // The port is taken before any camera is opened: a port in use is refused at once.
    RtspServer server(options.address, options.port);
    const int port = server.listen();
    std::vector<CameraPresence::Served> served = Plans(context, options, assignments);
    std::vector<StreamPlan> plans;
    for (const CameraPresence::Served& camera : served) {
        server.mount(camera.plan);
        plans.push_back(camera.plan);
    }
    // Before the URLs are out: a camera that leaves from then on has its URL taken down.
    const CameraPresence presence(server, std::move(served));
    PrintUrls(context, server, plans, options, port);
    server.serveUntilInterrupted();
}

}  // namespace

void AddStreamCommands(CLI::App& app, Context& context)
{
    auto options = std::make_shared<StreamOptions>();
    Command* stream = context.addCommand(
        app, "stream",
        "Serve cameras over RTSP at rtsp://ADDRESS:PORT/camera/N (N the index kavelo list shows) until SIGINT or "
        "SIGTERM: MJPG as delivered, other formats as H.264; the camera is open while someone watches",
        {"kavelo stream", "kavelo stream -c 0 -c 1 --port 8600 --json",
         "kavelo stream -c 1 --address 0.0.0.0 --controls Exposure_Mode=0,Exposure_Time=100"},
        [&context, options] { Stream(context, *options); });
    stream->details("Serves each camera of -c (without it, the first camera found, as v4l2src takes "
                    "/dev/video0) over RTSP through gst-rtsp-server at rtsp://ADDRESS:PORT/camera/N, N the "
                    "camera's index as kavelo list shows it. The first lines on standard output are the URLs, "
                    "one per camera in the order of -c (with --json one document: address, port, and cameras, "
                    "each with its index, the camera kavelosrc opens, its url and its codec, h264 or mjpg); "
                    "then it serves until SIGINT or SIGTERM, ends each stream watched (its viewers get the end "
                    "of the stream, an RTCP BYE, not an error; those still there after 3 s are let go), and "
                    "ends with status 130 (\"kavelo: interrupted\" on standard error).\n\n"
                    "Each camera's stream is one pipeline that every viewer shares, built when the first viewer "
                    "comes and ended when the last one goes, so the camera is open only while someone watches: "
                    "kavelosrc camera=SERIAL controls=...  (the serial number, or the device node when the "
                    "camera has none, or one of digits only or with a slash; with --format, a caps filter after "
                    "it holds it to that format), a queue (the frames wait there, up to a second, while the "
                    "encoder is busy) followed, for MJPG, by rtpjpegpay (the frames as delivered), and for the "
                    "others by videoconvert to I420, x264enc (speed-preset veryfast, tune zerolatency, a key "
                    "frame each second, no B-frames) and rtph264pay (SPS and PPS with every key frame, so a "
                    "viewer joining a running stream starts at the next one).  The pipeline is built element by "
                    "element: a serial number or a control name is never read as pipeline syntax. Its errors "
                    "and warnings (a camera pulled out, busy, a control refused) are said on standard error as "
                    "\"kavelo: camera N NAME (NODE): ...\" as they come, and the next viewer gets a new "
                    "pipeline. A camera that leaves (heard through the library's device events) has its URL "
                    "taken down: a viewer is answered 404 Not Found at once; once it comes back, known by its "
                    "serial number (a camera without one that is not on USB, by its name), its URL is served "
                    "again by itself. Both are said on standard error. A USB camera without a serial number "
                    "stays down once it left.\n\n"
                    "Before any camera is opened, a missing element (kavelosrc, rtpbin, udpsrc, multiudpsink, "
                    "appsrc, appsink) is status 1 naming its Debian package, as for capture's video files; the "
                    "encoder's and the payloader's (x264enc, videoconvert, rtph264pay, rtpjpegpay, jpegdec) "
                    "once the camera's format is known. kavelosrc comes with this SDK (cmake --install puts it "
                    "in GStreamer's plugin folder under the prefix; GST_PLUGIN_PATH may name its folder "
                    "instead). gst-rtsp-server's library is loaded only when stream runs (the other commands "
                    "run without it): without it stream is status 1 naming its package, libgstrtspserver-1.0-0 "
                    "(KAVELO_RTSP_SERVER_LIBRARY names another file to load).");
    context.addCamerasOption(*stream);
    stream->get_option("--camera")
        ->description("The camera: index (as kavelo list shows), device node, serial number, USB location, name or a "
                      "unique prefix of it; default the first camera found. Give it again to serve several");
    NumberText::Bound(stream->add_option("--port", options->port,
                                         "The TCP port, 0 to 65535 (default 8554); 0 takes one the system "
                                         "picks, shown in the URLs. A port another program holds is status 1 at "
                                         "once (kavelo: cannot serve on 127.0.0.1 port 8554: another program "
                                         "listens on that port; ...), before any camera is opened.")
                          ->type_name("PORT"),
                      0, 65535);
    stream->add_option("--address", options->address,
                       "The IP address to listen on (default 127.0.0.1: viewers on this machine only; 0.0.0.0 "
                       "or :: every address). A name or malformed address is status 2.")
        ->type_name("ADDRESS");
    stream->add_option("--controls", options->controls,
                       "Controls kavelosrc sets before the first frame each time a camera starts, as kavelo set "
                       "takes them (whole numbers, or default for the camera's default), comma-separated or the "
                       "option given again. They are judged against each camera before the server starts, as "
                       "kavelo set judges them, writing nothing, in the order given (the first fault gives the "
                       "status): an unknown name, a control given twice or a malformed value is status 2, a "
                       "value outside its range or a control read-only in the mode set before it status 4.")
        ->type_name("NAME=VALUE,...")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CommandTree::ControlAssignments());
    VideoOptions::AddFormats(*stream, options->formats);
    VideoOptions::AddCodec(*stream, options->codec);
    VideoOptions::AddEncoderSettings(*stream, options->encoder);
    // The options it shares with capture, told as stream takes them.
    stream->get_option("--format")->description("The option of capture: a format index or FOURCC:WIDTHxHEIGHT[@FPS], "
                                          "once for every camera or once for each -c; default the camera's "
                                          "first format. A malformed text is status 2, a format the camera does "
                                          "not offer status 4.");
    stream->get_option("--codec")->description("The option of capture: h264 encodes MJPG too (decoded first); copy "
                                          "sends MJPG as delivered, and a raw format is status 2 (RTSP carries "
                                          "no raw frames here). Default: MJPG as delivered, other formats "
                                          "H.264.");
    // What the three H.264 settings share, said after each one's own range.
    const std::string settings = " The H.264 encoder's settings, as for capture (defaults: 2048 kbit/s, a key frame "
                                 "a second, veryfast); with --codec copy, or a camera whose MJPG frames are sent as "
                                 "delivered, they are status 2.";
    stream->get_option("--bitrate")->description("The H.264 encoder's bitrate in kbit/s, 1 to 2048000." + settings);
    stream->get_option("--key-every")->description("A key frame every N frames at most, 1 to 65535." + settings);
    stream->get_option("--preset")->description("The H.264 encoder's speed: ultrafast, superfast, veryfast, faster, "
                                                "fast, medium, slow, slower, veryslow." + settings);
}

}  // namespace kavelo
