/*
 * Runs the viewer's HTTP side. The constructor binds the port, widens the backlog, builds the gate
 * with the real port and this machine's names, and registers one handler for each ViewRoutes
 * entry; start then hands over the feeds and the bell and listens on its own thread. Every request
 * passes admit (the gate) before its route's handler runs, and that handler finds its camera by
 * the number in the path. Camera work runs inside Guarded, so a thrown error becomes a JSON
 * refusal with a status. stop sets stopping_, which each picture stream sees within kFrameWait,
 * and joins the listening thread.
 */
#include "view/ViewServer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CameraControls.h"
#include "ControlFile.h"
#include "Names.h"
#include "PrintableText.h"
#include "camera/CameraInfo.h"
#include "camera/ControlDefaults.h"
#include "camera/ControlFileWriter.h"
#include "camera/ControlJson.h"
#include "camera/ControlLabels.h"
#include "common/CommandError.h"
#include "common/ControlLoad.h"
#include "output/JsonObject.h"
#include "view/HeadCheck.h"
#include "view/Snapshot.h"
#include "view/ViewAssets.h"
#include "view/ViewRoutes.h"

namespace kavelo {

namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kJson = "application/json";
// Each JPEG part of stream() is introduced by CRLF, "--" and this boundary.
constexpr const char* kBoundary = "kavelo-frame";
constexpr std::chrono::milliseconds kFrameWait{500};  // between two looks at the server's stop
// A control whose every value in a range this small has a label is a menu.
constexpr int64_t kMenuValues = 32;

// Writes compact JSON with no indentation into a string of the buffer's exact length.
std::string Text(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void AnswerJson(Response& response, const rapidjson::Value& value)
{
    response.set_content(Text(value), kJson);
}

// Every refusal has the same shape, {"error": reason} with the status, so the page's script reads
// all errors one way; the reason is copied into the document's allocator.
void Refuse(Response& response, int status, const std::string& reason)
{
    rapidjson::Document document(rapidjson::kObjectType);
    document.AddMember("error", rapidjson::Value(reason.c_str(), document.GetAllocator()), document.GetAllocator());
    response.status = status;
    AnswerJson(response, document);
}

// The HTTP status of a command's failure: a value the camera or the program refuses is the
// client's (422), a camera that fails is the server's (502).
int StatusOf(const CommandError& error)
{
    switch (error.exitStatus()) {
    case kExitRefused:
    case kExitUsage:
        return 422;
    case kExitNoCamera:
        return 404;
    // Any other exit status, kExitFailed among them, counts as the camera's failure and gives 502.
    default:
        return 502;
    }
}

// Runs `work`, answering a failure with its reason.
template <typename Work>
void Guarded(Response& response, Work work)
{
    try {
        work();
    } catch (const CommandError& error) {
        Refuse(response, StatusOf(error), error.what());
    } catch (const std::bad_alloc&) {
        Refuse(response, 503, "out of memory");
    } catch (const std::exception& error) {
        Refuse(response, 500, error.what());
    }
}

// The body as a JSON object; throws CommandError (kExitUsage) for anything else.
rapidjson::Document BodyObject(const std::string& body)
{
    // Parsing uses the explicit length, so the whole body is parsed rather than only the part up
    // to a NUL byte.
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject())
        throw CommandError(kExitUsage, "the request's body is no JSON object");
    return document;
}

int64_t IntegerMember(const rapidjson::Document& document, const char* name)
{
    // IsInt64 rejects fractions and strings, so 9.5 or "9" is refused with kExitUsage, which
    // becomes 422.
    if (!document.HasMember(name) || !document[name].IsInt64())
        throw CommandError(kExitUsage, std::string("the request needs a whole number \"") + name + "\"");
    return document[name].GetInt64();
}

std::string TextMember(const rapidjson::Document& document, const char* name)
{
    if (!document.HasMember(name) || !document[name].IsString())
        throw CommandError(kExitUsage, std::string("the request needs a text \"") + name + "\"");
    return document[name].GetString();
}

// The labels of every value of a small range, when each has one: the entries of a menu.
rapidjson::Value Labels(const Control& control, JsonObject::Allocator& allocator)
{
    rapidjson::Value labels(rapidjson::kArrayType);
    // A step of 0 or less, or a range of 32 steps or more, makes no menu. For example, min 0, max
    // 3 and step 1 gives 3 steps and four values to label.
    if (control.step <= 0 || (control.maximum - control.minimum) / control.step >= kMenuValues)
        return labels;
    for (int64_t value = control.minimum; value <= control.maximum; value += control.step) {
        const std::optional<std::string> label = ControlLabels::Label(control, value);
        // A single value without a label makes the whole control a non-menu: the answer is an
        // empty array, never a partial one.
        if (!label)
            return rapidjson::Value(rapidjson::kArrayType);
        JsonObject entry(allocator);
        entry.add("value", value).add("label", *label);
        labels.PushBack(entry.take(), allocator);
    }
    return labels;
}

// The control as `kavelo controls --json` gives it, with the labels of its values for a menu.
rapidjson::Value ControlJson(const Control& c, JsonObject::Allocator& allocator)
{
    rapidjson::Value object = ControlJson::Of(c, allocator);
    object.AddMember("labels", Labels(c, allocator), allocator);
    return object;
}

void AnswerControls(Response& response, const std::vector<Control>& controls)
{
    // The answer is always {"controls": [...]}, both after a plain read and after each change.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const Control& c : controls)
        list.PushBack(ControlJson(c, allocator), allocator);
    document.AddMember("controls", list, allocator);
    AnswerJson(response, document);
}

std::string FormatLabel(const KvFormat& format)
{
    // Built from the format's name, then its size and rate, e.g. "1280x720 @ 30 fps".
    return Names::ImageFormat(format.format) + " " + std::to_string(format.width) + "x" +
           std::to_string(format.height) + " @ " + std::to_string(format.framerate) + " fps";
}

// A controls file the page sent, in a file of the viewer's own for the reader, removed when it goes.
class BodyFile {
public:
    // mkstemp creates and opens a file with a unique name and rewrites the pattern buffer in place
    // with that name.
    explicit BodyFile(const std::string& text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavelo-view-controls-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw CommandError(kExitFailed, "no room for the controls file in the temporary folder");
        path_ = pattern;
        size_t written = 0;
        // Keeps writing because write may take fewer bytes than asked; an error or a zero return
        // stops the loop, and the size check that follows refuses the request.
        while (written < text.size()) {
            const ssize_t got = ::write(fd, text.data() + written, text.size() - written);
            if (got <= 0)
                break;
            written += static_cast<size_t>(got);
        }
        ::close(fd);
        if (written != text.size())
            throw CommandError(kExitFailed, "the controls file could not be kept for reading");
    }
    ~BodyFile()
    {
        // Removes the temporary copy when the handler's scope ends, whether the handler answered
        // or threw.
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The names of this machine a browser may reach it by where the viewer serves beyond the
// loopback address: its host name, and that name in the local network's multicast DNS.
std::vector<std::string> MachineNames(const std::string& address)
{
    // On a loopback address the viewer is reached only as localhost or by its address, so no names
    // are added.
    if (address.rfind("127.", 0) == 0 || address == "::1")
        return {};
    char name[256] = "";
    // One byte is held back, so the zero-filled buffer stays NUL-terminated even when the name is
    // cut short.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    const std::string host = name;
    return {host, host + ".local"};
}

// The head of one picture of /api/pictures: the camera's index and the JPEG's length, each 4
// bytes, most significant first.
std::string PictureHead(int camera, size_t size)
{
    // For example, camera 2 and a 1000-byte JPEG give the bytes 00 00 00 02 00 00 03 E8.
    std::string head(8, '\0');
    for (int i = 0; i < 4; ++i) {
        head[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(camera) >> (24 - 8 * i)) & 0xff);
        head[static_cast<size_t>(4 + i)] = static_cast<char>((static_cast<uint32_t>(size) >> (24 - 8 * i)) & 0xff);
    }
    return head;
}

// The file the page sent, read as `controls load` reads one; a refusal says "the file", not the
// viewer's own temporary copy of it (the page names the user's file).
ControlFile ReadWithoutPath(const std::string& path, const CameraEntry& entry)
{
    try {
        return ControlFile::Read(path, entry, false);
    } catch (const CommandError& error) {
        std::string reason = error.what();
        // Every occurrence of the path is replaced, and the search resumes where the replacement
        // starts; "the file" never contains the temporary path, so the loop ends.
        for (size_t at = reason.find(path); at != std::string::npos; at = reason.find(path, at))
            reason.replace(at, path.size(), "the file");
        throw CommandError(error.exitStatus(), reason);
    }
}

// The body of a POST, read as it comes (a length's or chunks), at most ViewServer::kMaxBody
// bytes: false, and the refusal answered, for one that is longer (413) or does not come whole.
bool ReadBody(const httplib::ContentReader& reader, std::string& body, Response& response)
{
    bool tooLong = false;
    const bool whole = reader([&body, &tooLong](const char* data, size_t size) {
        // Subtracting instead of adding keeps the size_t test from overflowing: body.size() never
        // goes past kMaxBody. With 10 bytes left, a 20-byte chunk is too long.
        tooLong = size > ViewServer::kMaxBody - body.size();
        if (!tooLong)
            body.append(data, size);
        // Returning false stops the reader, so `whole` comes back false as well; tooLong is tested
        // first, so the answer is 413 rather than 400.
        return !tooLong;
    });
    if (tooLong)
        Refuse(response, 413, "a request's body is " + std::to_string(ViewServer::kMaxBody) + " bytes at most");
    else if (!whole)
        Refuse(response, 400, "the request's body did not come whole");
    return whole && !tooLong;
}

}  // namespace

ViewServer::ViewServer(const std::string& address, int port, const std::string& token)
    : server_(kMaxBody), gate_(token, port)
{
    // The port is this program's alone (no SO_REUSEPORT: no other program may listen beside it),
    // and no program it starts inherits it.
    server_.set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    });
    port_ = port;
    // Port 0 asks the system for any free port; bind_to_any_port returns the one it chose, and
    // port_ keeps it so Host headers are checked against the real port.
    const bool bound = port == 0 ? (port_ = server_.bind_to_any_port(address)) > 0 : server_.bind_to_port(address, port);
    if (!bound)
        throw CommandError(kExitFailed, "cannot listen on " + address + " port " + std::to_string(port) +
                                            " (in use, or not an address of this machine)");
    // Must come after the bind, because it calls listen again on the bound socket.
    server_.widenBacklog();
    // The gate is built again here, because the real port and the machine's names are known only
    // after binding; the gate from the initializer list has only the port that was asked for.
    gate_ = ViewGate(token, port_, MachineNames(address));
    // Throws, and so stops construction, when ViewRoutes and the handlers do not match.
    route();
}

