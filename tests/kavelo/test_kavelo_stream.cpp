// kavelo stream as a user runs it on the simulated machine, watched by RTSP clients as a viewer
// watches it: gst-launch-1.0 rtspsrc in processes of their own (the test's plugins, the H.264
// decoder's), each taking a number of whole decoded pictures of the camera's size and ending.
// kavelo is started with --port 0 and the clients read the port from the URLs it prints; SIGINT
// ends it once they are done, and the test checks what it leaves: status 130, the port free and
// the camera free for the next program.
// Also: the cameras served and their paths, the format chosen, MJPG as delivered or encoded, a
// camera pulled out while watched, a camera whose serial number holds pipeline syntax or reads as
// an index or a path, controls set through the element, and the refusals (a port in use, options
// out of range, no camera, a missing element).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KaveloTestbed.h"
#include "discovery/CameraWorld.h"
#include "discovery/HotplugWorld.h"
#include "harness/BuildTree.h"
#include "harness/UniqueFd.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using kavelotest::Lines;
using kavelotest::RunOptions;
using kavelotest::RunResult;

constexpr int kPictures = 10;  // each client's

// How a client takes the stream apart, and the pictures it must get.
struct Watching {
    const char* depayloader;
    const char* decoder;
    int width;
    int height;
};

const Watching kH264Vga = {"rtph264depay", "avdec_h264", 640, 480};
const Watching kH264Hd = {"rtph264depay", "avdec_h264", 1280, 720};
const Watching kJpegHd = {"rtpjpegdepay", "jpegdec", 1280, 720};

// What a client took: its pictures, and its URL and standard error for a failure's message; how it
// ended: its status, whether its stream came to its end, whether it failed.
struct Watched {
    int pictures = 0;
    std::string said;
    int status = -1;
    bool ended = false;
    bool failed = false;
};

// A socket of this process on the loopback address: bound to a port the system picks, and
// listening when asked. Its port, and closed when it goes.
struct TakenPort {
    explicit TakenPort(bool listening)
    {
        fd = kvtest::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && ::listen(fd.get(), 1) != 0) ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    kvtest::UniqueFd fd;
    int port = 0;
};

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

// The port of "rtsp://HOST:PORT/...", 0 for any other text.
int PortOf(const std::string& url)
{
    const std::string head = "rtsp://";
    const size_t path = url.find('/', head.size());
    const size_t colon = url.rfind(':', path);
    if (url.rfind(head, 0) != 0 || path == std::string::npos || colon == std::string::npos || colon < head.size())
        return 0;
    return std::atoi(url.c_str() + colon + 1);
}

// The URLs of the cameras of `paths` on `host` and the port of the first line of `out`.
std::vector<std::string> Expected(const std::string& out, const std::vector<std::string>& paths,
                                  const std::string& host = "127.0.0.1")
{
    const std::vector<std::string> lines = Lines(out);
    const int port = lines.empty() ? 0 : PortOf(lines.front());
    std::vector<std::string> urls;
    for (const std::string& path : paths)
        urls.push_back("rtsp://" + host + ":" + std::to_string(port) + path);
    return urls;
}

class KaveloStream : public kavelotest::KaveloTestbed {
protected:
    explicit KaveloStream(Machine machine = Machine::TwoCameras) : KaveloTestbed(machine)
    {
        // MJPG frames real JPEG pictures, which the payloader parses. kavelo finds kavelosrc beside
        // the fake capture elements, with a registry of its own.
        const std::string plugins = KAVELO_GST_TEST_PLUGINS + "/fake:" + kvtest::BuildTreePath("gst-plugins");
        const std::string registry = kvtest::BuildTreePath("gst-plugins/stream-test-registry.bin");
        environment = {"KVFAKE_DEFAULTS=v4l2src, picture=(boolean)true",
                       "GST_PLUGIN_PATH_1_0=" + plugins, "GST_PLUGIN_PATH=" + plugins,
                       "GST_REGISTRY_1_0=" + registry, "GST_REGISTRY=" + registry};
        // GLib's first quark block, unfreed on purpose (see tests/lsan.supp), is known by the
        // loader's call that made it: a leak checker walks the whole stack of each allocation to
        // see it (GLib has no frame pointers), and its list of the suppressions it used is no part
        // of what the server says on standard error.
        if (const char* leaks = std::getenv("LSAN_OPTIONS"))
            environment.push_back(std::string("LSAN_OPTIONS=") + leaks + ":print_suppressions=0");
        if (const char* sanitizer = std::getenv("ASAN_OPTIONS"))
            environment.push_back(std::string("ASAN_OPTIONS=") + sanitizer + ":fast_unwind_on_malloc=0");
    }

