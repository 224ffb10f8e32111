// kavelo view as a user runs it on the simulated machine, asked over HTTP as a browser and as a
// hostile client would ask it: the requests it refuses (no token, a wrong one, a foreign Host or
// Origin, a change by GET or without the token's header, a path outside the page, an oversized
// request; every route asked by each stranger), the clients it outlasts (floods of headers,
// half-open connections, many picture streams), the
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
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KaveloTestbed.h"
#include "TemporaryFolder.h"
#include "discovery/HotplugWorld.h"
#include "harness/UniqueFd.h"
#include "harness/V4L2NodeModel.h"
#include "view/HeadCheck.h"
#include "view/ViewGate.h"
#include "view/ViewHttp.h"
#include "view/ViewRoutes.h"

namespace {
namespace view_server {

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
// or `within` has gone.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough, std::string text = "",
                      std::chrono::seconds within = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + within;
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

// One answer on a connection kept alive (no Connection: close), and whether the viewer then
// closed it: a second request on it gets no answer.
std::pair<Reply, bool> AnswerThenClosed(int port, const std::string& request)
{
    std::string kept = request;
    kept.erase(kept.find("Connection: close\r\n"), 19);
    const kvtest::UniqueFd fd = Connect(port, 10);
    if (!fd.valid() || !SendAll(fd.get(), kept))
        return {};
    const Reply reply = Split(ReadUntil(fd.get(), Whole));
    // The second request may find the connection reset: either way, nothing answers it.
    SendAll(fd.get(), kept);
    char byte = 0;
    return {reply, ::recv(fd.get(), &byte, 1, 0) <= 0};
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

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The process listening on `port` of this machine: the socket's inode in /proc/net/tcp, then the
// process holding it; 0 when none is found.
int ListenerOf(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::string inode;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    while (std::getline(table, line) && inode.empty()) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
        if (state == "0A" && (local + " ").find(wanted) != std::string::npos)
            inode = node;
    }
    if (inode.empty())
        return 0;
    const std::string target = "socket:[" + inode + "]";
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error))
            if (std::filesystem::read_symlink(fd.path(), error).string() == target)
                return std::atoi(name.c_str());
    }
    return 0;
}

// How much the viewer's resident memory may grow while it outlasts a hostile client: 32 MiB, far
// below what the client sends it; four times as much under the thread sanitizer, whose shadow of
// every byte the program touches is resident too.
#if defined(__SANITIZE_THREAD__)
constexpr long kMemoryGrowthKib = 4 * 32 * 1024;
#else
constexpr long kMemoryGrowthKib = 32 * 1024;
#endif

// The resident memory of process `pid` in KiB (VmRSS of /proc/PID/status); 0 when unknown.
long ResidentKib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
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
        arguments.insert(arguments.begin(), {"view", "--port", "0"});
        if (!openBrowser)
            arguments.insert(arguments.begin() + 3, "--no-browser");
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

    bool openBrowser = false;  // serve() without --no-browser

    // For a test that judges the viewer's resident memory: the address sanitizer's quarantine,
    // which keeps freed memory (every frame the camera delivered) up to 256 MB, kept small.
    void measuringMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                              ":quarantine_size_mb=4:thread_local_quarantine_size_kb=256");