ViewServer::~ViewServer()
{
    stop();
}

void ViewServer::start(std::vector<CameraFeed*> feeds, PictureBell& bell)
{
    // feeds_ and bell_ are set before the listening thread starts, since the handlers on worker
    // threads read both.
    feeds_ = std::move(feeds);
    bell_ = &bell;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void ViewServer::stop()
{
    // Set before halt, so that streams still running see the stop at their next look while halt
    // waits for the workers.
    stopping_ = true;
    server_.halt();
    if (thread_.joinable())
        thread_.join();
}

httplib::Server::HandlerResponse ViewServer::admit(const Request& request, Response& response)
{
    // Runs before routing for every request. Unhandled lets routing go on; Handled follows the
    // gate's refusal, so no route handler runs and no POST body is read.
    const ViewGate::Verdict verdict = gate_.judge(
        {request.method, request.path, request.get_header_value("Host"), request.get_header_value("Origin"),
         request.get_header_value("Sec-Fetch-Site"), request.get_header_value("Sec-Fetch-Dest"),
         request.get_param_value("token"), request.get_header_value(ViewGate::kHeader)});
    if (verdict.status == 0)
        return httplib::Server::HandlerResponse::Unhandled;
    Refuse(response, verdict.status, verdict.reason);
    return httplib::Server::HandlerResponse::Handled;
}

CameraFeed* ViewServer::feedOf(const Request& request, Response& response) const
{
    // The camera number is the first regex group and is compared as text with the camera's index,
    // so "01" does not find camera 1, and an empty number finds no camera.
    const std::string number = request.matches.size() > 1 ? request.matches[1].str() : "";
    for (CameraFeed* feed : feeds_)
        if (std::to_string(feed->entry().index) == number)
            return feed;
    Refuse(response, 404, "no camera " + number + " in this viewer");
    return nullptr;
}

void ViewServer::route()
{
    // These headers go on every answer, refusals included.
    server_.set_default_headers({{"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"Content-Security-Policy",
                                  "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                                  "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
    server_.set_pre_routing_handler([this](const Request& request, Response& response) { return admit(request, response); });
    server_.set_error_handler([](const Request&, Response& response) {
        // Gives a JSON body to error statuses the library sets itself, such as 404 for a path with
        // no route; answers that Refuse already filled keep their own body.
        if (response.body.empty())
            Refuse(response, response.status, response.status == 404 ? "nothing here" : "refused");
    });
    server_.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
        // An exception that escapes a handler becomes a generic 500; camera handlers already turn
        // theirs into specific refusals through Guarded.
        Refuse(response, 500, "the viewer failed to answer");
    });
    // Each route of ViewRoutes by its handler; a POST's body is read here, bounded, before its
    // handler runs.
    using Handler = std::function<void(const Request&, const std::string& body, Response&)>;
    // Wraps a camera action: it finds the feed by the path's number (404 when there is none) and
    // runs the action under Guarded.
    const auto camera = [this](auto action) -> Handler {
        return [this, action](const Request& request, const std::string& body, Response& response) {
            if (CameraFeed* feed = feedOf(request, response))
                Guarded(response, [&] { action(*feed, request, body, response); });
        };
    };
    // Each key is the method, a space and the pattern exactly as ViewRoutes writes it.
    std::map<std::string, Handler> handlers = {
        {"GET /", [this](const Request& request, const std::string&, Response& response) { page(request, response); }},
        {"GET /(view\\.css|view\\.js)",
         [this](const Request& request, const std::string&, Response& response) { page(request, response); }},
        {"GET /api/cameras", [this](const Request&, const std::string&, Response& response) { cameras(response); }},
        {"GET /api/pictures", [this](const Request&, const std::string&, Response& response) { pictures(response); }},
        {"GET /api/cameras/(\\d+)/info",
         camera([this](CameraFeed& feed, const Request&, const std::string&, Response& response) { info(feed, response); })},
        {"GET /api/cameras/(\\d+)/controls",
         camera([this](CameraFeed& feed, const Request&, const std::string&, Response& response) {
             controls(feed, response);
         })},
        {"GET /api/cameras/(\\d+)/controls\\.json",
         camera([this](CameraFeed& feed, const Request&, const std::string&, Response& response) {
             saveControls(feed, response);
         })},
        {"GET /api/cameras/(\\d+)/stream",
         camera([this](CameraFeed& feed, const Request&, const std::string&, Response& response) {
             stream(feed, response);
         })},
        {"GET /api/cameras/(\\d+)/snapshot\\.(jpg|png)",
         camera([this](CameraFeed& feed, const Request& request, const std::string&, Response& response) {
             // The second group is the file type, "jpg" or "png".
             snapshot(feed, request.matches[2].str(), response);
         })},
        {"POST /api/cameras/(\\d+)/control",
         camera([this](CameraFeed& feed, const Request&, const std::string& body, Response& response) {
             setControl(feed, body, response);
         })},
        {"POST /api/cameras/(\\d+)/controls/reset",
         camera([this](CameraFeed& feed, const Request&, const std::string&, Response& response) {
             resetControls(feed, response);
         })},
        {"POST /api/cameras/(\\d+)/controls/load",
         camera([this](CameraFeed& feed, const Request&, const std::string& body, Response& response) {
             loadControls(feed, body, response);
         })},
        {"POST /api/cameras/(\\d+)/format",
         camera([this](CameraFeed& feed, const Request&, const std::string& body, Response& response) {
             setFormat(feed, body, response);
         })},
    };
    // Each route takes its handler out of the map. A route without a handler throws here, and a
    // handler left over afterwards throws below, so the server starts only when the two lists
    // agree.
    for (const ViewRoutes::Route& route : ViewRoutes::All()) {
        const auto found = handlers.find(route.method + " " + route.pattern);
        if (found == handlers.end())
            throw CommandError(kExitFailed, "the viewer has no handler for " + route.method + " " + route.pattern);
        // The handler is copied before erase, because erasing destroys the map entry it lives in.
        const Handler handler = found->second;
        handlers.erase(found);
        if (route.method == "GET") {
            server_.Get(route.pattern, [handler](const Request& request, Response& response) { handler(request, "", response); });
            continue;
        }
        // A POST handler receives a ContentReader, so its body is read only here, bounded by
        // ReadBody, and only after admit has passed the request.
        server_.Post(route.pattern, [handler](const Request& request, Response& response, const httplib::ContentReader& reader) {
            std::string body;
            if (ReadBody(reader, body, response))
                handler(request, body, response);
        });
        // A change by GET is refused.
        server_.Get(route.pattern, [](const Request&, Response& response) {
            response.set_header("Allow", "POST");
            Refuse(response, 405, "a change is a POST with the viewer's token in its header");
        });
    }
    if (!handlers.empty())
        throw CommandError(kExitFailed, "the viewer's handler of " + handlers.begin()->first + " is on no route");
    // A POST to any other path is refused before its body is read.
    server_.Post(".*", [](const Request&, Response& response, const httplib::ContentReader&) {
        Refuse(response, 404, "nothing here");
    });
}

void ViewServer::page(const Request& request, Response& response) const
{
    // "/" is served from the /index.html asset, and the other page paths from assets of their own
    // names; a path the route pattern allows but the table lacks gets 404.
    const ViewAsset* asset = ViewAssets::Find(request.path == "/" ? "/index.html" : request.path);
    if (asset == nullptr) {
        Refuse(response, 404, "nothing here");
        return;
    }
    response.set_content(reinterpret_cast<const char*>(asset->bytes), asset->size, asset->type);
}

void ViewServer::cameras(Response& response) const
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const CameraFeed* feed : feeds_) {
        // status() is read once per camera, so all of its fields come from the same reading.
        const CameraFeed::Status status = feed->status();
        rapidjson::Value formats(rapidjson::kArrayType);
        for (size_t i = 0; i < feed->formats().size(); ++i) {
            JsonObject format(allocator);
            // The index given to each format is the value setFormat's "index" chooses.
            format.add("index", static_cast<int64_t>(i)).add("label", FormatLabel(feed->formats()[i]));
            formats.PushBack(format.take(), allocator);
        }
        JsonObject camera(allocator);
        camera.add("index", feed->entry().index)
            .add("name", Printable(feed->entry().name))
            .add("device_node", feed->entry().deviceNode)
            .add("describe", Printable(CameraCatalog::Describe(feed->entry())))
            .add("state", status.state)
            .add("reason", status.reason)
            .add("fps", status.fps)
            .add("frames", static_cast<int64_t>(status.frames))
            .add("dropped", static_cast<int64_t>(status.dropped))
            .add("encoded", static_cast<int64_t>(status.encoded))
            .add("format", static_cast<int64_t>(status.formatIndex))
            .add("formats", std::move(formats));
        list.PushBack(camera.take(), allocator);
    }
    document.AddMember("cameras", list, allocator);
    AnswerJson(response, document);
}