    // A GStreamer plugin folder like the test's own with the H.264 decoder: the client's.
    std::string clientPlugins()
    {
        const std::string plugins = file("plugins-client");
        if (std::filesystem::exists(plugins))
            return plugins;
        std::filesystem::create_directory(plugins);
        const char* system = std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0");
        EXPECT_NE(system, nullptr);
        std::filesystem::path installed;
        for (const auto& entry : std::filesystem::directory_iterator(system ? system : "/nonexistent")) {
            installed = std::filesystem::canonical(entry.path()).parent_path();
            std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                            plugins + "/" + entry.path().filename().string());
        }
        std::filesystem::create_symlink(installed / "libgstlibav.so", plugins + "/libgstlibav.so");
        return plugins;
    }

    // kavelo's GStreamer without libgst<plugin>.so: the test's plugin folders less that file, and
    // a registry of their own.
    std::vector<std::string> withoutPlugin(const std::string& plugin)
    {
        const std::string plugins = file("plugins-without-" + plugin);
        std::filesystem::create_directory(plugins);
        const std::string name = "libgst" + plugin + ".so";
        for (const std::string& from : {KAVELO_GST_TEST_PLUGINS + "/system", KAVELO_GST_TEST_PLUGINS + "/fake",
                                        kvtest::BuildTreePath("gst-plugins")})
            for (const auto& entry : std::filesystem::directory_iterator(from))
                if (entry.path().filename() != name && entry.path().extension() == ".so")
                    std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                                    plugins + "/" + entry.path().filename().string());
        return {"GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins, "GST_PLUGIN_SYSTEM_PATH=" + plugins,
                "GST_PLUGIN_PATH_1_0=", "GST_PLUGIN_PATH=",
                "GST_REGISTRY_1_0=" + plugins + "/registry.bin", "GST_REGISTRY=" + plugins + "/registry.bin"};
    }

    // A client of `url` that takes up to `pictures` decoded pictures of the size `how` names, then
    // ends; how many it took (fakesink's line for each). A stream that fails or brings pictures of
    // another size ends it short. It takes the frames over UDP, as rtspsrc does by default, and
    // waits up to 20 s for the first (not 5 s, after which it would try TCP instead: a sanitizer's
    // build on a busy machine may need longer to start the camera and the encoder). Its exit status
    // is not judged: rtspsrc ending sends PAUSE and TEARDOWN from two threads, and when TEARDOWN
    // comes first the server closes the connection and PAUSE fails, after every picture.
    // With `firstPicture`, the viewer also writes its pictures, the newest only, to that file: it
    // is there once the viewer watches.
    Watched watch(const std::string& url, const Watching& how, int pictures = kPictures,
                  const std::string& firstPicture = "")
    {
        const std::string plugins = clientPlugins();
        RunOptions options;
        options.workingFolder = folder;
        options.timeout = std::chrono::seconds(30);
        // Neither the fake plugin nor a preload (the simulated devices, a sanitizer's runtime).
        options.environment = {"LD_PRELOAD=", "GST_PLUGIN_PATH_1_0=", "GST_PLUGIN_PATH=",
                               "GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins, "GST_PLUGIN_SYSTEM_PATH=" + plugins,
                               "GST_REGISTRY_1_0=" + plugins + "/registry.bin",
                               "GST_REGISTRY=" + plugins + "/registry.bin"};
        const std::string size = "video/x-raw,width=" + std::to_string(how.width) + ",height=" +
                                 std::to_string(how.height);
        std::vector<std::string> pipeline = {"-v", "rtspsrc", "location=" + url, "timeout=20000000", "!",
                                             how.depayloader, "!", how.decoder, "!", size, "!"};
        if (!firstPicture.empty())
            pipeline.insert(pipeline.end(), {"tee", "name=t", "t.", "!", "queue", "!", "multifilesink",
                                             "location=" + firstPicture, "max-files=1", "t.", "!", "queue", "!"});
        pipeline.insert(pipeline.end(),
                        {"fakesink", "name=pictures", "silent=false", "num-buffers=" + std::to_string(pictures)});
        const RunResult result = kavelotest::RunProgram("/usr/bin/gst-launch-1.0", pipeline, options);
        EXPECT_FALSE(result.timedOut) << url;
        Watched watched;
        for (const std::string& line : Lines(result.out))
            if (line.find("GstFakeSink:pictures: last-message = chain") != std::string::npos)
                ++watched.pictures;
        watched.said = url + "\n" + result.err;
        watched.status = result.status;
        watched.ended = result.out.find("Got EOS from element \"pipeline0\"") != std::string::npos;
        watched.failed = (result.out + result.err).find("ERROR: ") != std::string::npos;
        return watched;
    }

    // Runs kavelo stream with `arguments` and --port 0; once it has printed `urls` lines,
    // `whileServing` runs with its output, then `signal` ends it.
    RunResult serve(std::vector<std::string> arguments, size_t urls,
                    const std::function<void(const std::string& out)>& whileServing, int signal = SIGINT)
    {
        arguments.insert(arguments.begin(), {"stream", "--port", "0"});
        RunOptions options;
        options.timeout = std::chrono::seconds(90);
        options.outputLines = urls;
        options.outputAction = whileServing;
        options.signalToSend = signal;
        options.signalAfterLines = urls;
        return kavelo(arguments, options);
    }

    // The end of a server SIGINT or SIGTERM stopped: status 130, nothing said but that, its port
    // free again, and the camera `camera` free for the next program.
    void expectEndedWhole(const RunResult& result, const std::string& camera)
    {
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_EQ(result.err, "kavelo: interrupted\n");
        const int port = PortOf(Lines(result.out).empty() ? "" : Lines(result.out).front());
        ASSERT_NE(port, 0) << result.out;
        EXPECT_TRUE(PortFree(port));
        const RunResult next = kavelo({"capture", "-c", camera, "-n", "1"});
        EXPECT_EQ(next.status, 0) << next.err;
    }
};