#endif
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
// them is answered: the interface only with the token in its header, the page's own files (which
// hold neither the token nor a camera's data) without it. No cookie opens anything.
TEST_F(KaveloView, RequestsWithoutTheRightsAreRefused)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const int port = viewer.port;
        const std::string token = viewer.token;
        const std::string cookie = "Cookie: kavelo_view_" + std::to_string(port) + "=" + token + "\r\n";
        const std::string wrong = std::string(token.size(), '0');
        // `count` headers of `size` letters each, beside the 3 of every request here (Host,
        // Connection and the token).
        const auto manyHeaders = [](int count, size_t size) {
            std::string lines;
            for (int i = 0; i < count; ++i)
                lines += "X-Many-" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
            return lines;
        };
        struct Case {
            const char* name;
            Call call;
            std::string host;  // empty: 127.0.0.1:PORT
            int status;
            std::string said;  // in the answer's body
        };
        const std::vector<Case> cases = {
            {"no token", {"GET", "/api/cameras", ""}, "", 403, "token is missing or wrong"},
            {"a wrong token in the header", {"GET", "/api/cameras", "X-Kavelo-Token: " + wrong + "\r\n"}, "", 403, "token"},
            {"a wrong token in the page's URL", {"GET", "/?token=" + wrong, ""}, "", 403, "token is wrong"},
            {"the token in the URL of the interface", {"GET", "/api/cameras?token=" + token, ""}, "", 403, "header"},
            {"a token one character short", {"GET", "/api/cameras", "X-Kavelo-Token: " + token.substr(1) + "\r\n"}, "", 403,
             "token"},
            {"the token in upper case", {"GET", "/api/cameras", "X-Kavelo-Token: " + Upper(token) + "\r\n"},
             "", 403, "token"},
            {"the token in a cookie", {"GET", "/api/cameras/0/controls", cookie}, "", 403, "token"},
            {"a foreign Host", {"GET", "/api/cameras", viewer.tokenHeader()}, "attacker.example:" + std::to_string(port),
             403, "Host"},
            {"a name that rebinds to this machine", {"GET", "/", ""}, "localhost.attacker.example:" + std::to_string(port),
             403, "Host"},
            {"the Host of another port", {"GET", "/api/cameras", viewer.tokenHeader()}, "127.0.0.1:1", 403, "Host"},
            {"an empty Host", {"GET", "/api/cameras", viewer.tokenHeader()}, "\r\nX-No-Host: 1", 403, "Host"},
            {"a page of another port", {"GET", "/api/cameras", viewer.tokenHeader() + "Origin: http://127.0.0.1:8777\r\n"},
             "", 403, "Origin"},
            {"a cross-site fetch", {"GET", "/api/cameras", viewer.tokenHeader() + "Sec-Fetch-Site: same-site\r\n"}, "",
             403, "Sec-Fetch-Site"},
            {"an image of the interface", {"GET", "/api/cameras/0/snapshot.jpg",
                                           viewer.tokenHeader() + "Sec-Fetch-Dest: image\r\n"},
             "", 403, "Sec-Fetch-Dest"},
            {"the page in another site's frame", {"GET", "/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: iframe\r\n"},
             "", 403, "Sec-Fetch-Site"},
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
             "", 413, "1048576 bytes at most"},
            {"a header beyond 8 KiB", {"GET", "/api/cameras", viewer.tokenHeader() + "X-Long: " +
                                                                   std::string(16 * 1024, 'a') + "\r\n"},
             "", 431, "8192 bytes at most"},
            {"a URL beyond 8 KiB", {"GET", "/api/cameras?" + std::string(9000, 'a'), viewer.tokenHeader()}, "", 414, ""},
            {"short headers beyond 8 KiB together", {"GET", "/api/cameras", viewer.tokenHeader() + manyHeaders(40, 250)},
             "", 431, "8192 bytes at most"},
            {"a header too many", {"GET", "/api/cameras", viewer.tokenHeader() + manyHeaders(62, 1)}, "", 431,
             "64 headers at most"},
            {"the most headers", {"GET", "/api/cameras", viewer.tokenHeader() + manyHeaders(61, 1)}, "", 200,
             "Simulated UVC Camera"},
            {"the token in the header", {"GET", "/api/cameras", viewer.tokenHeader()}, "", 200, "Simulated UVC Camera"},
            {"the page's fetch", {"GET", "/api/cameras/0/controls",
                                  viewer.tokenHeader() + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: empty\r\n"},
             "", 200, "Brightness"},
            {"the page without the token", {"GET", "/", "Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n"}, "", 200,
             "kavelo view"},
            {"the page with its token", {"GET", "/?token=" + token, ""}, "", 200, "kavelo view"},
            {"the page by its localhost name", {"GET", "/view.js", ""}, "localhost:" + std::to_string(port), 200,
             "X-Kavelo-Token"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Reply reply = Exchange(port, RequestText(port, c.call, c.host));
            EXPECT_EQ(reply.status, c.status) << reply.head;
            EXPECT_THAT(reply.body, HasSubstr(c.said));
            // The token is in no answer, and no answer sets a cookie.
            EXPECT_THAT(reply.body, ::testing::Not(HasSubstr(token)));
            EXPECT_THAT(reply.head, ::testing::Not(HasSubstr("Set-Cookie")));
        }
        const Reply page = Exchange(port, RequestText(port, {"GET", "/", ""}));
        EXPECT_THAT(page.head, HasSubstr("Content-Security-Policy: default-src 'self'"));
    });
}