void ViewServer::info(CameraFeed& feed, Response& response) const
{
    feed.withCamera([&](const CameraSession& session) { AnswerJson(response, CameraInfo(session).json()); });
}

void ViewServer::controls(CameraFeed& feed, Response& response) const
{
    feed.withCamera([&](const CameraSession& session) {
        AnswerControls(response, CameraControls(session.camera(), session.entry().makerCamera).all());
    });
}

void ViewServer::setControl(CameraFeed& feed, const std::string& body, Response& response) const
{
    // The body is parsed and checked before the camera is touched, so a malformed request is
    // refused without any camera work.
    const rapidjson::Document object = BodyObject(body);
    const std::string name = TextMember(object, "name");
    const int64_t value = IntegerMember(object, "value");
    feed.withCamera([&](const CameraSession& session) {
        CameraControls controls(session.camera(), session.entry().makerCamera);
        controls.write(name, value);
        // The modes a value sets change what else is writable: every control as it reads now.
        controls.reread();
        AnswerControls(response, controls.all());
    });
}

void ViewServer::resetControls(CameraFeed& feed, Response& response) const
{
    feed.withCamera([&](const CameraSession& session) {
        CameraControls controls(session.camera(), session.entry().makerCamera);
        ControlLoad::Apply(controls, ControlDefaults::Reset(controls).values);
        controls.reread();
        AnswerControls(response, controls.all());
    });
}