// Two clients one after the other both get the camera's pictures, H.264 of its first format
// (the maker camera's YUYV 640 x 480): the first one's leaving ends the camera's pipeline, and the
// second one's coming starts a new one. A client that starts while another watches shares the
// running pipeline and joins at its next key frame.
TEST_F(KaveloStream, ClientsComeAndGo)
{
    const RunResult result = serve({"-c", "1"}, 1, [this](const std::string& out) {
        const std::string url = Lines(out).front();
        for (int viewer = 0; viewer < 2; ++viewer) {
            SCOPED_TRACE("viewer " + std::to_string(viewer));
            const Watched watched = watch(url, kH264Vga);
            EXPECT_EQ(watched.pictures, kPictures) << watched.said;
        }
        Watched longer;
        std::thread first([&] { longer = watch(url, kH264Vga, 60); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Watched joined = watch(url, kH264Vga);
        first.join();
        EXPECT_EQ(joined.pictures, kPictures) << joined.said;
        EXPECT_EQ(longer.pictures, 60) << longer.said;
    });
    EXPECT_THAT(Lines(result.out), ElementsAreArray(Expected(result.out, {"/camera/1"})));
    expectEndedWhole(result, "1");
}

// A camera pulled out while a client watches it ends that client's stream (the client is let go,
// not left waiting), not the server: the error names the camera as it comes, the other camera goes
// on answering, and SIGINT still ends the server with status 130. The camera is pulled once it
// streams (its node hears VIDIOC_STREAMON).
TEST_F(KaveloStream, ACameraPulledOutEndsItsViewersNotTheServer)
{
    environment.front() += ", stream-on=(boolean)true";
    std::atomic<bool> streaming{false};
    simulated->maker().node->setStreamListener([&streaming](bool on) { streaming = streaming || on; });
    const RunResult result = serve({"-c", "1", "-c", "0"}, 2, [&](const std::string& out) {
        const std::vector<std::string> urls = Lines(out);
        Watched watching;
        std::thread viewer([&] { watching = watch(urls[0], kH264Vga, 100000); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!streaming && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(streaming);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        simulated->world().usb().unplug("1-2");
        std::filesystem::remove(bed.rootDir() + "/dev/video1");
        viewer.join();  // let go (watch expects it ended in time), short of its pictures
        EXPECT_LT(watching.pictures, 100000);
        const Watched other = watch(urls[1], kH264Vga, 3);
        EXPECT_EQ(other.pictures, 3) << other.said;
    });
    EXPECT_EQ(result.status, 130);
    EXPECT_THAT(result.err, HasSubstr("kavelo: camera 1 DRO Simulated (/dev/video1) is gone (its device node "
                                      "/dev/video1 was removed)"));
    EXPECT_THAT(result.err, ::testing::EndsWith("kavelo: interrupted\n"));
}

// A viewer watching when SIGTERM or SIGINT ends the server gets the end of its stream (the RTCP BYE
// its client takes as such), not an error, whether the frames go as H.264 or as delivered; the
// server ends as it always does. The signal comes once the viewer has its first picture.
TEST_F(KaveloStream, AViewerWatchingAtTheEndGetsTheEndOfItsStream)
{
    struct Row {
        std::vector<std::string> arguments;
        Watching how;
        int signal;
    };
    const std::vector<Row> rows = {
        {{"-c", "1"}, kH264Vga, SIGTERM},
        {{"-c", "0", "--format", "MJPG:1280x720"}, kJpegHd, SIGINT},
    };
    environment.front() += ", stream-on=(boolean)true";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how.depayloader);
        const std::string picture = folder + "/first-picture";
        std::filesystem::remove(picture);
        Watched watching;
        std::thread viewer;
        const RunResult result = serve(
            row.arguments, 1,
            [&](const std::string& out) {
                viewer = std::thread(
                    [&, url = Lines(out).front()] { watching = watch(url, row.how, 100000, picture); });
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!std::filesystem::exists(picture) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(std::filesystem::exists(picture)) << "the viewer had no picture";
            },
            row.signal);
        if (viewer.joinable())
            viewer.join();
        EXPECT_TRUE(watching.ended) << watching.said;
        EXPECT_FALSE(watching.failed) << watching.said;
        EXPECT_EQ(watching.status, 0) << watching.said;
        EXPECT_GT(watching.pictures, 0) << watching.said;
        EXPECT_EQ(result.status, 130);
        EXPECT_EQ(result.err, "kavelo: interrupted\n");
    }
}

// A camera that leaves (the UVC camera, SN0001 at USB port 1-1) has its URL taken down: a viewer
// is answered 404 Not Found at once. When it comes back, on another node, its URL is served again
// by itself and a viewer gets its pictures. Both are said on standard error. Its leaving and coming
// are announced as udev announces them (HotplugWorld), as kavelo hears them through the library.
TEST_F(KaveloStream, ACameraThatLeavesIsServedAgainWhenItComesBack)
{
    kvtest::HotplugWorld hotplug(bed, simulated->world());
    kvtest::UvcCamera uvc;
    uvc.card = "Simulated UVC Camera";
    uvc.interfaceName = uvc.card + "\n";
    std::string url;
    Watched away;
    Watched back;
    RunOptions options;
    options.timeout = std::chrono::seconds(40);
    options.outputLines = 1;
    options.outputAction = [&](const std::string& out) {
        url = Lines(out).front();
        hotplug.unplugCamera(uvc);
    };
    options.watchError = [&, cameBack = false](int child, const std::string& err) mutable {
        if (away.said.empty() && err.find(" went: ") != std::string::npos) {
            away = watch(url, kH264Vga, 1);
            // Back on /dev/video4, with the one format its viewer needs.
            uvc.node = 4;
            auto node = std::make_shared<kvtest::V4L2NodeModel>(uvc.node);
            node->setCapability("uvcvideo", uvc.card, kvtest::CameraWorld::busInfo(uvc.port),
                                kvtest::kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kvtest::kCaptureCaps);
            kvtest::V4L2NodeModel::Format yuyv;
            yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
            yuyv.description = "YUYV 4:2:2";
            yuyv.sizes = {{640, 480, {{1, 30}}}};
            node->addFormat(yuyv);
            simulated->world().addUvcDevice(uvc);
            bed.attach(node->devnode(), node);
            bed.addFromString(node->records(kvtest::CameraWorld::interfaceDir(uvc.port)));
            hotplug.track(uvc.node, node);
        } else if (!cameBack && err.find(" is back on ") != std::string::npos) {
            cameBack = true;
            back = watch(url, kH264Vga, 3);
            ::kill(child, SIGINT);
        }
    };
    const RunResult result = kavelo({"stream", "--port", "0", "-c", "0"}, options);
    EXPECT_THAT(away.said, HasSubstr("Not Found (404)"));
    EXPECT_EQ(away.pictures, 0);
    EXPECT_EQ(back.pictures, 3) << back.said;
    EXPECT_EQ(result.status, 130);
    EXPECT_THAT(result.err, HasSubstr("kavelo: camera 0 Simulated UVC Camera (/dev/video0) went: " + url +
                                      " answers 404 Not Found until it comes back\n"));
    EXPECT_THAT(result.err, HasSubstr("kavelo: camera 0 Simulated UVC Camera (/dev/video0) is back on /dev/video4: "
                                      "served again at " + url + "\n"));
    EXPECT_THAT(result.err, ::testing::EndsWith("kavelo: interrupted\n"));
}

// The cameras served: the first one found without -c (as v4l2src takes /dev/video0), else each -c
// in its order, however it names the camera, at the index kavelo list shows, on the address asked
// for (an IPv6 one in brackets); each URL answers with pictures.
TEST_F(KaveloStream, EachCameraAtItsIndex)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> paths;
        std::string host = "127.0.0.1";
    };
    const std::vector<Row> rows = {
        {"no -c", {}, {"/camera/0"}},
        {"an index", {"-c", "1"}, {"/camera/1"}},
        {"a serial number", {"-c", "SIM0000001"}, {"/camera/1"}},
        {"two, in their order", {"-c", "1", "-c", "/dev/video0"}, {"/camera/1", "/camera/0"}},
        {"an IPv6 address", {"-c", "1", "--address", "::1"}, {"/camera/1"}, "[::1]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult result = serve(row.arguments, row.paths.size(), [this](const std::string& out) {
            for (const std::string& url : Lines(out)) {
                const Watched watched = watch(url, kH264Vga, 3);
                EXPECT_EQ(watched.pictures, 3) << watched.said;
            }
        });
        EXPECT_THAT(Lines(result.out), ElementsAreArray(Expected(result.out, row.paths, row.host)));
        EXPECT_EQ(result.status, 130);
        EXPECT_EQ(result.err, "kavelo: interrupted\n");
    }
}

