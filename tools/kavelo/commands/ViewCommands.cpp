/*
 * Serves cameras to a web browser. It checks the options, binds the HTTP server, opens each camera
 * in a format a browser can show and starts one CameraFeed per camera. It then prints the URL with
 * its token, may launch the desktop browser, and waits for a signal. AddViewCommands registers the
 * command; CLI11 fills a shared ViewOptions that View reads when the command runs. Declaration
 * order makes the server go before the feeds it serves, and the feeds before the PictureBell they
 * ring; at the normal end the server is also stopped before the feeds.
 */
#include "commands/ViewCommands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraCatalog.h"
#include "PrintableText.h"
#include "camera/CameraChoice.h"
#include "camera/CameraSession.h"
#include "camera/FormatChoice.h"
#include "capture/JpegPicture.h"
#include "capture/VideoOptions.h"
#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "output/Output.h"
#include "program/NumberText.h"
#include "program/Signals.h"
#include "view/CameraFeed.h"
#include "view/LaunchFile.h"
#include "view/PictureBell.h"
#include "view/ViewServer.h"
#include "view/ViewToken.h"

// The process environment, handed to posix_spawnp so the browser launcher sees DISPLAY,
// WAYLAND_DISPLAY and the rest.
extern char** environ;

namespace kavelo {

namespace {

constexpr int kDefaultPort = 8555;
constexpr const char* kDefaultAddress = "127.0.0.1";

// Filled by CLI11 while parsing; formats holds the raw --format texts, which View checks before
// any camera is opened.
struct ViewOptions {
    int port = kDefaultPort;
    std::string address = kDefaultAddress;
    std::vector<std::string> formats;
    bool noBrowser = false;
};

bool IsIpv6(const std::string& address)
{
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// Accepts only numeric IPv4 or IPv6 text, as inet_pton parses it; a host name such as localhost is
// a usage error.
void CheckAddress(const std::string& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1 || IsIpv6(address))
        return;
    throw CommandError(kExitUsage, "--address takes an IP address (127.0.0.1, ::1, or 0.0.0.0 for every address of "
                                   "this machine), not \"" + address + "\"");
}

bool Loopback(const std::string& address)
{
    return address == "::1" || address.rfind("127.", 0) == 0;
}

// The address a browser on this machine reaches the server at: the one given, or the loopback
// address for every address of the machine.
std::string UrlHost(const std::string& address)
{
    if (address == "0.0.0.0")
        return "127.0.0.1";
    if (address == "::")
        return "[::1]";
    return IsIpv6(address) ? "[" + address + "]" : address;
}

// The cameras of every -c, or every camera found.
std::vector<std::unique_ptr<CameraSession>> OpenCameras(const Context& context)
{
    // With -c the context opens the chosen cameras itself; otherwise every catalog entry is
    // opened, in catalog order.
    if (!context.options().cameras.empty())
        return context.openCameras();
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    if (cameras.empty())
        CameraChoice::Choose(cameras, "");  // the program's own "no camera" refusal
    std::vector<std::unique_ptr<CameraSession>> sessions;
    for (const CameraEntry& entry : cameras)
        sessions.push_back(std::make_unique<CameraSession>(entry));
    return sessions;
}

std::vector<KvFormat> FormatsOf(const CameraSession& session)
{
    std::vector<KvFormat> formats;
    // An empty format list is treated as a read failure, which also guarantees FormatIndex has
    // something to scan.
    if (KvGetFormatList(session.camera(), formats) != 0 || formats.empty())
        throw CommandError(kExitFailed, "cannot read the camera's formats");
    return formats;
}

bool Shows(const KvFormat& format)
{
    // Showable means the browser gets JPEG frames: MJPG as it comes, or a raw format that
    // JpegPicture can encode.
    return format.format == KV_IMAGE_FORMAT_MJPG || JpegPicture::Converts(format.format);
}

// The format `text` names, or without one the camera's first format a browser can be shown.
size_t FormatIndex(const CameraSession& session, const std::vector<KvFormat>& formats, const std::string& text)
{
    // A named format must be resolved on this camera by FormatChoice and must also be showable.
    // Without a name, the first showable entry wins: a list whose entry 0 is not showable and
    // whose entry 1 is MJPG gives index 1.
    if (!text.empty()) {
        const size_t index = FormatChoice::OfCamera(session, text, false).index;
        if (!Shows(formats[index]))
            throw CommandError(kExitRefused, "frames of " + text + " cannot be shown in a browser: choose MJPG or a raw "
                                                                   "format kavelo capture makes .jpg files of");
        return index;
    }
    for (size_t i = 0; i < formats.size(); ++i)
        if (Shows(formats[i]))
            return i;
    throw CommandError(kExitFailed, "none of the camera's formats can be shown in a browser");
}

std::vector<std::unique_ptr<CameraFeed>> Feeds(const Context& context, const ViewOptions& options, PictureBell& bell)
{
    std::vector<std::unique_ptr<CameraSession>> sessions = OpenCameras(context);
    std::vector<std::unique_ptr<CameraFeed>> feeds;
    for (size_t slot = 0; slot < sessions.size(); ++slot) {
        // Taken before the session is moved into its feed, because the error message below still
        // needs it.
        const std::string described = CameraCatalog::Describe(sessions[slot]->entry());
        try {
            std::vector<KvFormat> formats = FormatsOf(*sessions[slot]);
            // The format text is picked per slot from the --format list, where the slot is the
            // camera's position among the opened sessions.
            const size_t index = FormatIndex(*sessions[slot], formats, VideoOptions::FormatFor(options.formats, slot));
            feeds.push_back(std::make_unique<CameraFeed>(std::move(sessions[slot]), std::move(formats), index, bell));
        } catch (const CommandError& error) {
            // With a single camera the error passes through unchanged. With several, it is
            // prefixed with the camera's description and keeps its exit status. Either way, feeds
            // already built and sessions not yet moved are destroyed as the vectors unwind.
            if (sessions.size() == 1)
                throw;
            throw CommandError(error.exitStatus(), "camera " + described + ": " + error.what());
        }
    }
    return feeds;
}

// The default browser of a desktop session opens the page, by a private file that sends it on to
// the URL (the token stays off every command line); its output goes nowhere, the answer stream
// holding the URL alone. It is not waited for: it may start the browser itself.
void OpenBrowser(const LaunchFile& file)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of this program's (its clients' connections) goes to the browser.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Writable copies, because posix_spawnp takes a char* argument array; posix_spawnp searches
    // PATH for xdg-open.
    std::string program = "xdg-open";
    std::string argument = file.path();
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns an error number rather than -1. Any nonzero value only prints a hint on
    // standard error, and the viewer keeps serving.
    if (posix_spawnp(&child, "xdg-open", &actions, nullptr, arguments, environ) != 0)
        Output::Error("no browser opened (xdg-open is not there): open the URL above");
    posix_spawn_file_actions_destroy(&actions);
}

