// Frame-path benchmark. For each frame format and size, the same pipeline ("v4l2src" fed by the
// fake camera of the test plugin, "capsfilter", "appsink" with max-buffers 2, drop, no sync) is
// drained two ways in the same run, alternately:
//   bare      a loop that pulls samples from the appsink, maps each buffer and copies the frame
//             into one caller buffer (the copy a caller of the SDK gets),
//   streamer  UVCCameraStreamerLinux::GetImage into one caller buffer (appsink callback, sample
//             slot, wait, one copy).
// Two camera modes: paced at a fixed frame rate (what a camera does), and unpaced (the camera
// produces as fast as it can; frames the consumer does not take are dropped by the appsink).
// Printed per case: frames per second, process CPU time per fetched frame (all threads: camera,
// streaming and caller), and streamer/bare ratios.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gstplugin/FakeGstEnv.h"
#include "gstplugin/PipelineSpy.h"
#include "io/CaptureFormat.h"
#include "io/GstPtr.h"
#include "io/KvUSBCameraStreamerLinux.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;
    long frames = 0;
    long misses = 0;
    long produced = 0;  // frames the camera made meanwhile
    double Fps() const { return seconds > 0 ? frames / seconds : 0; }
    double CpuPerFrameMs() const { return frames > 0 ? cpuSeconds * 1e3 / frames : 0; }
    void Add(const Figures& other)
    {
        seconds += other.seconds;
        cpuSeconds += other.cpuSeconds;
        frames += other.frames;
        misses += other.misses;
        produced += other.produced;
    }
};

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
    g_object_get(source, "frames-produced", &produced, nullptr);
    return static_cast<long>(produced);
}

// Runs `fetch` (returns true for a frame) for a warm-up and then for `seconds`.
template <typename Fetch>
Figures Measure(GstElement* source, double seconds, Fetch&& fetch)
{
    const auto warmUpEnd = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warmUpEnd)
        fetch();
    Figures figures;
    const long producedStart = FramesProduced(source);
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (fetch())
            ++figures.frames;
        else
            ++figures.misses;
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    figures.produced = FramesProduced(source) - producedStart;
    return figures;
}

Figures RunBare(const std::string& node, const KvFormat& format, double seconds, std::vector<uint8_t>& room)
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
    Figures figures = Measure(source.get(), seconds, [&] {
        kvgst::SamplePtr sample(gst_app_sink_try_pull_sample(appsink, GST_SECOND));
        if (!sample)
            return false;
        kvgst::BufferReadMap map(gst_sample_get_buffer(sample.get()));
        if (!map.mapped() || map.size() > room.size())
            return false;
        std::memcpy(room.data(), map.data(), map.size());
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
    Figures figures = Measure(source.get(), seconds, [&] {
        int size = 0;
        return streamer.GetImage(room.data(), &size, 1000) == KV_SUCCESS;
    });
    streamer.StopStreaming();
    return figures;
}

void PrintRow(const char* label, const Figures& f)
{
    std::printf("    %-9s %9.1f fps  %8.3f ms CPU/frame  (%ld frames of %ld made, %ld time-outs)\n", label, f.Fps(),
                f.CpuPerFrameMs(), f.frames, f.produced, f.misses);
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: [seconds per run] [rounds] [case filter]
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::string only = argc > 3 ? argv[3] : "";  // runs only the cases whose name contains it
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
    std::printf("frame path: %.1f s per run, %d rounds per path, bare and streamer alternating\n", seconds, rounds);
    std::printf("(fake camera MJPG payload: width * height / 4 bytes; caller buffer: the format's frame size)\n");
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos)
            continue;
        std::vector<uint8_t> room(FrameSizeOf(c.format));
        std::fill(room.begin(), room.end(), 0);
        Figures bare;
        Figures streamer;
        for (int round = 0; round < rounds; ++round) {
            bare.Add(RunBare(node, c.format, seconds, room));
            streamer.Add(RunStreamer(node, c.format, seconds, room, spy));
        }
        std::printf("%s\n", c.name);
        PrintRow("bare", bare);
        PrintRow("streamer", streamer);
        std::printf("    ratio     %9.3f x fps  %8.3f x CPU/frame\n", streamer.Fps() / bare.Fps(),
                    streamer.CpuPerFrameMs() / bare.CpuPerFrameMs());
    }
    unlink(node);
    return 0;
}