// --format holds the camera to the format it names, as capture's does (the simulated UVC camera
// offers YUY2 640 x 480 at 30 and 15 fps, 320 x 240, MJPG 1280 x 720 and 1920 x 1080): MJPG goes
// as delivered or encoded, raw formats encoded, at the size chosen; given once for each -c, the
// n-th goes with the n-th camera.
TEST_F(KaveloStream, TheFormatChosenIsTheFormatSent)
{
    const Watching kH264Qvga = {"rtph264depay", "avdec_h264", 320, 240};
    const Watching kH264FullHd = {"rtph264depay", "avdec_h264", 1920, 1080};
    struct Row {
        std::vector<std::string> arguments;
        std::vector<Watching> how;  // each camera's, in the order of -c
    };
    const std::vector<Row> rows = {
        {{"-c", "0", "--format", "MJPG:1280x720"}, {kJpegHd}},
        {{"-c", "0", "--format", "MJPG:1920x1080@30", "--codec", "h264"}, {kH264FullHd}},
        {{"-c", "0", "--format", "YUY2:320x240"}, {kH264Qvga}},
        {{"-c", "0", "--format", "1"}, {kH264Vga}},
        {{"-c", "0", "-c", "1", "--format", "3", "--format", "0"}, {kJpegHd, kH264Vga}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const RunResult result = serve(row.arguments, row.how.size(), [&](const std::string& out) {
            const std::vector<std::string> urls = Lines(out);
            for (size_t i = 0; i < urls.size() && i < row.how.size(); ++i) {
                const Watched watched = watch(urls[i], row.how[i], 3);
                EXPECT_EQ(watched.pictures, 3) << watched.said;
            }
        });
        EXPECT_EQ(result.status, 130);
        EXPECT_EQ(result.err, "kavelo: interrupted\n");
    }
}

// With --json the first thing out is one document naming each camera's URL, the port the system
// picked and how the frames go; the interruption that ends the server adds no second one.
TEST_F(KaveloStream, JsonNamesTheUrls)
{
    RunOptions options;
    options.signalToSend = SIGINT;
    options.signalAfterLines = 1;
    options.timeout = std::chrono::seconds(30);
    const RunResult result = kavelo({"stream", "--port", "0", "-c", "1", "-c", "0", "--json"}, options);
    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.err, "kavelo: interrupted\n");
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_TRUE(document.IsObject() && document.HasMember("cameras") && document["cameras"].IsArray()) << result.out;
    EXPECT_EQ(kavelotest::Keys(document), (std::set<std::string>{"address", "port", "cameras"}));
    EXPECT_EQ(kavelotest::Text(document["address"]), "127.0.0.1");
    ASSERT_TRUE(document["port"].IsInt());
    const int port = document["port"].GetInt();
    EXPECT_GT(port, 0);
    ASSERT_EQ(document["cameras"].Size(), 2u);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port);
    const rapidjson::Value& maker = document["cameras"][0];
    EXPECT_EQ(kavelotest::Keys(maker), (std::set<std::string>{"index", "camera", "url", "codec"}));
    EXPECT_EQ(maker["index"].GetInt(), 1);
    EXPECT_EQ(kavelotest::Text(maker["camera"]), "SIM0000001");
    EXPECT_EQ(kavelotest::Text(maker["url"]), base + "/camera/1");
    EXPECT_EQ(kavelotest::Text(maker["codec"]), "h264");
    EXPECT_EQ(kavelotest::Text(document["cameras"][1]["url"]), base + "/camera/0");
    const std::set<std::string> top = kavelotest::Keys(document);
    const std::set<std::string> camera = kavelotest::Keys(maker);
    EXPECT_THAT(kavelotest::UndocumentedKeys({&top, &camera}), ::testing::IsEmpty());
}

