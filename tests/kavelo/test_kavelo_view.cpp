// kavelo view as a user runs it on the simulated machine, asked over HTTP as a browser and as a
// hostile client would ask it: the requests it refuses (no token, a wrong one, a foreign Host, a
// change by GET or without the token's header, a path outside the page, an oversized request), the
// changes it makes (a control written and read back, a refusal with its reason, a mode that
// unlocks another control, the controls file saved and loaded, a format), its pictures (MJPEG
// parts, snapshots that decode), a client that stops reading or goes, the bound on picture
// streams, and a camera pulled out and plugged in again. kavelo is started with --port 0 and the
// test reads the port from the URL it prints; SIGINT ends it, and the test checks what it leaves:
// status 130, the port free and the camera free for the next program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KaveloTestbed.h"
#include "discovery/HotplugWorld.h"
#include "harness/UniqueFd.h"
#include "harness/V4L2NodeModel.h"
#include "view/ViewGate.h"

namespace {
namespace kavelo_view {

using ::testing::HasSubstr;
using kavelotest::Lines;
using kavelotest::RunOptions;
using kavelotest::RunResult;

using Clock = std::chrono::steady_clock;

struct Reply {
    int status = 0;  // 0: no answer
    std::string head;
    std::string body;
};

// A connection to the viewer on the loopback address, its reads bounded by `seconds`.
kvtest::UniqueFd Connect(int port, int seconds = 5, int receiveBuffer = 0)
{
    kvtest::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{seconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (receiveBuffer > 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return kvtest::UniqueFd();
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t got = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (got <= 0)
            return false;
        sent += static_cast<size_t>(got);
    }
    return true;
}

// Reads onto `text` until the peer closes, `enough` says the text is enough, a read times out,
// or 10 s have gone.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough, std::string text = "")
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    while (!enough(text) && std::chrono::steady_clock::now() < until) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

Reply Split(const std::string& text)
{
    Reply reply;
    const size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return reply;
    reply.status = std::atoi(text.c_str() + 9);
    reply.head = text.substr(0, end);
    reply.body = text.substr(end + 4);
    return reply;
}

// Whether `text` holds a whole answer: its head and as much body as its Content-Length says.
bool Whole(const std::string& text)
{
    const size_t end = text.find("\r\n\r\n");
    const size_t length = text.find("Content-Length: ");
    return end != std::string::npos && length != std::string::npos && length < end &&
           text.size() >= end + 4 + std::strtoul(text.c_str() + length + 16, nullptr, 10);
}

// One request on a connection of its own, answered (the server may keep the connection open
// after a refusal: the answer is read as far as it goes).
Reply Exchange(int port, const std::string& request)
{
    const kvtest::UniqueFd fd = Connect(port);
    if (!fd.valid() || !SendAll(fd.get(), request))
        return {};
    return Split(ReadUntil(fd.get(), Whole));
}

struct Call {
    Call(std::string method, std::string path, std::string headers = "", std::string body = "")
        : method(std::move(method)), path(std::move(path)), headers(std::move(headers)), body(std::move(body))
    {
    }
    std::string method;
    std::string path;
    std::string headers;  // whole lines, each ending "\r\n"
    std::string body;
};

std::string RequestText(int port, const Call& call, const std::string& host = "")
{
    std::string text = call.method + " " + call.path + " HTTP/1.1\r\nHost: " +
                       (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\nConnection: close\r\n" +
                       call.headers;
    if (!call.body.empty() || call.method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(call.body.size()) + "\r\n";
    return text + "\r\n" + call.body;
}

// The port and token of the URL the viewer printed.
struct Viewer {
    explicit Viewer(const std::string& out)
    {
        const std::vector<std::string> lines = Lines(out);
        const std::string url = lines.empty() ? "" : lines.front();
        const std::string head = "http://127.0.0.1:";
        const size_t mark = url.find("/?token=");
        if (url.rfind(head, 0) == 0 && mark != std::string::npos) {
            port = std::atoi(url.c_str() + head.size());
            token = url.substr(mark + 8);
        }
    }
    std::string tokenHeader() const { return "X-Kavelo-Token: " + token + "\r\n"; }
    Reply get(const std::string& path) const { return Exchange(port, RequestText(port, {"GET", path, tokenHeader()})); }
    Reply post(const std::string& path, const std::string& body) const
    {
        return Exchange(port, RequestText(port, {"POST", path, tokenHeader(), body}));
    }
    int port = 0;
    std::string token;
};

// The member `name` of the control `control` in a controls answer; a missing one fails the test.
const rapidjson::Value& ControlMember(const rapidjson::Document& answer, const std::string& control, const char* name)
{
    static const rapidjson::Value none;
    if (answer.IsObject() && answer.HasMember("controls"))
        for (const rapidjson::Value& c : answer["controls"].GetArray())
            if (kavelotest::Text(c["name"]) == control && c.HasMember(name))
                return c[name];
    ADD_FAILURE() << "no " << name << " of " << control;
    return none;
}

// The width and height of a JPEG picture; 0 x 0 when it does not decode.
std::pair<int, int> JpegSize(const std::string& bytes)
{
    tjhandle handle = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    std::vector<unsigned char> pixels;
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    if (tjDecompressHeader3(handle, data, bytes.size(), &width, &height, &subsampling, &colorspace) == 0) {
        pixels.resize(static_cast<size_t>(width) * height * 3);
        if (tjDecompress2(handle, data, bytes.size(), pixels.data(), width, 0, height, TJPF_RGB, 0) != 0)
            width = height = 0;
    }
    tjDestroy(handle);
    return {width, height};
}

// The JPEG pictures of the whole parts of a picture stream's answer read so far.
std::vector<std::string> Parts(const std::string& answer)
{
    const size_t head = answer.find("\r\n\r\n");
    const std::string stream = head == std::string::npos ? "" : answer.substr(head + 4);
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t boundary = stream.find("--kavelo-frame\r\n", at);
        const size_t length = stream.find("Content-Length: ", boundary);
        const size_t start = stream.find("\r\n\r\n", length);
        if (boundary == std::string::npos || length == std::string::npos || start == std::string::npos)
            return parts;
        const size_t size = std::strtoul(stream.c_str() + length + 16, nullptr, 10);
        if (start + 4 + size > stream.size())
            return parts;
        parts.push_back(stream.substr(start + 4, size));
        at = start + 4 + size;
    }
}

// Whether a server may listen on `port` of the loopback address now.
bool PortFree(int port)
{
    kvtest::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd.get(), 1) == 0;
}

class KaveloView : public kavelotest::KaveloTestbed {
protected:
    // MJPG frames real JPEG pictures.
    KaveloView() : KaveloTestbed(Machine::TwoCameras) { environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)5, picture=(boolean)true"); }

    // Runs kavelo view with `arguments`, --port 0 and --no-browser; once it has printed its URL,
    // `whileServing` runs with it, then `signal` ends it. The end is checked: status 130, the port
    // free, and the first camera viewed free for the next program.
    RunResult serve(std::vector<std::string> arguments, const std::function<void(const Viewer&)>& whileServing,
                    int signal = SIGINT)
    {
        arguments.insert(arguments.begin(), {"view", "--port", "0", "--no-browser"});
        RunOptions options;
        options.timeout = std::chrono::seconds(60);
        options.outputLines = 1;
        options.outputAction = [&whileServing](const std::string& out) { whileServing(Viewer(out)); };
        options.signalToSend = signal;
        options.signalAfterLines = 1;
        const RunResult result = kavelo(arguments, options);
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_THAT(result.err, ::testing::EndsWith("kavelo: interrupted\n"));
        const Viewer viewer(result.out);
        EXPECT_NE(viewer.port, 0) << result.out;
        EXPECT_TRUE(PortFree(viewer.port));
        return result;
    }

    // The state of camera `index` in the viewer's list once `wanted` holds of it, within 15 s.
    static rapidjson::Document AwaitCamera(const Viewer& viewer, int index,
                                           const std::function<bool(const rapidjson::Value&)>& wanted)
    {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
        rapidjson::Document camera;
        while (Clock::now() < until) {
            const rapidjson::Document list = kavelotest::Parse(viewer.get("/api/cameras").body);
            for (const rapidjson::Value& entry : list["cameras"].GetArray())
                if (entry["index"].GetInt() == index) {
                    camera.CopyFrom(entry, camera.GetAllocator());
                    if (wanted(camera))
                        return camera;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "camera " << index << " never came to the state waited for";
        return camera;
    }
};

// Every request without the viewer's rights is refused before it reaches a camera, and one with
// them is answered: the token in the URL once (the page again without it, the cookie set), then the
// cookie or the header.
TEST_F(KaveloView, RequestsWithoutTheRightsAreRefused)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const int port = viewer.port;
        const std::string token = viewer.token;
        const std::string cookie = "Cookie: kavelo_view_" + std::to_string(port) + "=" + token + "\r\n";
        const std::string wrong = std::string(token.size(), '0');
        struct Case {
            const char* name;
            Call call;
            std::string host;  // empty: 127.0.0.1:PORT
            int status;
            std::string said;  // in the answer's body
        };
        const std::vector<Case> cases = {
            {"no token", {"GET", "/api/cameras", ""}, "", 403, "token is missing or wrong"},
            {"no token for the page", {"GET", "/", ""}, "", 403, "token is missing or wrong"},
            {"a wrong token in the header", {"GET", "/api/cameras", "X-Kavelo-Token: " + wrong + "\r\n"}, "", 403, "token"},
            {"a wrong token in the URL", {"GET", "/?token=" + wrong, ""}, "", 403, "token"},
            {"a token one character short", {"GET", "/api/cameras", "X-Kavelo-Token: " + token.substr(1) + "\r\n"}, "", 403,
             "token"},
            {"the cookie of another port", {"GET", "/api/cameras", "Cookie: kavelo_view_1=" + token + "\r\n"}, "", 403,
             "token"},
            {"a foreign Host", {"GET", "/api/cameras", viewer.tokenHeader()}, "attacker.example:" + std::to_string(port),
             403, "Host"},
            {"a name that rebinds to this machine", {"GET", "/", cookie}, "localhost.attacker.example:" + std::to_string(port),
             403, "Host"},
            {"the Host of another port", {"GET", "/api/cameras", viewer.tokenHeader()}, "127.0.0.1:1", 403, "Host"},
            {"an empty Host", {"GET", "/api/cameras", viewer.tokenHeader()}, "\r\nX-No-Host: 1", 403, "Host"},
            {"a change by GET", {"GET", "/api/cameras/0/control?name=Brightness&value=5", viewer.tokenHeader()}, "", 405,
             "POST"},
            {"a change with the cookie alone", {"POST", "/api/cameras/0/control", cookie, R"({"name":"Brightness","value":5})"},
             "", 403, "header"},
            {"a change with the token in the URL", {"POST", "/api/cameras/0/control?token=" + token, "",
                                                    R"({"name":"Brightness","value":5})"},
             "", 403, "header"},
            {"a method other than GET and POST", {"PUT", "/api/cameras/0/control", viewer.tokenHeader()}, "", 405, ""},
            {"a path outside the page", {"GET", "/../../../etc/passwd", viewer.tokenHeader()}, "", 404, "nothing here"},
            {"the page's source folder", {"GET", "/tools/kavelo/view/page/view.js", viewer.tokenHeader()}, "", 404, ""},
            {"a page file by its own name", {"GET", "/index.html", viewer.tokenHeader()}, "", 404, ""},
            {"a camera not viewed", {"GET", "/api/cameras/1/controls", viewer.tokenHeader()}, "", 404, "no camera 1"},
            {"a body beyond 1 MiB", {"POST", "/api/cameras/0/controls/load", viewer.tokenHeader(),
                                     std::string(2 * 1024 * 1024, ' ')},
             "", 413, ""},
            {"a header beyond 8 KiB", {"GET", "/api/cameras", viewer.tokenHeader() + "X-Long: " +
                                                                   std::string(16 * 1024, 'a') + "\r\n"},
             "", 400, ""},
            {"the token in the header", {"GET", "/api/cameras", viewer.tokenHeader()}, "", 200, "Simulated UVC Camera"},
            {"the token in the cookie", {"GET", "/api/cameras/0/controls", cookie}, "", 200, "Brightness"},
            {"the page by its localhost name", {"GET", "/view.js", cookie}, "localhost:" + std::to_string(port), 200,
             "X-Kavelo-Token"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Reply reply = Exchange(port, RequestText(port, c.call, c.host));
            EXPECT_EQ(reply.status, c.status) << reply.head;
            EXPECT_THAT(reply.body, HasSubstr(c.said));
            if (c.status != 200) {
                EXPECT_THAT(reply.body, ::testing::Not(HasSubstr(token)));
            }
        }
        // The token of the URL: the page again at "/", the token kept in a cookie the page's
        // script cannot read and no other site's request carries.
        const Reply first = Exchange(port, RequestText(port, {"GET", "/?token=" + token, ""}));
        EXPECT_EQ(first.status, 303);
        EXPECT_THAT(first.head, HasSubstr("Location: /\r\n"));
        EXPECT_THAT(first.head, HasSubstr("Set-Cookie: kavelo_view_" + std::to_string(port) + "=" + token +
                                          "; Path=/; HttpOnly; SameSite=Strict"));
        const Reply page = Exchange(port, RequestText(port, {"GET", "/", cookie}));
        EXPECT_EQ(page.status, 200);
        EXPECT_THAT(page.body, HasSubstr("<meta name=\"kavelo-token\" content=\"" + token + "\">"));
        EXPECT_THAT(page.head, HasSubstr("Content-Security-Policy: default-src 'self'"));
    });
}

// Controls written through the viewer are the camera's (read back by kavelo get afterwards); a
// value the camera refuses comes back with its reason; a mode control's value changes what else
// is writable; the controls file saved through the viewer loads back through it.
TEST_F(KaveloView, ControlsAreWrittenReadBackAndRefusedWithTheirReason)
{
    serve({"-c", "0", "-c", "1"}, [](const Viewer& viewer) {
        const Reply file = viewer.get("/api/cameras/0/controls.json");
        EXPECT_THAT(file.head, HasSubstr("attachment; filename=\"camera-0-controls.json\""));
        EXPECT_THAT(file.body, HasSubstr("\"Brightness\": 0"));

        const Reply written = viewer.post("/api/cameras/0/control", R"({"name":"brightness","value":7})");
        EXPECT_EQ(written.status, 200) << written.body;
        EXPECT_EQ(ControlMember(kavelotest::Parse(written.body), "Brightness", "value").GetInt64(), 7);

        struct Refused {
            const char* name;
            int camera;
            std::string body;
            std::string reason;
        };
        const std::vector<Refused> refusals = {
            {"outside the range", 0, R"({"name":"Brightness","value":65})", "range"},
            {"read-only in the present mode", 1, R"({"name":"Exposure_Time","value":100})",
             "Exposure_Time is read-only while Exposure_Mode is 1; set Exposure_Mode first"},
            {"no such control", 1, R"({"name":"Warp_Drive","value":1})", "Warp_Drive"},
            {"no number", 0, R"({"name":"Brightness","value":"7"})", "whole number \"value\""},
            {"no JSON", 0, "name=Brightness", "no JSON object"},
            {"a file of another camera", 1, file.body, "Simulated UVC Camera"},
        };
        for (const Refused& r : refusals) {
            SCOPED_TRACE(r.name);
            const std::string path = std::string("/api/cameras/") + std::to_string(r.camera) +
                                     (r.name[0] == 'a' ? "/controls/load" : "/control");
            const Reply reply = viewer.post(path, r.body);
            EXPECT_EQ(reply.status, 422) << reply.body;
            EXPECT_THAT(kavelotest::Text(kavelotest::Parse(reply.body)["error"]), HasSubstr(r.reason));
        }

        // The mode that unlocks the exposure time: the answer says it is writable now.
        const Reply manual = viewer.post("/api/cameras/1/control", R"({"name":"Exposure_Mode","value":0})");
        EXPECT_EQ(manual.status, 200) << manual.body;
        EXPECT_FALSE(ControlMember(kavelotest::Parse(manual.body), "Exposure_Time", "read_only").GetBool());
        EXPECT_EQ(viewer.post("/api/cameras/1/control", R"({"name":"Exposure_Time","value":100})").status, 200);

        // The file saved before the change puts the brightness back.
        const Reply loaded = viewer.post("/api/cameras/0/controls/load", file.body);
        EXPECT_EQ(loaded.status, 200) << loaded.body;
        EXPECT_EQ(ControlMember(kavelotest::Parse(loaded.body), "Brightness", "value").GetInt64(), 0);
        EXPECT_EQ(viewer.post("/api/cameras/0/control", R"({"name":"Brightness","value":-3})").status, 200);
    });
    const RunResult brightness = kavelo({"get", "-c", "0", "Brightness"});
    EXPECT_EQ(brightness.out, "Brightness: -3\n") << brightness.err;
    const RunResult exposure = kavelo({"get", "-c", "1", "Exposure_Mode", "Exposure_Time"});
    EXPECT_EQ(exposure.out, "Exposure_Mode: 0 (manual)\nExposure_Time: 100\n") << exposure.err;
}

// The pictures, served on every address: MJPEG parts that decode at the format's size, the snapshots as JPEG and PNG, the
// frames counted at the camera's rate; a format chosen restarts the stream in it.
TEST_F(KaveloView, PicturesFollowTheFormatChosen)
{
    const RunResult result = serve({"-c", "0", "--address", "0.0.0.0"}, [](const Viewer& viewer) {
        const kvtest::UniqueFd stream = Connect(viewer.port);
        ASSERT_TRUE(SendAll(stream.get(), RequestText(viewer.port, {"GET", "/api/cameras/0/stream", viewer.tokenHeader()})));
        const std::string text = ReadUntil(stream.get(), [](const std::string& read) { return Parts(read).size() >= 3; });
        EXPECT_THAT(text, HasSubstr("Content-Type: multipart/x-mixed-replace; boundary=kavelo-frame"));
        const std::vector<std::string> parts = Parts(text);
        ASSERT_GE(parts.size(), 3u);
        for (const std::string& part : parts)
            EXPECT_EQ(JpegSize(part), std::make_pair(640, 480));

        const Reply png = viewer.get("/api/cameras/0/snapshot.png");
        EXPECT_EQ(png.status, 200);
        EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_THAT(png.head, HasSubstr("attachment; filename=\"camera-0.png\""));

        const Reply chosen = viewer.post("/api/cameras/0/format", R"({"index":3})");
        EXPECT_EQ(chosen.status, 200) << chosen.body;
        AwaitCamera(viewer, 0, [](const rapidjson::Value& camera) {
            return camera["format"].GetInt() == 3 && camera["state"] == "streaming";
        });
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        std::pair<int, int> size;
        while (size != std::make_pair(1280, 720) && Clock::now() < until)
            size = JpegSize(viewer.get("/api/cameras/0/snapshot.jpg").body);
        EXPECT_EQ(size, std::make_pair(1280, 720));
        const std::vector<std::string> after = Parts(ReadUntil(
            stream.get(),
            [](const std::string& read) {
                const std::vector<std::string> more = Parts(read);
                return !more.empty() && JpegSize(more.back()) == std::make_pair(1280, 720);
            },
            text));
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(JpegSize(after.back()), std::make_pair(1280, 720)) << "the open stream goes on in the new format";
        EXPECT_EQ(viewer.post("/api/cameras/0/format", R"({"index":99})").status, 422);

        // The rate and the losses as counted (their figures depend on the machine's load).
        const rapidjson::Document camera = AwaitCamera(viewer, 0, [](const rapidjson::Value& c) {
            return c["fps"].GetDouble() > 0 && c["frames"].GetInt() > 10;
        });
        EXPECT_TRUE(camera["dropped"].IsInt64());
    }, SIGTERM);
    // Served on every address of the machine: said so, and ended by SIGTERM as by SIGINT.
    EXPECT_THAT(result.err, HasSubstr("kavelo: warning: serving on 0.0.0.0: anyone who can reach port "));
}

// A client that stops reading holds nothing: the other viewers get every picture as it comes and
// the page answers; clients that went are let go (the bound of 16 picture streams is not used up
// by them), and one beyond the bound is refused.
TEST_F(KaveloView, ASlowOrVanishedClientHoldsNothing)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const std::string request = RequestText(viewer.port, {"GET", "/api/cameras/0/stream", viewer.tokenHeader()});
        const kvtest::UniqueFd stuck = Connect(viewer.port, 5, 4096);
        ASSERT_TRUE(SendAll(stuck.get(), request));
        for (int i = 0; i < 20; ++i) {
            const kvtest::UniqueFd gone = Connect(viewer.port);
            ASSERT_TRUE(SendAll(gone.get(), request));
            EXPECT_FALSE(ReadUntil(gone.get(), [](const std::string& read) { return !Parts(read).empty(); }).empty());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stuck client's buffers fill
        const kvtest::UniqueFd watching = Connect(viewer.port);
        ASSERT_TRUE(SendAll(watching.get(), request));
        const std::string pictures =
            ReadUntil(watching.get(), [](const std::string& read) { return Parts(read).size() >= 15; });
        EXPECT_GE(Parts(pictures).size(), 15u);
        EXPECT_EQ(viewer.get("/api/cameras").status, 200);

        std::vector<kvtest::UniqueFd> open;
        for (int i = 0; i < 14; ++i) {
            open.push_back(Connect(viewer.port));
            ASSERT_TRUE(SendAll(open.back().get(), request));
            EXPECT_FALSE(ReadUntil(open.back().get(), [](const std::string& read) { return !Parts(read).empty(); }).empty());
        }
        const Reply beyond = viewer.get("/api/cameras/0/stream");
        EXPECT_EQ(beyond.status, 503);
        EXPECT_THAT(beyond.body, HasSubstr("16 picture streams at most"));
    });
}

// A camera pulled out shows as gone, the other camera streams on, and once it is plugged in again
// (on another node) it streams by itself again.
TEST_F(KaveloView, ACameraPulledOutShowsGoneAndComesBack)
{
    const auto hotplug = std::make_unique<kvtest::HotplugWorld>(bed, simulated->world());
    serve({"-c", "0", "-c", "1"}, [this, &hotplug](const Viewer& viewer) {
        const auto streamingAfter = [](int frames) {
            return [frames](const rapidjson::Value& c) { return c["state"] == "streaming" && c["frames"].GetInt() > frames; };
        };
        AwaitCamera(viewer, 0, streamingAfter(3));
        kvtest::UvcCamera camera;
        camera.port = "1-1";
        camera.card = "Simulated UVC Camera";
        camera.interfaceName = camera.card + "\n";
        camera.node = 0;
        hotplug->unplugCamera(camera);
        const rapidjson::Document gone =
            AwaitCamera(viewer, 0, [](const rapidjson::Value& c) { return c["state"] == "gone"; });
        EXPECT_THAT(kavelotest::Text(gone["reason"]), HasSubstr("taken back when it returns"));
        const int before = AwaitCamera(viewer, 1, streamingAfter(0))["frames"].GetInt();
        AwaitCamera(viewer, 1, streamingAfter(before + 5));

        camera.node = 4;
        const auto back = std::make_shared<kvtest::V4L2NodeModel>(camera.node);
        back->setCapability("uvcvideo", camera.card, kvtest::CameraWorld::busInfo(camera.port),
                            kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kvtest::kCaptureCaps);
        kvtest::V4L2NodeModel::Format yuyv;
        yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
        yuyv.description = "YUYV 4:2:2";
        yuyv.sizes = {{640, 480, {{1, 30}}}};
        back->addFormat(yuyv);
        simulated->world().addUvcDevice(camera);
        bed.attach(back->devnode(), back);
        bed.addFromString(back->records(kvtest::CameraWorld::interfaceDir(camera.port)));
        hotplug->track(camera.node, back);
        const int frames = gone["frames"].GetInt();
        AwaitCamera(viewer, 0, streamingAfter(frames + 3));
    });
}

// What the command line or the machine refuses before anything is served: the status and the reason.
TEST_F(KaveloView, RefusedBeforeServing)
{
    kvtest::UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::vector<kavelotest::Refusal> refusals = {
        {"a host name", {"view", "--address", "localhost"}, 2, "--address takes an IP address"},
        {"a port out of range", {"view", "--port", "65536"}, 2, "--port"},
        {"a port in use", {"view", "--port", port, "--address", "127.0.0.1"}, 1, "cannot listen on 127.0.0.1 port " + port},
        {"a malformed format", {"view", "--format", "MJPG:12x"}, 2, "malformed format \"MJPG:12x\""},
        {"a format the camera lacks", {"view", "-c", "0", "--format", "MJPG:320x240", "--port", "0"}, 4, "320"},
        {"no such camera", {"view", "-c", "9", "--port", "0"}, 3, ""},
    };
    for (const kavelotest::Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kavelotest::ExpectRefused(kavelo(refusal.arguments), refusal.status, refusal.message);
    }
}

// The gate on its own: which Host headers name the viewer, and which requests pass with which
// token where.
TEST(ViewGate, HostsAndTokens)
{
    const std::string token(64, 'a');
    const kavelo::ViewGate gate(token, 8555);
    struct Host {
        std::string header;
        bool allowed;
    };
    const std::vector<Host> hosts = {
        {"127.0.0.1:8555", true},    {"localhost:8555", true},      {"[::1]:8555", true},
        {"192.0.2.7:8555", true},    {"127.0.0.1", false},          {"127.0.0.1:855", false},
        {"127.0.0.1:85550", false},  {"example.com:8555", false},   {"localhost.:8555", false},
        {"[::1]", false},            {"[::1:8555", false},          {"[example]:8555", false},
        {"", false},                 {"127.0.0.1:8555:8555", false}, {"0x7f.1:8555", false},
    };
    for (const Host& host : hosts)
        EXPECT_EQ(gate.hostAllowed(host.header), host.allowed) << host.header;
    const kavelo::ViewGate onTheWebPort(token, 80);
    EXPECT_TRUE(onTheWebPort.hostAllowed("localhost"));

    const std::string cookie = "kavelo_view_8555=" + token;
    const std::string other(64, 'b');
    struct Case {
        const char* name;
        kavelo::ViewGate::Request request;
        int status;
        bool setCookie;
    };
    const std::vector<Case> cases = {
        {"header", {"GET", "localhost:8555", "", "", token}, 0, false},
        {"cookie among others", {"GET", "localhost:8555", "a=1; " + cookie + "; b=2", "", ""}, 0, false},
        {"URL", {"GET", "localhost:8555", "", token, ""}, 0, true},
        {"HEAD by URL", {"HEAD", "localhost:8555", "", token, ""}, 0, true},
        {"POST by header", {"POST", "localhost:8555", "", "", token}, 0, false},
        {"POST by cookie", {"POST", "localhost:8555", cookie, "", ""}, 403, false},
        {"POST by URL", {"POST", "localhost:8555", "", token, ""}, 403, false},
        {"a wrong header before the right cookie", {"GET", "localhost:8555", cookie, "", other}, 0, false},
        {"a cookie of a longer name", {"GET", "localhost:8555", "xkavelo_view_8555=" + token, "", ""}, 403, false},
        {"a wrong token everywhere", {"GET", "localhost:8555", "kavelo_view_8555=" + other, other, other}, 403, false},
        {"an empty token", {"GET", "localhost:8555", "kavelo_view_8555=", "", ""}, 403, false},
        {"DELETE", {"DELETE", "localhost:8555", "", "", token}, 405, false},
        {"a foreign Host", {"GET", "evil.example:8555", "", "", token}, 403, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kavelo::ViewGate::Verdict verdict = gate.judge(c.request);
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
        EXPECT_EQ(verdict.setCookie, c.setCookie);
    }
}

}  // namespace kavelo_view
}  // namespace