// Every route the viewer has (its own table, so a route added later is asked too), by each
// method it answers, asked as a stranger asks it: without the token, with a wrong one, from the
// page of another port of this host or of another site, as another site's image or frame, and by
// a foreign Host (the last ones with the token). Each is refused, its answer without a camera's
// data, and nothing of theirs reaches the camera. The page's own files need no token, but refuse
// the other strangers as well.
TEST_F(KaveloView, EveryRouteRefusesAStranger)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        struct Stranger {
            const char* name;
            std::string headers;
            std::string host;  // empty: the viewer's own
            std::string said;
            bool ofTheInterface;  // refused by the interface only: the page's files need no token
        };
        const std::string port = std::to_string(viewer.port);
        const std::string token = viewer.tokenHeader();
        const std::vector<Stranger> strangers = {
            {"no token", "", "", "token", true},
            {"a wrong token", "X-Kavelo-Token: " + std::string(viewer.token.size(), 'f') + "\r\n", "", "token", true},
            {"the token in upper case", "X-Kavelo-Token: " + Upper(viewer.token) + "\r\n", "", "token", true},
            {"the page of another port", token + "Origin: http://127.0.0.1:8777\r\n", "", "Origin", false},
            {"the same port by another name", token + "Origin: http://localhost:" + port + "\r\n", "", "Origin", false},
            {"the page of another site", token + "Origin: https://attacker.example\r\n", "", "Origin", false},
            {"an opaque origin", token + "Origin: null\r\n", "", "Origin", false},
            {"another port's fetch", token + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: empty\r\n", "",
             "Sec-Fetch-Site", false},
            {"another site's fetch", token + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: empty\r\n", "",
             "Sec-Fetch-Site", false},
            {"an image", token + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: image\r\n", "", "Sec-Fetch-Dest", true},
            {"a frame", token + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: iframe\r\n", "", "Sec-Fetch-Dest", true},
            {"a foreign Host", token, "viewer.attacker.example:" + port, "Host", false},
            {"the Host of another port", token, "127.0.0.1:8777", "Host", false},
        };
        size_t asked = 0;
        for (const kavelo::ViewRoutes::Route& route : kavelo::ViewRoutes::All()) {
            const bool page = kavelo::ViewGate::PagePath(route.example);
            // A change is asked by GET too (refused with 405 by the rightful).
            std::vector<std::string> methods = {route.method};
            if (route.method == "POST")
                methods.push_back("GET");
            for (const std::string& method : methods)
                for (const Stranger& stranger : strangers) {
                    if (page && stranger.ofTheInterface)
                        continue;
                    SCOPED_TRACE(method + " " + route.example + " by " + stranger.name);
                    const Call call(method, route.example, stranger.headers, method == "POST" ? route.body : "");
                    const Reply reply = Exchange(viewer.port, RequestText(viewer.port, call, stranger.host));
                    EXPECT_EQ(reply.status, 403) << reply.head;
                    EXPECT_THAT(reply.body, HasSubstr(stranger.said));
                    EXPECT_THAT(reply.head, HasSubstr("Content-Type: application/json"));
                    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("Simulated")));
                    ++asked;
                }
        }
        EXPECT_GE(asked, 13u * 6u);
        // Nothing of theirs reached the camera.
        EXPECT_EQ(ControlMember(kavelotest::Parse(viewer.get("/api/cameras/0/controls").body), "Brightness", "value")
                      .GetInt64(),
                  0);
        EXPECT_EQ(kavelotest::Parse(viewer.get("/api/cameras").body)["cameras"][0]["format"].GetInt(), 0);
    }, SIGHUP);  // a terminal that closes ends it as SIGINT does
}