// A port another program holds, listening or only bound, is refused at once with status 1 and
// the reason, before any camera is opened; so are options out of their range, a camera that is
// not there, and controls the camera would refuse.
TEST_F(KaveloStream, RefusalsEndAtOnce)
{
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "listening" : "bound");
        const TakenPort taken(listening);
        ASSERT_NE(taken.port, 0);
        const std::string port = std::to_string(taken.port);
        kavelotest::ExpectRefused(kavelo({"stream", "-c", "1", "--port", port}), 1,
                                  "kavelo: cannot serve on 127.0.0.1 port " + port +
                                      ": another program listens on that port; choose another with --port (0: one "
                                      "the system picks)\n");
    }
    const std::vector<kavelotest::Refusal> refusals = {
        {"a port beyond 65535", {"--port", "65536"}, 2, "kavelo: --port takes a whole number from 0 to 65535"},
        {"a negative port", {"--port", "-1"}, 2, "kavelo: --port takes a whole number from 0 to 65535"},
        {"a name for an address", {"--address", "localhost"}, 2, "kavelo: --address takes an IP address"},
        {"no such camera", {"-c", "7"}, 3, "kavelo: no camera matches \"7\""},
        {"the same camera twice", {"-c", "1", "-c", "SIM0000001"}, 2, "choose the same camera"},
        {"an unknown codec", {"--codec", "vp9"}, 2, "--codec"},
        {"a malformed format", {"--format", "640x480"}, 2, "kavelo: malformed format \"640x480\""},
        {"a format the camera lacks", {"-c", "0", "--format", "NV12:640x480"}, 4,
         "kavelo: the camera has no format \"NV12:640x480\"; it offers: 0 YUY2:640x480@30"},
        {"a format for one camera of two", {"-c", "0", "-c", "1", "--format", "0", "--format", "0", "--format", "0"}, 2,
         "kavelo: --format is given 3 times for 2 cameras"},
        {"raw frames as delivered, chosen", {"-c", "0", "--format", "2", "--codec", "copy"}, 2,
         "kavelo: RTSP carries YUY2 frames only as H.264"},
        {"raw frames as delivered", {"-c", "1", "--codec", "copy"}, 2,
         "kavelo: RTSP carries YUY2 frames only as H.264: leave out --codec copy\n"},
        {"encoder settings without an encoder", {"--codec", "copy", "--key-every", "10"}, 2,
         "kavelo: --key-every needs --codec h264: --codec copy sends frames as delivered\n"},
        {"a bitrate of 0", {"--bitrate", "0"}, 2, "kavelo: --bitrate takes a whole number from 1 to 2048000, not \"0\""},
        {"an unknown preset", {"--preset", "turbo"}, 2, "not \"turbo\""},
        {"no NAME=VALUE", {"--controls", "Brightness"}, 2, "kavelo: \"Brightness\" is no NAME=VALUE"},
        {"no number", {"--controls", "Brightness=5,Contrast=much"}, 2, "kavelo: the value of Contrast is \"much\""},
        {"an unknown control", {"-c", "0", "--controls", "Loudness=3"}, 2, "Loudness"},
        {"outside the range", {"-c", "0", "--controls", "Brightness=65"}, 4, "Brightness"},
        {"a control given twice", {"-c", "0", "--controls", "Brightness=1,brightness=2"}, 2,
         "kavelo: Brightness is given twice in --controls (Brightness=1 and brightness); give it once"},
        {"a value outside its range before an unknown control", {"-c", "0", "--controls", "Brightness=65,Loudness=3"}, 4,
         "Brightness takes "},
        {"an unknown control before a value outside its range", {"-c", "0", "--controls", "Loudness=3,Brightness=65"}, 2,
         "Loudness"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::vector<std::string> arguments = {"stream", "--port", "0"};
        arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
        kavelotest::ExpectRefused(kavelo(arguments), refusal.status, refusal.message);
    }
}