void ViewServer::saveControls(CameraFeed& feed, Response& response) const
{
    feed.withCamera([&](const CameraSession& session) {
        const CameraControls controls(session.camera(), session.entry().makerCamera);
        const ControlFileWriter::Contents contents = ControlFileWriter::Choose(controls.all(), controls.unreadable());
        // For example, camera 2 gives the file name camera-2-controls.json.
        response.set_header("Content-Disposition", "attachment; filename=\"camera-" +
                                                       std::to_string(session.entry().index) + "-controls.json\"");
        response.set_content(ControlFileWriter::Text(session.entry(), contents), kJson);
    });
}

void ViewServer::loadControls(CameraFeed& feed, const std::string& body, Response& response) const
{
    // ControlFile::Read takes a path, so the body goes into a temporary file first; `file` removes
    // it when this handler returns, after withCamera is done.
    const BodyFile file(body);
    feed.withCamera([&](const CameraSession& session) {
        CameraControls controls(session.camera(), session.entry().makerCamera);
        const ControlFile read = ReadWithoutPath(file.path(), session.entry());
        ControlLoad::Values values;
        for (const auto& [name, value] : read.values())
            values.emplace_back(controls.require(name).name, value);
        // Modes go first, readings are kept, and then everything is judged against the controls
        // before Apply writes any value.
        values = ControlLoad::ModesFirst(controls, values);
        ControlLoad::KeepReadings(controls, values);
        ControlLoad::Judge(controls, values, {"the file", "the file"});
        ControlLoad::Apply(controls, values);
        controls.reread();
        AnswerControls(response, controls.all());
    });
}