// A body in chunks is read as it comes and bounded as it is read: a small change is made, 100 MB
// are refused with 413 once past the bound (not read whole: the viewer's memory stays as it was),
// and a body is refused where no body belongs, before it is read.
TEST_F(KaveloView, BodiesInChunksAreBoundedAsTheyCome)
{
    measuringMemory();
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const int port = viewer.port;
        const auto chunked = [&viewer, port](const std::string& method, const std::string& path, const std::string& more) {
            return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nConnection: close\r\n" + viewer.tokenHeader() + "Transfer-Encoding: chunked\r\n" + more + "\r\n";
        };
        const std::string change = R"({"name":"Brightness","value":7})";
        const Reply changed = Exchange(port, chunked("POST", "/api/cameras/0/control", "") + "10\r\n" +
                                                 change.substr(0, 16) + "\r\n" + "f\r\n" + change.substr(16) +
                                                 "\r\n0\r\n\r\n");
        EXPECT_EQ(changed.status, 200) << changed.head << changed.body;
        EXPECT_EQ(ControlMember(kavelotest::Parse(changed.body), "Brightness", "value").GetInt64(), 7);

        struct Case {
            const char* name;
            std::string request;
            int status;
            std::string said;
        };
        const std::vector<Case> cases = {
            {"chunks to a GET", chunked("GET", "/api/cameras", "") + "5\r\nhello\r\n0\r\n\r\n", 400, "only a POST"},
            {"chunks and a length", chunked("POST", "/api/cameras/0/control", "Content-Length: 5\r\n") + "5\r\nhello\r\n",
             400, "not both"},
            {"chunks to no route", chunked("POST", "/api/elsewhere", "") + "5\r\nhello\r\n0\r\n\r\n", 404, "nothing here"},
            {"chunks that are no chunks", chunked("POST", "/api/cameras/0/control", "") + "zz\r\nhello\r\n", 400,
             "did not come whole"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Reply reply = Exchange(port, c.request);
            EXPECT_EQ(reply.status, c.status) << reply.head;
            EXPECT_THAT(reply.body, HasSubstr(c.said));
        }

        const int pid = ListenerOf(port);
        ASSERT_NE(pid, 0);
        const long resident = ResidentKib(pid);
        const kvtest::UniqueFd fd = Connect(port, 10);
        ASSERT_TRUE(SendAll(fd.get(), chunked("POST", "/api/cameras/0/controls/load", "")));
        // 100 MB in chunks of 64 KiB, sent beside the reading of the answer, until the viewer closes.
        size_t sent = 0;
        std::thread sender([&fd, &sent] {
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (sent < 100u * 1000 * 1000 && SendAll(fd.get(), chunk))
                sent += 0x10000;
        });
        const Reply refused = Split(ReadUntil(fd.get(), Whole));
        sender.join();
        EXPECT_EQ(refused.status, 413) << refused.head;
        EXPECT_THAT(refused.body, HasSubstr("1048576 bytes at most"));
        EXPECT_LT(ResidentKib(pid) - resident, kMemoryGrowthKib) << "the viewer kept the body";
        EXPECT_EQ(viewer.get("/api/cameras").status, 200);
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
        // Served beyond the loopback address, the machine is reached by its own name too.
        char name[256] = "";
        ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
        const std::string named = std::string(name) + ":" + std::to_string(viewer.port);
        EXPECT_EQ(Exchange(viewer.port, RequestText(viewer.port, {"GET", "/api/cameras", viewer.tokenHeader()}, named)).status,
                  200);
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

// A client that stops reading (a camera's stream, or a page's pictures) holds nothing: the other
// viewers get every picture as it comes and the page answers; clients that went are let go (the
// bound of 16 picture streams is not used up by them), and one beyond the bound is refused.
TEST_F(KaveloView, ASlowOrVanishedClientHoldsNothing)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const std::string request = RequestText(viewer.port, {"GET", "/api/cameras/0/stream", viewer.tokenHeader()});
        const kvtest::UniqueFd stuck = Connect(viewer.port, 5, 4096);
        ASSERT_TRUE(SendAll(stuck.get(), request));
        const kvtest::UniqueFd stuckPage = Connect(viewer.port, 5, 4096);
        ASSERT_TRUE(SendAll(stuckPage.get(), RequestText(viewer.port, {"GET", "/api/pictures", viewer.tokenHeader()})));
        for (int i = 0; i < 20; ++i) {
            const kvtest::UniqueFd gone = Connect(viewer.port);
            ASSERT_TRUE(SendAll(gone.get(), request));
            EXPECT_FALSE(ReadUntil(gone.get(), [](const std::string& read) { return !Parts(read).empty(); }).empty());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stuck client's buffers fill
        const kvtest::UniqueFd watching = Connect(viewer.port);
        ASSERT_TRUE(SendAll(watching.get(), request));
        const std::string pictures =
            ReadUntil(watching.get(), [](const std::string& read) { return Parts(read).size() >= 15; }, "",
                      std::chrono::seconds(60));
        EXPECT_GE(Parts(pictures).size(), 15u);
        EXPECT_EQ(viewer.get("/api/cameras").status, 200);

        std::vector<kvtest::UniqueFd> open;
        for (int i = 0; i < 13; ++i) {
            open.push_back(Connect(viewer.port));
            ASSERT_TRUE(SendAll(open.back().get(), request));
            EXPECT_FALSE(ReadUntil(open.back().get(), [](const std::string& read) { return !Parts(read).empty(); }).empty());
        }
        const auto [beyond, closed] =
            AnswerThenClosed(viewer.port, RequestText(viewer.port, {"GET", "/api/cameras/0/stream", viewer.tokenHeader()}));
        EXPECT_EQ(beyond.status, 503);
        EXPECT_THAT(beyond.body, HasSubstr("16 picture streams at most"));
        EXPECT_THAT(beyond.head, HasSubstr("Connection: close"));
        EXPECT_TRUE(closed) << "a refused connection kept alive";
    });
}