// Without an element the stream needs, kavelo stream is refused naming the element and how to
// install it: the server's and kavelosrc before any camera is looked for (a camera that is not
// there is not what is said), the encoder's and payloader's once the camera's format is known;
// without gst-rtsp-server's library the same way, naming its package.
TEST_F(KaveloStream, AMissingElementIsRefusedNamingItsPackage)
{
    struct Row {
        std::string plugin;  // the file left out, libgst<plugin>.so
        std::string camera;
        std::string message;
    };
    const std::string good = "which is not installed: install the package gstreamer1.0-plugins-good\n";
    const std::vector<Row> rows = {
        {"kavelo", "7",
         "kavelo: an RTSP stream needs GStreamer's kavelosrc, which is not installed: install this SDK's GStreamer "
         "plugin (cmake --install), or name its folder in GST_PLUGIN_PATH\n"},
        {"rtpmanager", "7", "kavelo: an RTSP stream needs GStreamer's rtpbin, " + good},
        {"udp", "7", "kavelo: an RTSP stream needs GStreamer's udpsrc, " + good},
        {"app", "7",
         "kavelo: an RTSP stream needs GStreamer's appsrc, which is not installed: install the package "
         "gstreamer1.0-plugins-base\n"},
        {"x264", "1",
         "kavelo: an RTSP stream needs GStreamer's x264enc, which is not installed: install the package "
         "gstreamer1.0-plugins-ugly\n"},
        {"rtp", "1", "kavelo: an RTSP stream needs GStreamer's rtph264pay, " + good},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        RunOptions options;
        options.environment = withoutPlugin(row.plugin);
        kavelotest::ExpectRefused(kavelo({"stream", "--port", "0", "-c", row.camera}, options), 1, row.message);
    }
    // Nor does it run without gst-rtsp-server's library, which it loads only then: the other
    // commands do.
    RunOptions options;
    options.environment = {"KAVELO_RTSP_SERVER_LIBRARY=/nonexistent/libgstrtspserver-1.0.so.0"};
    kavelotest::ExpectRefused(kavelo({"stream", "--port", "0", "-c", "7"}, options), 1,
                              "kavelo: an RTSP stream needs gst-rtsp-server's library "
                              "/nonexistent/libgstrtspserver-1.0.so.0, which is not installed: install the package "
                              "libgstrtspserver-1.0-0\n");
    const RunResult list = kavelo({"list"}, options);
    EXPECT_EQ(list.status, 0) << list.err;
}