void PrintUrl(Context& context, const std::string& url, const std::vector<std::unique_ptr<CameraFeed>>& feeds,
              const ViewOptions& options, int port)
{
    if (!context.json()) {
        context.output().print(url + "\n");
        return;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value cameras(rapidjson::kArrayType);
    for (const auto& feed : feeds) {
        JsonObject camera(allocator);
        // Each camera's catalog index and its description, passed through Printable before going
        // into JSON.
        camera.add("index", feed->entry().index).add("camera", Printable(CameraCatalog::Describe(feed->entry())));
        cameras.PushBack(camera.take(), allocator);
    }
    document.AddMember("url", rapidjson::Value(url.c_str(), allocator), allocator);
    document.AddMember("address", rapidjson::Value(options.address.c_str(), allocator), allocator);
    // The server's port, not options.port: with --port 0 this is the port the system picked.
    document.AddMember("port", port, allocator);
    document.AddMember("cameras", std::move(cameras), allocator);
    context.output().printJson(document);
    context.markAnswered();  // the interruption that ends it follows, not a second document
}

void View(Context& context, const ViewOptions& options)
{
    // A terminal that closes ends the viewer as SIGINT does: the cameras and the port let go.
    Signals::CatchHangUp();
    // Every check that can end in a usage error runs before the token, the port and any camera are
    // taken.
    CheckAddress(options.address);
    for (const std::string& format : options.formats)
        FormatChoice::Parse(format);
    // Without -c the number of cameras is taken as 1 for this check.
    VideoOptions::CheckFormatCount(options.formats, std::max<size_t>(1, context.options().cameras.size()));
    const std::string token = ViewToken::Make();
    // The feeds outlive the server, whose workers use them, however the command ends; the bell
    // they ring outlives them.
    PictureBell bell;
    std::vector<std::unique_ptr<CameraFeed>> feeds;
    // The port is taken before any camera is opened: a port in use is refused at once.
    ViewServer server(options.address, options.port, token);
    // Assigned here rather than declared here, so that feeds, which is declared before server, is
    // still destroyed after it if anything below throws.
    feeds = Feeds(context, options, bell);
    std::vector<CameraFeed*> served;
    for (const auto& feed : feeds) {
        // Each feed is started before the server receives it. The server only gets raw pointers;
        // ownership stays in feeds.
        feed->start();
        served.push_back(feed.get());
    }
    server.start(served, bell);
    const std::string url = "http://" + UrlHost(options.address) + ":" + std::to_string(server.port()) +
                            "/?token=" + token;
    if (!Loopback(options.address))
        Output::Error("warning: serving on " + options.address + ": anyone who can reach port " +
                      std::to_string(server.port()) + " and has the URL can see and change the cameras");
    PrintUrl(context, url, feeds, options, server.port());
    std::unique_ptr<LaunchFile> launch;
    // The launch file is held in launch until View returns, so it lives while the browser may
    // still open it. No browser is tried without a desktop display variable.
    if (!options.noBrowser && (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr)) {
        launch = std::make_unique<LaunchFile>(url);
        OpenBrowser(*launch);
    }
    // Polls every 50 ms; this thread does nothing else while the server's workers and the feeds
    // run.
    while (!Signals::Interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The server goes first, since its workers use the feeds.
    server.stop();
    for (const auto& feed : feeds)
        feed->stop();
}

}  // namespace

void AddViewCommands(CLI::App& app, Context& context)
{
    // Shared with the callback, which outlives this function: CLI11 fills it while parsing and
    // View reads it when the command runs.
    auto options = std::make_shared<ViewOptions>();
    Command* view = context.addCommand(
        app, "view",
        "Serve a page to see and tune cameras in a web browser until SIGINT or SIGTERM: the pictures live, the "
        "controls beside them, the format, a snapshot, the camera's identity. Prints the page's URL, which holds "
        "the token every request needs",
        {"kavelo view", "kavelo view -c 0 -c 1 --port 0 --json --no-browser",
         "kavelo view -c 1 --format MJPG:1280x720@30"},
        [&context, options] { View(context, *options); });
    view->details("Serves one page, built into the program, on which a web browser shows each camera of -c "
                  "(without it, every camera found) side by side: its picture live (MJPEG over HTTP, raw frames "
                  "encoded as capture's .jpg files are), its frame rate and the frames it lost, its controls "
                  "beside it (sliders, menus and switches from the camera's own list, read-only ones greyed; a "
                  "change is written at once and the value read back is shown, a refusal with the library's "
                  "reason), reset to defaults, save and load of the controls file of controls save/load, its "
                  "formats (a choice restarts the stream in it), a snapshot as PNG or JPEG, and its identity as "
                  "info reads it. A camera that goes shows so, and streams again by itself when it comes back "
                  "(with a serial number to know it by). No firmware is written from the page.\n\n"
                  "Standard output holds the page's URL, http://127.0.0.1:PORT/?token=TOKEN (with --json one "
                  "document: url, address, port, cameras). The token, 64 random hex digits, is needed by every "
                  "request of the interface, in its X-Kavelo-Token header: the page takes it from the URL and "
                  "keeps it in the tab's session storage; no cookie is set. Requests of another origin's page "
                  "(Origin, Sec-Fetch-Site, Sec-Fetch-Dest) are refused, and so is a Host header that is "
                  "neither localhost, an IP address nor this machine's name on the viewer's port (DNS "
                  "rebinding).  Request heads are bounded (8 KiB, 64 headers, 5 s) before any work, bodies to 1 "
                  "MiB (413, chunked ones as they come); beyond the workers and their queue a request gets 503 "
                  "at once and its connection is closed. Where DISPLAY or WAYLAND_DISPLAY is set the page opens "
                  "in the desktop's browser (xdg-open, on a private file that sends it on to the URL) unless "
                  "--no-browser. SIGINT, SIGTERM or SIGHUP ends it with status 130, the cameras and the port "
                  "free.");
    context.addCamerasOption(*view);
    // Replaces the description that addCamerasOption gave --camera, adding the default of every
    // camera found.
    view->get_option("--camera")
        ->description("The camera: index (as kavelo list shows), device node, serial number, USB location, name or a "
                      "unique prefix of it; default every camera found. Give it again to view several");
    NumberText::Bound(view->add_option("--port", options->port,
                                       "The TCP port, 0 to 65535 (default 8555); 0 takes one the system picks, "
                                       "shown in the URL. A port another program holds is status 1 before any "
                                       "camera is opened.")
                          ->type_name("PORT"),
                      0, 65535);
    view->add_option("--address", options->address,
                     "The IP address listened on: default 127.0.0.1, this machine only (reach it from elsewhere "
                     "through an SSH tunnel: ssh -L 8555:127.0.0.1:8555 board). Another one (0.0.0.0, ::, an "
                     "address of the machine) is warned about on standard error: anyone who can reach the port "
                     "and has the URL can see and change the cameras. A host name is status 2.")
        ->type_name("ADDRESS");
    VideoOptions::AddFormats(*view, options->formats);
    view->get_option("--format")->description("As for capture, once for every camera or once for each -c; default "
                                          "the camera's first format a browser can be shown (MJPG, or a raw "
                                          "format capture makes .jpg files of). A format that cannot be shown "
                                          "is status 4.");
    view->add_flag("--no-browser", options->noBrowser,
                   "Open no browser (it opens only where DISPLAY or WAYLAND_DISPLAY is set).");
}

}  // namespace kavelo
