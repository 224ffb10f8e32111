// kavelosrc benchmark, on a simulated machine (run under the umockdev preload): the element in
// `gst-launch-1.0 kavelosrc ! fakesink` against the public fetch loop of bench/frame_path
// (KvGetImage into one caller buffer) in this process, on the same fake camera: YUY2 1920 x 1080
// at 30 frames per second, paced as a camera is. Steady state only: the pipeline's CPU per frame
// is the difference between a long and a short run of gst-launch-1.0 (start-up, discovery,
// registry and stream start cancel out), the loop's is taken after a warm-up. Each round runs
// both; printed are the medians and the spread of the rounds, and the median of the per-round
// ratios against the target of 1.05. Not a test:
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

kvbench::ChildRun Pipeline(int frames)
{
    return kvbench::Run({"/usr/bin/gst-launch-1.0", "-q", "kavelosrc", "camera=0",
                         "num-buffers=" + std::to_string(frames), "!", "fakesink"});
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

    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}}, "bench_kavelosrc");
    KvSetLogLevel(KV_LOG_LEVEL_WARN);
    std::vector<double> element;
    std::vector<double> loop;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const kvbench::ChildRun shortRun = Pipeline(kShortRun);
        const kvbench::ChildRun longRun1 = Pipeline(kShortRun + longRun);
        const double public_ = kvbench::PublicLoopCpuPerFrame(longRun, kShortRun, size_t{kWidth} * kHeight * 2);
        if (!shortRun.ok || !longRun1.ok || public_ < 0) {
            std::fprintf(stderr, "bench_kavelosrc: the pipeline could not run (gst-launch-1.0 %s, public loop %s)\n",
                         shortRun.ok && longRun1.ok ? "ran" : "failed", public_ < 0 ? "failed" : "ran");
            return 1;
        }
        const double perFrame = (longRun1.cpuSeconds - shortRun.cpuSeconds) * 1e3 / longRun;
        element.push_back(perFrame);
        loop.push_back(public_);
        ratios.push_back(perFrame / public_);
    }
    std::printf("kavelosrc ! fakesink, YUY2 %dx%d at 30 fps, %d rounds of %d frames (steady state)\n", kWidth,
                kHeight, rounds, longRun);
    std::printf("  kavelosrc          %.3f ms CPU/frame (rounds %s)\n", Median(element), Spread(element, 1, "ms").c_str());
    std::printf("  public KvGetImage  %.3f ms CPU/frame (rounds %s)\n", Median(loop), Spread(loop, 1, "ms").c_str());
    std::printf("  ratio              %.3f (rounds %s); target at most 1.05: %s\n", Median(ratios),
                Spread(ratios, 1, "").c_str(), Median(ratios) <= 1.05 ? "met" : "NOT MET");
    return 0;
}