// Cameras of the test's own: the first format decides what goes out.
class KaveloStreamOwnCamera : public KaveloStream {
protected:
    KaveloStreamOwnCamera() : KaveloStream(Machine::Empty) {}

    std::shared_ptr<kvtest::V4L2NodeModel> addCamera(const std::string& serial, uint32_t firstFourcc)
    {
        if (!world_)
            world_ = std::make_unique<kvtest::CameraWorld>(bed);
        kvtest::UvcCamera camera;
        camera.card = "Stream Camera";
        camera.interfaceName = "Stream Camera\n";
        camera.serial = serial + "\n";
        camera.port = "1-" + std::to_string(++cameras_);  // each its own port and node
        camera.node = cameras_ - 1;
        auto node = world_->addUvc(camera);
        const auto format = [](uint32_t fourcc, uint32_t width, uint32_t height) {
            return kvtest::V4L2NodeModel::Format::Of(fourcc, {{width, height, {{1, 30}}}});
        };
        const auto mjpg = format(V4L2_PIX_FMT_MJPEG, 1280, 720);
        const auto yuyv = format(V4L2_PIX_FMT_YUYV, 640, 480);
        node->addFormat(firstFourcc == V4L2_PIX_FMT_MJPEG ? mjpg : yuyv);
        node->addFormat(firstFourcc == V4L2_PIX_FMT_MJPEG ? yuyv : mjpg);
        kvtest::V4L2NodeModel::Control brightness;
        brightness.id = V4L2_CID_BRIGHTNESS;
        brightness.min = -64;
        brightness.max = 64;
        brightness.def = 5;
        node->addControl(brightness);
        return node;
    }

private:
    std::unique_ptr<kvtest::CameraWorld> world_;
    int cameras_ = 0;
};

// A camera that delivers MJPG first is sent as delivered (RTP/JPEG), or as H.264 with --codec h264;
// SIGTERM ends the server as SIGINT does.
TEST_F(KaveloStreamOwnCamera, MjpgAsDeliveredOrEncoded)
{
    addCamera("MJ0001", V4L2_PIX_FMT_MJPEG);
    struct Row {
        std::vector<std::string> arguments;
        Watching how;
        int signal;
    };
    for (const Row& row : {Row{{}, kJpegHd, SIGINT}, Row{{"--codec", "h264"}, kH264Hd, SIGTERM}}) {
        SCOPED_TRACE(row.how.depayloader);
        const RunResult result = serve(
            row.arguments, 1,
            [&](const std::string& out) {
                const Watched watched = watch(Lines(out).front(), row.how);
                EXPECT_EQ(watched.pictures, kPictures) << watched.said;
            },
            row.signal);
        expectEndedWhole(result, "0");
    }
}

