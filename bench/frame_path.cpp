// Frame-path benchmark. For each frame format and size, the same pipeline ("v4l2src" fed by the
// fake camera of the test plugin, "capsfilter", "appsink" with max-buffers 2, drop, no sync) is
// drained three ways in the same run, one after the other within each round (the order rotates
// from round to round so that no path always runs first):
//   bare      a loop that pulls samples from the appsink, maps each buffer and copies the frame
//             into one caller buffer (the copy a caller of the SDK gets),
//   streamer  UVCCameraStreamerLinux::GetImage into one caller buffer (appsink callback, sample
//             slot, wait, one copy),
//   public    the public KvGetImage on a generic camera made from a UVC camera record, opened,
//             configured and started through the public functions (the whole call chain a
//             caller of the SDK goes through),
//   mapped    the bare loop without the copy: each buffer pulled, mapped and read in place (a
//             caller of GStreamer that wants no copy),
//   lent      the public KvLendImage and KvReturnImage on that camera: the frame read in place.
// The copying paths are held against the bare loop, the lending one against the mapped loop (the
// reading paths copy only the frame's ten-byte number, to count skipped and repeated frames).
// Two camera modes: paced at a fixed frame rate (what a camera does), and unpaced (the camera
// produces as fast as it can; frames the consumer does not take are dropped by the appsink).
// Printed per case and path: median frames per second and median process CPU time per fetched
// frame (all threads: camera, streaming and caller) over the rounds, and the medians of the
// per-round ratios against the bare loop of the same round (with their range), checked against the
// targets. The frame number the fake camera writes into each frame tells frames no fetch got
// ("skipped") and fetches that gave the same frame twice ("repeated").
// Arguments: [seconds per run] [rounds] [case filter] [paths, e.g. "public" to profile one alone].
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvDeviceApi.h"
#include "KvStreamApi.h"
#include "camera/KvGenericCamera.h"
#include "gstplugin/FakeFrame.h"
#include "gstplugin/FakeGstEnv.h"
#include "gstplugin/PipelineSpy.h"
#include "io/BufferReadMap.h"
#include "io/CaptureFormat.h"
#include "io/GstPtr.h"
#include "io/UVCCameraStreamerLinux.h"

namespace {

using Clock = std::chrono::steady_clock;

// Targets against the loop of the same kind: frame rate at least this share, CPU per frame at most
// this factor (the streamer's copy, KvGetImage's, the lending fetch's).
constexpr double kMinFpsRatio = 0.98;
constexpr double kMaxCpuRatio = 1.15;
constexpr double kMaxPublicCpuRatio = 1.05;
constexpr double kMaxLentCpuRatio = 1.10;
constexpr size_t kNumberBytes = 10;
constexpr uint16_t kFetchTimeoutMs = 1000;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    return text;
}

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;
    long frames = 0;
    long misses = 0;
    long produced = 0;  // frames the camera made meanwhile
    long repeats = 0;   // fetches that gave the frame of the fetch before again
    long skipped = 0;   // frames made between two fetched frames that no fetch got
    double Fps() const { return seconds > 0 ? frames / seconds : 0; }
    double CpuPerFrameMs() const { return frames > 0 ? cpuSeconds * 1e3 / frames : 0; }
};

enum Path { kBare, kStreamer, kPublic, kMapped, kLent, kPathCount };
constexpr std::array<const char*, kPathCount> kPathNames = {"bare", "streamer", "public", "mapped", "lent"};

struct Case {
    const char* name;
    KvFormat format;
};

KvFormat Format(KV_IMAGE_FORMAT format, uint16_t width, uint16_t height, uint16_t fps)
{
    KvFormat f;
    f.format = format;
    f.width = width;
    f.height = height;
    f.framerate = fps;
    return f;
}

long FramesProduced(GstElement* source)
{
    guint64 produced = 0;
    if (source)
        g_object_get(source, "frames-produced", &produced, nullptr);
    return static_cast<long>(produced);
}

// The number the fake camera writes into the head of each frame.
uint64_t FrameNumber(const std::vector<uint8_t>& room, bool jpeg)
{
    return room.size() >= 10 ? kvfake::FrameNumberOf(room.data(), jpeg) : 0;
}

// Runs `fetch` (returns true for a frame, copied into `room`) for a warm-up and then for `seconds`.
template <typename Fetch>
Figures Measure(GstElement* source, double seconds, const std::vector<uint8_t>& room, bool jpeg, Fetch&& fetch)
{
    const auto warmUpEnd = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warmUpEnd)
        fetch();
    Figures figures;
    const long producedStart = FramesProduced(source);
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    uint64_t last = FrameNumber(room, jpeg);
    while (Clock::now() < end) {
        if (fetch()) {
            ++figures.frames;
            const uint64_t number = FrameNumber(room, jpeg);
            figures.repeats += number == last ? 1 : 0;
            figures.skipped += number > last + 1 ? static_cast<long>(number - last - 1) : 0;
            last = number;
        } else {
            ++figures.misses;
        }
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    figures.produced = FramesProduced(source) - producedStart;
    return figures;
}