void ViewServer::setFormat(CameraFeed& feed, const std::string& body, Response& response) const
{
    const int64_t index = IntegerMember(BodyObject(body), "index");
    // Negative indexes are refused before the cast, which would otherwise turn -1 into a huge
    // size_t.
    if (index < 0)
        throw CommandError(kExitRefused, "a format's index is 0 or more");
    feed.chooseFormat(static_cast<size_t>(index));
    // Answers with the whole camera list, so the page sees the new format index and state.
    cameras(response);
}

bool ViewServer::takeStream(Response& response)
{
    // The count goes up first and is then checked; a request past kMaxStreams takes its increment
    // back and is refused with 503.
    if (++streams_ <= kMaxStreams)
        return true;
    --streams_;
    Refuse(response, 503, "the viewer sends " + std::to_string(kMaxStreams) + " picture streams at most");
    return false;
}

void ViewServer::pictures(Response& response)
{
    if (!takeStream(response))
        return;
    // Holds the last frame number sent for each feed and is shared by the provider's calls; 0
    // means nothing has been sent yet.
    auto last = std::make_shared<std::vector<uint64_t>>(feeds_.size(), 0);
    response.set_content_provider(
        "application/octet-stream",
        [this, last](size_t, httplib::DataSink& sink) {
            // The ring count is read before the feeds are looked at, so a ring during the loop
            // makes waitAfter return at once instead of being missed.
            const uint64_t rings = bell_->rings();
            bool sent = false;
            for (size_t i = 0; i < feeds_.size() && !stopping_; ++i) {
                // With a zero timeout, only a frame newer than the last one sent is taken, and
                // number 0 means there is none.
                const CameraFeed::Frame frame = feeds_[i]->next((*last)[i], std::chrono::milliseconds(0));
                if (frame.number == 0)
                    continue;
                (*last)[i] = frame.number;
                // A frame without JPEG bytes still moves `last` forward, so it is not looked at
                // again.
                if (!frame.jpeg)
                    continue;
                const std::string head = PictureHead(feeds_[i]->entry().index, frame.size);
                // Each picture is its 8-byte head followed by the JPEG; a failed write means the
                // client is gone, and false ends the stream.
                if (!sink.write(head.data(), head.size()) || !sink.write(frame.jpeg.get(), frame.size))
                    return false;
                sent = true;
            }
            if (stopping_)
                return false;
            // The provider waits only when no feed had anything new, and for at most kFrameWait,
            // so stopping_ is checked at least that often.
            if (!sent)
                bell_->waitAfter(rings, kFrameWait);
            return !stopping_;
        },
        [this](bool) { --streams_; });
}