// Requests beyond what the workers and their queue take are refused at once with 503 and their
// connections closed; once the requests that held the workers go, the user is
// answered again. The holders are requests with the token whose bodies come a drop at a time.
TEST_F(KaveloView, BeyondItsWorkersAQuickRefusalAndTheConnectionClosed)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const int port = viewer.port;
        constexpr size_t kTaken = kavelo::ViewHttp::kWorkers + kavelo::ViewHttp::kWaiting;
        constexpr size_t kBeyond = 12;
        std::string head = RequestText(port, {"POST", "/api/cameras/0/controls/load", viewer.tokenHeader()});
        head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 100000");
        std::vector<kvtest::UniqueFd> holders;
        for (size_t i = 0; i < kTaken + kBeyond; ++i) {
            holders.push_back(Connect(port, 10));
            ASSERT_TRUE(SendAll(holders.back().get(), head));
        }
        std::atomic<bool> stop{false};
        std::thread drip([&holders, &stop] {
            while (!stop) {
                for (const kvtest::UniqueFd& fd : holders)
                    ::send(fd.get(), " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // Those that came beyond (the last ones, unless one's head came late): each refused at
        // once with 503, and closed; the others hold their workers or wait, unanswered.
        std::vector<pollfd> looks;
        for (const kvtest::UniqueFd& fd : holders)
            looks.push_back({fd.get(), POLLIN, 0});
        std::vector<size_t> answered;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(8);
        while (answered.size() < kBeyond && Clock::now() < until) {
            ::poll(looks.data(), looks.size(), 100);
            for (size_t i = 0; i < looks.size(); ++i)
                if (looks[i].revents != 0 && looks[i].fd >= 0) {
                    answered.push_back(i);
                    looks[i].fd = -1;
                }
        }
        // A worker yet to take its request from the queue leaves a place or two fewer there.
        ::poll(looks.data(), looks.size(), 0);
        for (size_t i = 0; i < looks.size(); ++i)
            if (looks[i].revents != 0 && looks[i].fd >= 0)
                answered.push_back(i);
        EXPECT_GE(answered.size(), kBeyond) << "those beyond were not refused at once";
        EXPECT_LE(answered.size(), kBeyond + kavelo::ViewHttp::kWorkers) << "the queue held nothing";
        for (const size_t i : answered) {
            SCOPED_TRACE("holder " + std::to_string(i));
            const Reply reply = Split(ReadUntil(holders[i].get(), Whole));
            EXPECT_EQ(reply.status, 503) << reply.head;
            EXPECT_THAT(reply.head, HasSubstr("Connection: close"));
            EXPECT_THAT(reply.body, HasSubstr("busy"));
            char byte = 0;
            EXPECT_LE(::recv(holders[i].get(), &byte, 1, 0), 0) << "a refused connection left open";
        }
        stop = true;
        drip.join();
        holders.clear();
        const Clock::time_point later = Clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (status != 200 && Clock::now() < later) {
            status = viewer.get("/api/cameras").status;
            if (status != 200)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(status, 200) << "the user was not answered once the holders went";
    });
}

// Clients that would starve the viewer get their refusal at once and hold nothing, while the
// user's page goes on: connections that flood it with headers (refused at the bound, the viewer's
// memory the same after them), hundreds of connections that never finish their request, and
// hundreds of picture streams without the token. All the while the page, the interface (within a
// few seconds; its refusals, not these floods, may take long on a loaded machine) and the pictures
// answer the user, pages that stop reading their pictures beside them.
TEST_F(KaveloView, AFloodOfClientsLeavesTheUserServed)
{
    measuringMemory();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlimit before = files;
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const int port = viewer.port;
        const int pid = ListenerOf(port);
        ASSERT_NE(pid, 0);
        ASSERT_EQ(viewer.get("/api/cameras").status, 200);
        const long resident = ResidentKib(pid);

        // The user's page takes its pictures from before the floods to after them.
        const kvtest::UniqueFd watching = Connect(port, 10);
        ASSERT_TRUE(SendAll(watching.get(), RequestText(port, {"GET", "/api/pictures", viewer.tokenHeader()})));
        std::atomic<size_t> watched{0};
        std::thread watcher([&watching, &watched] {
            char buffer[65536];
            ssize_t got = 0;
            while ((got = ::recv(watching.get(), buffer, sizeof buffer, 0)) > 0)
                watched += static_cast<size_t>(got);
        });
        // Ended however the test goes on.
        const std::shared_ptr<void> endWatching(nullptr, [&watching, &watcher](void*) {
            ::shutdown(watching.get(), SHUT_RDWR);
            watcher.join();
        });

        // A body sent a drop at a time, each within the read timeout: let go once the body's time
        // is out, long before it would be whole.
        bool dripEnded = false;
        std::thread drip([port, &viewer, &dripEnded] {
            const kvtest::UniqueFd fd = Connect(port, 1);
            std::string head = RequestText(port, {"POST", "/api/cameras/0/controls/load", viewer.tokenHeader()});
            head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 1000");
            if (!SendAll(fd.get(), head))
                return;
            const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
            while (!dripEnded && Clock::now() < until) {
                char answer[256];
                const ssize_t got = ::recv(fd.get(), answer, sizeof answer, MSG_DONTWAIT);
                dripEnded = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || got > 0 ||
                            !SendAll(fd.get(), " ");
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
        });

        // Headers without end, on eight connections at once: each refused at the bound.
        std::vector<std::thread> floods;
        std::vector<int> statuses(8, -1);
        for (size_t i = 0; i < statuses.size(); ++i)
            floods.emplace_back([port, &status = statuses[i]] {
                const kvtest::UniqueFd fd = Connect(port, 10);
                std::string lines = "GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
                for (int n = 0; n < 8192; ++n)
                    lines += "X-Flood: " + std::to_string(n) + "\r\n";
                // A million header lines, unless the viewer closes first.
                for (int round = 0; round < 128 && SendAll(fd.get(), lines); ++round)
                    lines.erase(0, lines.find("X-Flood"));
                status = Split(ReadUntil(fd.get(), Whole)).status;
            });
        for (std::thread& flood : floods)
            flood.join();
        for (const int status : statuses)
            EXPECT_NE(status, 200) << "a request of a flood of headers was answered";
        EXPECT_GE(std::count(statuses.begin(), statuses.end(), 431), 1) << "no flood got its refusal";

        // Hundreds of requests begun and never finished, held open.
        std::vector<kvtest::UniqueFd> halfOpen;
        for (int i = 0; i < 500; ++i) {
            halfOpen.push_back(Connect(port, 10));
            ASSERT_TRUE(halfOpen.back().valid());
            ASSERT_TRUE(SendAll(halfOpen.back().get(), "GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                           std::to_string(port) + "\r\nX-Slow: 1\r\n"));
        }
        // Pages that stop reading their pictures.
        std::vector<kvtest::UniqueFd> slowReaders;
        for (int i = 0; i < 8; ++i) {
            slowReaders.push_back(Connect(port, 10, 4096));
            ASSERT_TRUE(SendAll(slowReaders.back().get(), RequestText(port, {"GET", "/api/pictures", viewer.tokenHeader()})));
        }
        // Hundreds of picture streams without the token.
        const std::string stranger = RequestText(port, {"GET", "/api/cameras/0/stream", ""});
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(Exchange(port, stranger).status, 403);

        // The user, meanwhile: the pictures keep coming, and a page, its interface and a new
        // stream are answered.
        const size_t seen = watched;
        const Clock::time_point awaited = Clock::now() + std::chrono::seconds(10);
        while (watched < seen + 100000 && Clock::now() < awaited)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(watched, seen + 100000) << "the user's pictures stopped";
        const Clock::time_point asked = Clock::now();
        const Reply cameras = viewer.get("/api/cameras");
        EXPECT_EQ(cameras.status, 200);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << "the interface kept the user waiting";
        EXPECT_EQ(Exchange(port, RequestText(port, {"GET", "/", ""})).status, 200);
        const kvtest::UniqueFd stream = Connect(port);
        ASSERT_TRUE(SendAll(stream.get(), RequestText(port, {"GET", "/api/pictures", viewer.tokenHeader()})));
        EXPECT_THAT(ReadUntil(stream.get(), [](const std::string& read) { return read.size() > 100000; }).size(),
                    ::testing::Gt(100000u));

        // Each one of them is let go: refused once its time for the head is out.
        EXPECT_EQ(Split(ReadUntil(halfOpen.front().get(), Whole)).status, 408);
        halfOpen.clear();
        EXPECT_LT(ResidentKib(pid) - resident, kMemoryGrowthKib) << "the viewer kept what the floods sent";
        drip.join();
        EXPECT_TRUE(dripEnded) << "a body a drop at a time held its worker for a minute";
    });
    ::setrlimit(RLIMIT_NOFILE, &before);
}

// A raw camera's frames are encoded only for someone: none while nobody watches, one for a
// snapshot, one each for a stream's pictures, and none again once the stream has gone.
TEST_F(KaveloView, RawFramesAreEncodedOnlyForAViewer)
{
    serve({"-c", "0"}, [](const Viewer& viewer) {
        const auto encoded = [&viewer] { return AwaitCamera(viewer, 0, [](const rapidjson::Value&) { return true; }); };
        const int frames = AwaitCamera(viewer, 0, [](const rapidjson::Value& c) { return c["frames"].GetInt() > 10; })
                               ["frames"].GetInt();
        EXPECT_EQ(kavelotest::Text(encoded()["formats"][0]["label"]).rfind("YUY2", 0), 0u);
        EXPECT_EQ(encoded()["encoded"].GetInt(), 0) << "frames encoded with nobody watching";
        EXPECT_EQ(JpegSize(viewer.get("/api/cameras/0/snapshot.jpg").body), std::make_pair(640, 480));
        EXPECT_EQ(encoded()["encoded"].GetInt(), 1);
        {
            const kvtest::UniqueFd stream = Connect(viewer.port);
            ASSERT_TRUE(SendAll(stream.get(), RequestText(viewer.port, {"GET", "/api/cameras/0/stream", viewer.tokenHeader()})));
            EXPECT_GE(Parts(ReadUntil(stream.get(), [](const std::string& read) { return Parts(read).size() >= 5; })).size(), 5u);
        }
        const auto after = [&viewer](int count) {
            return AwaitCamera(viewer, 0, [count](const rapidjson::Value& c) { return c["frames"].GetInt() > count; });
        };
        const rapidjson::Document gone = after(frames + 40);
        const int settled = gone["encoded"].GetInt();
        EXPECT_GE(settled, 6);
        EXPECT_EQ(after(gone["frames"].GetInt() + 20)["encoded"].GetInt(), settled)
            << "frames encoded after the stream went";
    });
}

// The desktop's browser is opened on a file that sends it on to the URL, in a folder only the
// user may enter, so the token stands on no command line; both are gone when the viewer ends.
TEST_F(KaveloView, TheBrowserOpensOnAPrivateFileNotOnTheUrl)
{
    const kvtest::TemporaryFolder folder;
    const std::string bin = folder.file("bin");
    const std::string runtime = folder.file("runtime");
    const std::string record = folder.file("record");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    {
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\n{ printf 'argv %s\\n' \"$*\"; stat -c 'modes %a' \"$1\" \"$(dirname \"$1\")\"; cat \"$1\"; } > "
               << record << ".part && mv " << record << ".part " << record << "\n";
    }
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    environment.push_back("DISPLAY=:99");
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
    openBrowser = true;
    std::string opened;
    serve({"-c", "0"}, [&](const Viewer& viewer) {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(record) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream file(record);
        opened.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        const std::vector<std::string> lines = Lines(opened);
        ASSERT_GE(lines.size(), 4u) << opened;
        EXPECT_THAT(lines[0], ::testing::MatchesRegex("argv " + runtime + "/kavelo-view-[A-Za-z0-9]{6}/open.html"));
        EXPECT_THAT(lines[0], ::testing::Not(HasSubstr(viewer.token)));
        EXPECT_EQ(lines[1], "modes 600");
        EXPECT_EQ(lines[2], "modes 700");
        EXPECT_THAT(opened, HasSubstr("http://127.0.0.1:" + std::to_string(viewer.port) + "/?token=" + viewer.token));
    });
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the file that opened the browser is left behind";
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
// token where, from which origin.
TEST(ViewGate, HostsTokensAndOrigins)
{
    const std::string token(64, 'a');
    const kavelo::ViewGate gate(token, 8555, {"Board", "board.local"});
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
        {"board:8555", true},        {"BOARD.local:8555", true},    {"board.attacker.example:8555", false},
        {"board:80", false},
    };
    for (const Host& host : hosts)
        EXPECT_EQ(gate.hostAllowed(host.header), host.allowed) << host.header;
    const kavelo::ViewGate onTheWebPort(token, 80);
    EXPECT_TRUE(onTheWebPort.hostAllowed("localhost"));
    EXPECT_FALSE(onTheWebPort.hostAllowed("board")) << "the machine's names only where given";

    const std::string other(64, 'b');
    const std::string host = "localhost:8555";
    const std::string own = "http://localhost:8555";
    struct Case {
        const char* name;
        kavelo::ViewGate::Request request;
        int status;
    };
    // method, path, Host, Origin, Sec-Fetch-Site, Sec-Fetch-Dest, ?token=, header token
    const std::vector<Case> cases = {
        {"the header", {"GET", "/api/cameras", host, "", "", "", "", token}, 0},
        {"the page's fetch", {"GET", "/api/cameras", host, "", "same-origin", "empty", "", token}, 0},
        {"the page's POST", {"POST", "/api/cameras/0/control", host, own, "same-origin", "empty", "", token}, 0},
        {"HEAD by the header", {"HEAD", "/api/cameras", host, "", "", "", "", token}, 0},
        {"the URL's token on the interface", {"GET", "/api/cameras", host, "", "", "", token, ""}, 403},
        {"POST by the URL", {"POST", "/api/cameras/0/control", host, "", "", "", token, ""}, 403},
        {"a wrong token everywhere", {"GET", "/api/cameras", host, "", "", "", other, other}, 403},
        {"an empty token", {"GET", "/api/cameras", host, "", "", "", "", ""}, 403},
        {"DELETE", {"DELETE", "/api/cameras", host, "", "", "", "", token}, 405},
        {"a foreign Host", {"GET", "/api/cameras", "evil.example:8555", "", "", "", "", token}, 403},
        {"another port's Origin", {"POST", "/api/cameras/0/control", host, "http://localhost:8777", "", "", "", token},
         403},
        {"an opaque Origin", {"POST", "/api/cameras/0/control", host, "null", "", "", "", token}, 403},
        {"an Origin of https", {"POST", "/api/cameras/0/control", host, "https://localhost:8555", "", "", "", token}, 403},
        {"same-site (another port)", {"GET", "/api/cameras", host, "", "same-site", "empty", "", token}, 403},
        {"cross-site", {"GET", "/api/cameras", host, "", "cross-site", "empty", "", token}, 403},
        {"an image", {"GET", "/api/cameras/0/stream", host, "", "same-origin", "image", "", token}, 403},
        {"a frame", {"GET", "/api/cameras", host, "", "same-origin", "iframe", "", token}, 403},
        {"the page typed in", {"GET", "/", host, "", "none", "document", "", ""}, 0},
        {"the page with its token", {"GET", "/", host, "", "none", "document", token, ""}, 0},
        {"the page with a wrong token", {"GET", "/", host, "", "none", "document", other, ""}, 403},
        {"the page's script", {"GET", "/view.js", host, "", "same-origin", "script", "", ""}, 0},
        {"the page framed by another port", {"GET", "/", host, "", "same-site", "iframe", "", ""}, 403},
        {"a POST to the page", {"POST", "/", host, own, "same-origin", "empty", "", token}, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kavelo::ViewGate::Verdict verdict = gate.judge(c.request);
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
        EXPECT_THAT(verdict.reason, ::testing::Not(HasSubstr(token)));
    }
}

// Each route's example is a path of its own route alone (so that asking the examples asks every
// route), and no two routes are the same.
TEST(ViewRoutes, EachExampleAsksItsOwnRoute)
{
    const std::vector<kavelo::ViewRoutes::Route>& routes = kavelo::ViewRoutes::All();
    for (const kavelo::ViewRoutes::Route& route : routes) {
        SCOPED_TRACE(route.method + " " + route.pattern);
        EXPECT_THAT(route.method, ::testing::AnyOf("GET", "POST"));
        EXPECT_TRUE(std::regex_match(route.example, std::regex(route.pattern)));
        for (const kavelo::ViewRoutes::Route& other : routes)
            if (&other != &route && other.method == route.method) {
                EXPECT_FALSE(std::regex_match(route.example, std::regex(other.pattern))) << other.pattern;
            }
    }
}

// A request's head judged as it comes: whole, not yet, or refused with the status of the limit
// it passes, however much more would follow.
TEST(ViewHead, LimitsOfTheHead)
{
    using kavelo::HeadCheck;
    const std::string line = "GET /api/cameras HTTP/1.1\r\nHost: 127.0.0.1:8555\r\n";
    std::string manyHeaders = line;
    for (size_t i = 0; i < HeadCheck::kMaxHeaders; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        HeadCheck::State state;
        int status;
    };
    const std::vector<Case> cases = {
        {"a whole head", line + "\r\n", HeadCheck::State::Whole, 0},
        {"a whole head of bare line ends", "GET / HTTP/1.1\nHost: a\n\n", HeadCheck::State::Whole, 0},
        {"a head coming", line, HeadCheck::State::More, 0},
        {"nothing yet", "", HeadCheck::State::More, 0},
        {"the most headers", manyHeaders.substr(0, manyHeaders.size() - 9) + "\r\n", HeadCheck::State::Whole, 0},
        {"one header too many", manyHeaders, HeadCheck::State::Refused, 431},
        {"one header too many, the head not whole", manyHeaders + "X-more", HeadCheck::State::Refused, 431},
        {"a head of 8 KiB and more", line + "X-Long: " + std::string(8200, 'a'), HeadCheck::State::Refused, 431},
        {"a request line of 8 KiB and more", "GET /" + std::string(8200, 'a'), HeadCheck::State::Refused, 414},
        {"a body of its length", line + "Content-Length: 1048576\r\n\r\n", HeadCheck::State::Whole, 0},
        {"a body beyond the bound", line + "content-length: 1048577\r\n\r\n", HeadCheck::State::Refused, 413},
        {"a length beyond any number", line + "Content-Length: 99999999999999999999999\r\n\r\n",
         HeadCheck::State::Refused, 400},
        {"a length that is no number", line + "Content-Length: -1\r\n\r\n", HeadCheck::State::Refused, 400},
        {"a POST's body in chunks", "POST /api/cameras/0/control HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
         HeadCheck::State::Whole, 0},
        {"a GET's body in chunks", line + "Transfer-Encoding: chunked\r\n\r\n", HeadCheck::State::Refused, 400},
        {"a body in chunks and of a length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         HeadCheck::State::Refused, 400},
        {"a body in chunks twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadCheck::State::Refused, 400},
        {"a body compressed", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadCheck::State::Refused,
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadCheck::Verdict verdict = HeadCheck::Judge(c.bytes, 1024 * 1024);
        EXPECT_EQ(verdict.state, c.state) << verdict.reason;
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
    }
    const std::string answer = HeadCheck::Answer(431, "a \"quoted\" reason");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\n{\"error\":\"a \\\"quoted\\\" reason\"}"));
}

}  // namespace view_server
}  // namespace
