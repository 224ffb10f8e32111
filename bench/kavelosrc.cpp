// kavelosrc benchmark, on a simulated machine (run under the umockdev preload): the element in
// `gst-launch-1.0 kavelosrc ! fakesink` against what a user would pick instead, `gst-launch-1.0
// v4l2src ! fakesink` on the same fake camera (the test plugin's v4l2src on the camera's node),
// at 1920 x 1080 and 30 frames per second, paced as a camera is, in YUY2 and in MJPG; and, for the
// YUY2 camera, the public fetch loop (KvGetImage into one caller buffer) in this process. Steady
// state only: a pipeline's CPU per frame is the difference between a long and a short run of
// gst-launch-1.0 (start-up, discovery, registry and stream start cancel out), the loop's is taken
// after a warm-up. Each round runs them all; printed are the medians and the spread of the rounds,
// and the median of the per-round ratios against the target of 1.1 (kavelosrc / v4l2src). Not a
// test:
//   tests/umockdev-run <build>/bench/bench_kavelosrc [rounds] [frames of the long run]
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCamera.h"
#include "ChildRun.h"
#include "SteadyState.h"
#include "KaveloSDK.h"
#include "gstplugin/FakeGstEnv.h"

namespace {

using kvbench::Median;
using kvbench::Spread;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kShortRun = 15;  // frames of the short run, whose cost the long run's difference removes

// `source` is "kavelosrc" or "v4l2src"; `caps` the format both take.
kvbench::ChildRun Pipeline(const std::string& source, const std::string& caps, int frames)
{
    std::vector<std::string> arguments = {"/usr/bin/gst-launch-1.0", "-q"};
    if (source == "kavelosrc")
        arguments.insert(arguments.end(), {"kavelosrc", "camera=0"});
    else
        arguments.insert(arguments.end(), {"v4l2src", "device=/dev/video0"});
    arguments.insert(arguments.end(), {"num-buffers=" + std::to_string(frames), "!", caps, "!", "fakesink"});
    return kvbench::Run(arguments);
}

// CPU milliseconds per frame beyond the start of the pipeline of `source`; negative when it failed.
double SteadyPipeline(const std::string& source, const std::string& caps, int longRun)
{
    const kvbench::ChildRun shortRun = Pipeline(source, caps, kShortRun);
    const kvbench::ChildRun longRun1 = Pipeline(source, caps, kShortRun + longRun);
    if (!shortRun.ok || !longRun1.ok)
        return -1;
    return (longRun1.cpuSeconds - shortRun.cpuSeconds) * 1e3 / longRun;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const int longRun = std::max(10, argc > 2 ? std::atoi(argv[2]) : 90);
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    // The element's plugin beside the fakes, for gst-launch-1.0.
    const std::string plugins = std::string(KAVELO_GST_TEST_PLUGINS) + "/fake:" + KAVELO_GST_PLUGIN_DIR;
    setenv("GST_PLUGIN_PATH_1_0", plugins.c_str(), 1);
    setenv("GST_PLUGIN_PATH", plugins.c_str(), 1);

    const std::string size = ",width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                             ",framerate=30/1";
    const struct {
        const char* name;
        uint32_t fourcc;
        const char* description;
        std::string caps;
        bool loop;
    } cameras[] = {
        {"YUY2", V4L2_PIX_FMT_YUYV, "YUYV", "video/x-raw,format=YUY2" + size, true},
        {"MJPG", V4L2_PIX_FMT_MJPEG, "Motion-JPEG", "image/jpeg" + size, false},
    };
    KvSetLogLevel(KV_LOG_LEVEL_WARN);
    bool failed = false;
    for (const auto& camera : cameras) {
        const kvbench::BenchCamera machine({{camera.fourcc, camera.description}}, "bench_kavelosrc");
        std::vector<double> element;
        std::vector<double> v4l2src;
        std::vector<double> loop;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            // The order turns from round to round, so that neither always runs first.
            const bool elementFirst = round % 2 == 0;
            const double first = SteadyPipeline(elementFirst ? "kavelosrc" : "v4l2src", camera.caps, longRun);
            const double second = SteadyPipeline(elementFirst ? "v4l2src" : "kavelosrc", camera.caps, longRun);
            const double ours = elementFirst ? first : second;
            const double theirs = elementFirst ? second : first;
            const double public_ =
                camera.loop ? kvbench::PublicLoopCpuPerFrame(longRun, kShortRun, size_t{kWidth} * kHeight * 2) : 0;
            if (ours < 0 || theirs <= 0 || public_ < 0) {
                std::fprintf(stderr, "bench_kavelosrc: %s: a pipeline or the loop could not run\n", camera.name);
                failed = true;
                break;
            }
            element.push_back(ours);
            v4l2src.push_back(theirs);
            if (camera.loop)
                loop.push_back(public_);
            ratios.push_back(ours / theirs);
        }
        if (ratios.empty())
            continue;
        std::printf("%s %dx%d at 30 fps, %d rounds of %d frames (steady state)\n", camera.name, kWidth, kHeight,
                    rounds, longRun);
        std::printf("  kavelosrc ! fakesink  %.3f ms CPU/frame (rounds %s)\n", Median(element),
                    Spread(element, 1, "ms").c_str());
        std::printf("  v4l2src ! fakesink    %.3f ms CPU/frame (rounds %s)\n", Median(v4l2src),
                    Spread(v4l2src, 1, "ms").c_str());
        if (!loop.empty())
            std::printf("  public KvGetImage     %.3f ms CPU/frame (rounds %s)\n", Median(loop),
                        Spread(loop, 1, "ms").c_str());
        std::printf("  kavelosrc / v4l2src   %.3f (rounds %s); target at most 1.1: %s\n", Median(ratios),
                    Spread(ratios, 1, "").c_str(), Median(ratios) <= 1.1 ? "met" : "NOT MET");
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