// The bare loop; `copy` false reads the frame in place (its number only is copied).
Figures RunBare(const std::string& node, const KvFormat& format, double seconds, std::vector<uint8_t>& room,
                bool copy = true)
{
    kvgst::ElementPtr pipeline = kvgst::Adopt(gst_pipeline_new("bare"));
    kvgst::ElementPtr source = kvgst::Adopt(gst_element_factory_make("v4l2src", "source"));
    kvgst::ElementPtr filter = kvgst::Adopt(gst_element_factory_make("capsfilter", "capsfilter"));
    kvgst::ElementPtr sink = kvgst::Adopt(gst_element_factory_make("appsink", "sink"));
    g_object_set(source.get(), "device", node.c_str(), nullptr);
    g_object_set(sink.get(), "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    kvgst::CapsPtr caps(CreateFormatCaps(format));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), filter.get(), sink.get(), nullptr);
    if (!gst_element_link_many(source.get(), filter.get(), sink.get(), nullptr)) {
        std::fprintf(stderr, "bare: link failed\n");
        return {};
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 3 * GST_SECOND);

    GstAppSink* appsink = GST_APP_SINK(sink.get());
    Figures figures = Measure(source.get(), seconds, room, format.format == KV_IMAGE_FORMAT_MJPG, [&] {
        kvgst::SamplePtr sample(gst_app_sink_try_pull_sample(appsink, kFetchTimeoutMs * GST_MSECOND));
        if (!sample)
            return false;
        kvgst::BufferReadMap map(gst_sample_get_buffer(sample.get()));
        if (!map.mapped() || map.size() > room.size())
            return false;
        std::memcpy(room.data(), map.data(), copy ? map.size() : std::min<size_t>(map.size(), kNumberBytes));
        return true;
    });
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return figures;
}

Figures RunStreamer(const std::string& node, const KvFormat& format, double seconds, std::vector<uint8_t>& room,
                    const kvtest::PipelineSpy& spy)
{
    cameraInfo info;
    info.videoNode = node;
    UVCCameraStreamerLinux streamer(info);
    if (streamer.SetFormat(format) != 0 || streamer.StartStreaming() != 0) {
        std::fprintf(stderr, "streamer: start failed\n");
        return {};
    }
    kvtest::ElementRef source = spy.element("uvc-source");
    Figures figures = Measure(source.get(), seconds, room, format.format == KV_IMAGE_FORMAT_MJPG, [&] {
        int size = 0;
        return streamer.GetImage(room.data(), &size, kFetchTimeoutMs) == KV_SUCCESS;
    });
    streamer.StopStreaming();
    return figures;
}

// A generic UVC camera made from its record, as discovery would make it. The constructor asks
// udev about the node (a plain file here, which udev does not know); its complaint is hidden.
std::shared_ptr<KvCamera> MakeGenericCamera(const std::string& node)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.videoNode = node;
    info.productName = "bench camera";
    std::fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedErr >= 0 && nullFd >= 0)
        dup2(nullFd, STDERR_FILENO);
    auto camera = std::make_shared<KvGenericCamera>(info);
    if (savedErr >= 0) {
        dup2(savedErr, STDERR_FILENO);
        close(savedErr);
    }
    if (nullFd >= 0)
        close(nullFd);
    return camera;
}

Figures RunPublic(const std::string& node, const KvFormat& format, double seconds, std::vector<uint8_t>& room,
                  const kvtest::PipelineSpy& spy)
{
    std::shared_ptr<KvCamera> camera = MakeGenericCamera(node);
    if (KvOpen(camera) != 0 || KvSetFormat(camera, format) != 0 || KvStartStreaming(camera) != 0) {
        std::fprintf(stderr, "public: start failed\n");
        KvClose(camera);
        return {};
    }
    kvtest::ElementRef source = spy.element("uvc-source");
    Figures figures = Measure(source.get(), seconds, room, format.format == KV_IMAGE_FORMAT_MJPG, [&] {
        int32_t size = 0;
        return KvGetImage(camera, room.data(), &size, kFetchTimeoutMs) == KV_SUCCESS;
    });
    KvStopStreaming(camera);
    KvClose(camera);
    return figures;
}