void ViewServer::stream(CameraFeed& feed, Response& response)
{
    if (!takeStream(response))
        return;
    auto last = std::make_shared<uint64_t>(0);
    // Written as it comes, without chunks: the answer ends when the connection does. Each part's
    // head carries the line end of the part before (the first one's is the preamble's).
    response.set_content_provider(
        std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
        [this, &feed, last](size_t, httplib::DataSink& sink) {
            if (stopping_)
                return false;
            // Waits up to kFrameWait for a frame newer than *last.
            const CameraFeed::Frame frame = feed.next(*last, kFrameWait);
            if (frame.number == 0)
                return !stopping_ && sink.is_writable();
            *last = frame.number;
            if (!frame.jpeg)
                return !stopping_;
            // A 5000-byte frame gets the head CRLF "--kavelo-frame" CRLF, the Content-Type line,
            // "Content-Length: 5000" CRLF and CRLF, then the bytes follow.
            const std::string head = std::string("\r\n--") + kBoundary +
                                     "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.size) +
                                     "\r\n\r\n";
            return sink.write(head.data(), head.size()) && sink.write(frame.jpeg.get(), frame.size);
        },
        [this](bool) { --streams_; });
}

void ViewServer::snapshot(CameraFeed& feed, const std::string& type, Response& response) const
{
    // For example, camera 0 asking for png gives camera-0.png.
    const std::string name = "camera-" + std::to_string(feed.entry().index) + "." + type;
    if (type == "jpg") {
        // Asking for frames after number 0 with no wait takes the newest kept frame at once, if
        // there is one.
        const CameraFeed::Frame frame = feed.next(0, std::chrono::milliseconds(0));
        if (!frame.jpeg) {
            Refuse(response, 503, "no frame yet");
            return;
        }
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.set_content(frame.jpeg.get(), frame.size, "image/jpeg");
        return;
    }
    std::string bytes;
    std::string error;
    // The PNG is built from the newest raw frame, and Snapshot's reason for a failure goes to the
    // client with 503.
    if (!Snapshot::Png(feed.newestRaw(), bytes, error)) {
        Refuse(response, 503, error);
        return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content(bytes, "image/png");
}

}  // namespace kavelo