// A serial number is kavelosrc's camera as it is: quotes, spaces and pipeline syntax in it are
// neither read as a pipeline nor cut.
TEST_F(KaveloStreamOwnCamera, ASerialNumberIsNoPipeline)
{
    addCamera(R"(Cam "7" ! fakesink name=pay0 \ 'x',)", V4L2_PIX_FMT_YUYV);
    RunOptions options;
    options.signalToSend = SIGINT;
    options.signalAfterLines = 1;
    const RunResult json = kavelo({"stream", "--port", "0", "--json"}, options);
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_TRUE(document.IsObject() && document.HasMember("cameras")) << json.out;
    EXPECT_EQ(kavelotest::Text(document["cameras"][0]["camera"]), R"(Cam "7" ! fakesink name=pay0 \ 'x',)");
    const RunResult result = serve({}, 1, [&](const std::string& out) {
        const Watched watched = watch(Lines(out).front(), kH264Vga, 3);
        EXPECT_EQ(watched.pictures, 3) << watched.said;
    });
    expectEndedWhole(result, "0");
}

// kavelosrc is handed a camera by its serial number unless it would read that serial as something
// else (digits alone as an index, a "/" as a path): then by its node. Either way the camera chosen
// is the camera that streams to the viewer, and no other.
TEST_F(KaveloStreamOwnCamera, ASerialReadAsAnIndexOrAPathStillServesTheCameraChosen)
{
    // The camera kavelosrc opens for the viewer is the one whose brightness --controls sets.
    const std::vector<std::shared_ptr<kvtest::V4L2NodeModel>> nodes = {
        addCamera("MJ0001", V4L2_PIX_FMT_MJPEG), addCamera("0", V4L2_PIX_FMT_YUYV),
        addCamera("CAM/1", V4L2_PIX_FMT_YUYV)};
    struct Row {
        const char* camera;
        size_t index;
        const char* handedOver;
    };
    for (const Row& row : {Row{"1", 1, "/dev/video1"}, Row{"2", 2, "/dev/video2"}}) {
        SCOPED_TRACE(row.camera);
        for (const auto& node : nodes)
            node->setControlValue(V4L2_CID_BRIGHTNESS, 1);
        RunOptions options;
        options.signalToSend = SIGINT;
        options.signalAfterLines = 1;
        const RunResult json = kavelo({"stream", "--port", "0", "-c", row.camera, "--json"}, options);
        const rapidjson::Document document = kavelotest::Parse(json.out);
        ASSERT_TRUE(document.IsObject() && document.HasMember("cameras")) << json.out;
        EXPECT_EQ(kavelotest::Text(document["cameras"][0]["camera"]), row.handedOver);
        const RunResult result =
            serve({"-c", row.camera, "--controls", "brightness=-7"}, 1, [&](const std::string& out) {
                const Watched watched = watch(Lines(out).front(), kH264Vga, 3);
                EXPECT_EQ(watched.pictures, 3) << watched.said;
            });
        EXPECT_EQ(result.status, 130) << result.err;
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(nodes[i]->controlValue(V4L2_CID_BRIGHTNESS), i == row.index ? -7 : 1) << "camera " << i;
    }
}

// --controls are set by kavelosrc when the camera starts for its first viewer, not before, under
// the camera's own names (in any case); default is the camera's default (5 here).
TEST_F(KaveloStreamOwnCamera, ControlsAreSetWhenTheCameraStarts)
{
    auto node = addCamera("CT0001", V4L2_PIX_FMT_YUYV);
    const struct {
        const char* controls;
        int value;
    } rows[] = {{"brightness=-7", -7}, {"BRIGHTNESS=default", 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.controls);
        node->setControlValue(V4L2_CID_BRIGHTNESS, 1);
        const RunResult result = serve({"--controls", row.controls}, 1, [&](const std::string& out) {
            EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 1) << "set before anyone watches";
            const Watched watched = watch(Lines(out).front(), kH264Vga, 3);
            EXPECT_EQ(watched.pictures, 3) << watched.said;
            EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), row.value);
        });
        EXPECT_EQ(result.status, 130) << result.err;
    }
}

// Without a camera there is nothing to serve: status 3.
TEST_F(KaveloStreamOwnCamera, NoCameraIsRefused)
{
    kavelotest::ExpectRefused(kavelo({"stream", "--port", "0"}), 3, "kavelo: no camera found");
}

}  // namespace