// KvLendImage on the generic camera: each frame read in place and returned.
Figures RunLent(const std::string& node, const KvFormat& format, double seconds, std::vector<uint8_t>& room,
                const kvtest::PipelineSpy& spy)
{
    std::shared_ptr<KvCamera> camera = MakeGenericCamera(node);
    if (KvOpen(camera) != 0 || KvSetFormat(camera, format) != 0 || KvStartStreaming(camera) != 0) {
        std::fprintf(stderr, "lent: start failed\n");
        KvClose(camera);
        return {};
    }
    kvtest::ElementRef source = spy.element("uvc-source");
    Figures figures = Measure(source.get(), seconds, room, format.format == KV_IMAGE_FORMAT_MJPG, [&] {
        KvLentImage image;
        if (KvLendImage(camera, &image, kFetchTimeoutMs) != KV_SUCCESS)
            return false;
        std::memcpy(room.data(), image.data, std::min(image.size, kNumberBytes));
        return KvReturnImage(&image) == 0;
    });
    KvStopStreaming(camera);
    KvClose(camera);
    return figures;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename Of>
std::vector<double> Collect(const std::vector<Figures>& runs, Of&& of)
{
    std::vector<double> values;
    for (const Figures& run : runs)
        values.push_back(of(run));
    return values;
}

// Per-round ratios of a path against the bare loop of the same round.
std::vector<double> RoundRatios(const std::vector<Figures>& path, const std::vector<Figures>& bare,
                                double (Figures::*figure)() const)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < path.size() && i < bare.size(); ++i) {
        const double base = (bare[i].*figure)();
        if (base > 0)
            ratios.push_back((path[i].*figure)() / base);
    }
    return ratios;
}

struct Verdict {
    std::string caseName;
    const char* path;
    double fpsRatio;
    double cpuRatio;
    bool met;
};

void PrintPathRow(const char* label, const std::vector<Figures>& runs)
{
    long frames = 0;
    long produced = 0;
    long misses = 0;
    long repeats = 0;
    long skipped = 0;
    for (const Figures& run : runs) {
        skipped += run.skipped;
        frames += run.frames;
        produced += run.produced;
        misses += run.misses;
        repeats += run.repeats;
    }
    std::printf("    %-9s %9.1f fps  %8.3f ms CPU/frame  (%ld frames of %ld made, %ld skipped, %ld repeated, "
                "%ld time-outs)\n",
                label, Median(Collect(runs, [](const Figures& f) { return f.Fps(); })),
                Median(Collect(runs, [](const Figures& f) { return f.CpuPerFrameMs(); })), frames, produced, skipped,
                repeats, misses);
}

Verdict PrintRatioRow(const std::string& caseName, Path path, const std::vector<Figures>& runs, Path basePath,
                      const std::vector<Figures>& bare, double maxCpuRatio)
{
    const std::vector<double> fps = RoundRatios(runs, bare, &Figures::Fps);
    const std::vector<double> cpu = RoundRatios(runs, bare, &Figures::CpuPerFrameMs);
    Verdict verdict{caseName, kPathNames[path], Median(fps), Median(cpu), false};
    verdict.met = !fps.empty() && !cpu.empty() && verdict.fpsRatio >= kMinFpsRatio && verdict.cpuRatio <= maxCpuRatio;
    const auto [fpsLow, fpsHigh] = fps.empty() ? std::pair<double, double>{0, 0}
                                               : std::pair<double, double>{*std::min_element(fps.begin(), fps.end()),
                                                                           *std::max_element(fps.begin(), fps.end())};
    const auto [cpuLow, cpuHigh] = cpu.empty() ? std::pair<double, double>{0, 0}
                                               : std::pair<double, double>{*std::min_element(cpu.begin(), cpu.end()),
                                                                           *std::max_element(cpu.begin(), cpu.end())};
    std::printf("    %-8s/%-6s %6.3f x fps [%.3f..%.3f]  %6.3f x CPU/frame [%.3f..%.3f]  %s\n", kPathNames[path],
                kPathNames[basePath], verdict.fpsRatio, fpsLow, fpsHigh, verdict.cpuRatio, cpuLow, cpuHigh,
                verdict.met ? "target met" : "TARGET MISSED");
    return verdict;
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: [seconds per run] [rounds] [case filter] [paths]
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::string only = argc > 3 ? argv[3] : "";  // runs only the cases whose name contains it
    // Runs only the named paths, e.g. "public" to profile one path alone (ratios need "bare").
    const std::string pathList = argc > 4 ? argv[4] : "bare,streamer,public,mapped,lent";
    std::array<bool, kPathCount> selected{};
    for (int path = 0; path < kPathCount; ++path)
        selected[path] = ("," + pathList + ",").find(std::string(",") + kPathNames[path] + ",") != std::string::npos;
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    gst_init(&argc, &argv);
    kvtest::PipelineSpy spy;  // finds the camera element inside the streamer's pipeline

    char node[] = "/tmp/kavelo-bench-videoXXXXXX";
    const int fd = mkstemp(node);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    close(fd);

    const Case cases[] = {
        {"1080p YUY2 paced 120 fps", Format(KV_IMAGE_FORMAT_YUY2, 1920, 1080, 120)},
        {"4K YUY2 paced 60 fps", Format(KV_IMAGE_FORMAT_YUY2, 3840, 2160, 60)},
        {"1080p MJPG paced 120 fps", Format(KV_IMAGE_FORMAT_MJPG, 1920, 1080, 120)},
        {"4K MJPG paced 60 fps", Format(KV_IMAGE_FORMAT_MJPG, 3840, 2160, 60)},
        {"1080p YUY2 unpaced", Format(KV_IMAGE_FORMAT_YUY2, 1920, 1080, 0)},
        {"4K YUY2 unpaced", Format(KV_IMAGE_FORMAT_YUY2, 3840, 2160, 0)},
        {"1080p MJPG unpaced", Format(KV_IMAGE_FORMAT_MJPG, 1920, 1080, 0)},
        {"4K MJPG unpaced", Format(KV_IMAGE_FORMAT_MJPG, 3840, 2160, 0)},
    };
    using Runner = std::function<Figures(const KvFormat&, std::vector<uint8_t>&)>;
    const std::array<Runner, kPathCount> runners = {
        [&](const KvFormat& f, std::vector<uint8_t>& room) { return RunBare(node, f, seconds, room); },
        [&](const KvFormat& f, std::vector<uint8_t>& room) { return RunStreamer(node, f, seconds, room, spy); },
        [&](const KvFormat& f, std::vector<uint8_t>& room) { return RunPublic(node, f, seconds, room, spy); },
        [&](const KvFormat& f, std::vector<uint8_t>& room) { return RunBare(node, f, seconds, room, false); },
        [&](const KvFormat& f, std::vector<uint8_t>& room) { return RunLent(node, f, seconds, room, spy); },
    };

    std::printf("frame path: %.1f s per run, %d rounds, bare, streamer, public, mapped and lent in rotating order; "
                "medians\n", seconds, rounds);
    std::printf("(fake camera MJPG payload: width * height / 4 bytes; caller buffer: the format's frame size)\n");
    std::printf("targets: fps >= %.2f x the loop of its kind; CPU/frame: streamer <= %.2f x bare, public (KvGetImage) "
                "<= %.2f x bare, lent (KvLendImage) <= %.2f x mapped\n", kMinFpsRatio, kMaxCpuRatio, kMaxPublicCpuRatio,
                kMaxLentCpuRatio);
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::fflush(stdout);

    std::vector<Verdict> verdicts;
    bool failed = false;
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos)
            continue;
        std::vector<uint8_t> room(FrameSizeOf(c.format));
        std::fill(room.begin(), room.end(), 0);
        std::array<std::vector<Figures>, kPathCount> runs;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < kPathCount; ++k) {
                const int path = (round + k) % kPathCount;
                if (!selected[path])
                    continue;
                runs[path].push_back(runners[path](c.format, room));
                failed = failed || runs[path].back().frames == 0;
            }
        }
        std::printf("%s  (load average after it: %s)\n", c.name, LoadAverage().c_str());
        for (int path = 0; path < kPathCount; ++path) {
            if (selected[path])
                PrintPathRow(kPathNames[path], runs[path]);
        }
        const struct {
            Path path;
            Path base;
            double maxCpuRatio;
        } rows[] = {{kStreamer, kBare, kMaxCpuRatio}, {kPublic, kBare, kMaxPublicCpuRatio}, {kLent, kMapped, kMaxLentCpuRatio}};
        for (const auto& row : rows) {
            if (selected[row.path] && selected[row.base])
                verdicts.push_back(PrintRatioRow(c.name, row.path, runs[row.path], row.base, runs[row.base], row.maxCpuRatio));
        }
        std::fflush(stdout);
    }
    std::printf("load average at end: %s\n", LoadAverage().c_str());

    std::printf("\n%-26s %-9s %10s %14s  %s\n", "case", "path", "fps ratio", "CPU/frame ratio", "targets");
    for (const Verdict& v : verdicts)
        std::printf("%-26s %-9s %10.3f %14.3f  %s\n", v.caseName.c_str(), v.path, v.fpsRatio, v.cpuRatio,
                    v.met ? "met" : "MISSED");
    unlink(node);
    return failed ? 1 : 0;
}
