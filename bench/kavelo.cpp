// kavelo benchmark, on a simulated machine (run under the umockdev preload):
//   1. capture's frame loop: `kavelo capture -n N -o /dev/null` (raw frames) against what a user
//      would pick instead, `gst-launch-1.0 v4l2src ! filesink location=/dev/null` (the test
//      plugin's v4l2src on the camera's node), and against the public fetch loop of
//      bench/frame_path (KvGetImage into one caller buffer) in this process, on the same fake
//      camera: YUY2 1920 x 1080 at 30 frames per second, paced as a camera is. Steady state only:
//      a program's CPU per frame is the difference between a long and a short run of it (start-up,
//      discovery and stream start cancel out), the loop's is taken after a warm-up. Each round runs
//      them all, kavelo and gst-launch-1.0 in turns; printed are the medians and the spread of the
//      rounds, and the medians of the per-round ratios against their targets: at most 1.15 times
//      v4l2src's, at most 1.05 times the copying loop's.
//   2. start-up to the first frame: `kavelo capture -n 1 -o /dev/null` and `gst-launch-1.0
//      kavelosrc num-buffers=1 ! fakesink` against `gst-launch-1.0 v4l2src num-buffers=1 !
//      fakesink` on the same fake camera, in turns, each run whole (process start, discovery,
//      GStreamer's start, stream start, one frame, the end): medians of the wall and CPU time and
//      of the per-round ratios against the target of 1.5 times v4l2src's.
//   3. `kavelo list` on the simulated machine of ./dev tool (the UVC camera and the maker's):
//      median and spread of the wall time, against the target of 0.2 s.
// Not a test:
//   tests/umockdev-run <build>/bench/bench_kavelo [rounds] [frames of the long run] [parts]
// where parts names those to run, e.g. "startup" (default "capture,startup,list").
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchCamera.h"
#include "ChildRun.h"
#include "SteadyState.h"
#include "KaveloSDK.h"
#include "demo/SimulatedMachine.h"
#include "discovery/CameraWorld.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/FakeCommand.h"
#include "harness/Testbed.h"

namespace {

using kvbench::Median;
using kvbench::Spread;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kShortRun = 15;  // frames of the short run, whose cost the long run's difference removes

// CPU seconds of `gst-launch-1.0 v4l2src ! filesink location=/dev/null` for `frames` frames.
kvbench::ChildRun V4l2srcToNull(int frames)
{
    return kvbench::Run({"/usr/bin/gst-launch-1.0", "-q", "v4l2src", "device=/dev/video0",
                         "num-buffers=" + std::to_string(frames), "!",
                         "video/x-raw,format=YUY2,width=" + std::to_string(kWidth) + ",height=" +
                             std::to_string(kHeight) + ",framerate=30/1",
                         "!", "filesink", "location=/dev/null"});
}

kvbench::ChildRun KaveloToNull(int frames)
{
    return kvbench::Run({KAVELO_PROGRAM, "-q", "capture", "-n", std::to_string(frames), "-o", "/dev/null"});
}

// CPU milliseconds per frame beyond the start, of `run` (KaveloToNull or V4l2srcToNull); negative
// when a run failed.
double Steady(kvbench::ChildRun (*run)(int), int longRun)
{
    const kvbench::ChildRun shortRun = run(kShortRun);
    const kvbench::ChildRun longRun1 = run(kShortRun + longRun);
    if (!shortRun.ok || !longRun1.ok)
        return -1;
    return (longRun1.cpuSeconds - shortRun.cpuSeconds) * 1e3 / longRun;
}

void CaptureLoop(int rounds, int longRun)
{
    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}}, "bench_kavelo");
    KvSetLogLevel(KV_LOG_LEVEL_WARN);

    std::vector<double> program;
    std::vector<double> gst;
    std::vector<double> loop;
    std::vector<double> ratios;
    std::vector<double> gstRatios;
    for (int round = 0; round < rounds; ++round) {
        // The order turns from round to round, so that neither always runs first.
        const bool kaveloFirst = round % 2 == 0;
        const double first = Steady(kaveloFirst ? KaveloToNull : V4l2srcToNull, longRun);
        const double second = Steady(kaveloFirst ? V4l2srcToNull : KaveloToNull, longRun);
        const double perFrame = kaveloFirst ? first : second;
        const double theirs = kaveloFirst ? second : first;
        const double public_ = kvbench::PublicLoopCpuPerFrame(longRun, kShortRun, size_t{kWidth} * kHeight * 2);
        if (perFrame < 0 || theirs <= 0 || public_ <= 0) {
            std::fprintf(stderr, "bench_kavelo: the capture could not run (kavelo %s, gst-launch-1.0 %s, public loop %s)\n",
                         perFrame < 0 ? "failed" : "ran", theirs <= 0 ? "failed" : "ran",
                         public_ <= 0 ? "failed" : "ran");
            std::exit(1);
        }
        program.push_back(perFrame);
        gst.push_back(theirs);
        loop.push_back(public_);
        ratios.push_back(perFrame / public_);
        gstRatios.push_back(perFrame / theirs);
    }
    std::printf("capture's frame loop, YUY2 %dx%d at 30 fps, raw to /dev/null, %d rounds of %d frames (steady state)\n",
                kWidth, kHeight, rounds, longRun);
    std::printf("  kavelo capture -o /dev/null          %.3f ms CPU/frame (rounds %s)\n", Median(program),
                Spread(program, 1, "ms").c_str());
    std::printf("  v4l2src ! filesink location=/dev/null %.3f ms CPU/frame (rounds %s)\n", Median(gst),
                Spread(gst, 1, "ms").c_str());
    std::printf("  public KvGetImage                    %.3f ms CPU/frame (rounds %s)\n", Median(loop),
                Spread(loop, 1, "ms").c_str());
    std::printf("  kavelo / v4l2src   %.3f (rounds %s); target at most 1.15: %s\n", Median(gstRatios),
                Spread(gstRatios, 1, "").c_str(), Median(gstRatios) <= 1.15 ? "met" : "NOT MET");
    std::printf("  kavelo / KvGetImage %.3f (rounds %s); target at most 1.05: %s\n", Median(ratios),
                Spread(ratios, 1, "").c_str(), Median(ratios) <= 1.05 ? "met" : "NOT MET");
    std::fflush(stdout);
}

#ifdef KAVELO_GST_PLUGIN_DIR
// One whole run to the first frame of each way, by name.
kvbench::ChildRun FirstFrame(const std::string& way)
{
    if (way == "kavelo")
        return kvbench::Run({KAVELO_PROGRAM, "-q", "capture", "-n", "1", "-o", "/dev/null"});
    std::vector<std::string> arguments = {"/usr/bin/gst-launch-1.0", "-q"};
    if (way == "kavelosrc")
        arguments.insert(arguments.end(), {"kavelosrc", "camera=0"});
    else
        arguments.insert(arguments.end(), {"v4l2src", "device=/dev/video0"});
    arguments.insert(arguments.end(), {"num-buffers=1", "!", "fakesink"});
    return kvbench::Run(arguments);
}

void StartUp(int rounds)
{
    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}}, "bench_kavelo");
    // The element's plugin beside the fakes, for gst-launch-1.0.
    const std::string plugins = std::string(KAVELO_GST_TEST_PLUGINS) + "/fake:" + KAVELO_GST_PLUGIN_DIR;
    setenv("GST_PLUGIN_PATH_1_0", plugins.c_str(), 1);
    setenv("GST_PLUGIN_PATH", plugins.c_str(), 1);
    const std::vector<std::string> ways = {"kavelo", "kavelosrc", "v4l2src"};
    // A first run of each, not counted: GStreamer's registry of these plugins is written once.
    for (const std::string& way : ways)
        FirstFrame(way);
    std::vector<std::vector<double>> walls(ways.size());
    std::vector<std::vector<double>> cpus(ways.size());
    std::vector<std::vector<double>> wallRatios(ways.size());
    std::vector<std::vector<double>> cpuRatios(ways.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<kvbench::ChildRun> runs(ways.size());
        // The order turns from round to round, so that none always runs first.
        for (size_t turn = 0; turn < ways.size(); ++turn) {
            const size_t way = (turn + size_t(round)) % ways.size();
            runs[way] = FirstFrame(ways[way]);
            if (!runs[way].ok) {
                std::fprintf(stderr, "bench_kavelo: %s did not deliver its first frame\n", ways[way].c_str());
                std::exit(1);
            }
        }
        const kvbench::ChildRun& theirs = runs.back();
        for (size_t way = 0; way < ways.size(); ++way) {
            walls[way].push_back(runs[way].wallSeconds);
            cpus[way].push_back(runs[way].cpuSeconds);
            wallRatios[way].push_back(runs[way].wallSeconds / theirs.wallSeconds);
            cpuRatios[way].push_back(runs[way].cpuSeconds / std::max(theirs.cpuSeconds, 1e-6));
        }
    }
    const char* names[] = {"kavelo capture -n 1 -o /dev/null  ", "kavelosrc num-buffers=1 ! fakesink",
                           "v4l2src num-buffers=1 ! fakesink  "};
    std::printf("start-up to the first frame, YUY2 %dx%d at 30 fps, %d rounds (whole runs)\n", kWidth, kHeight,
                rounds);
    for (size_t way = 0; way < ways.size(); ++way)
        std::printf("  %s wall %.3f s (rounds %s), CPU %.3f s (rounds %s)\n", names[way], Median(walls[way]),
                    Spread(walls[way], 1, "s").c_str(), Median(cpus[way]), Spread(cpus[way], 1, "s").c_str());
    for (size_t way = 0; way + 1 < ways.size(); ++way) {
        const double wall = Median(wallRatios[way]);
        const double cpu = Median(cpuRatios[way]);
        std::printf("  %s / v4l2src: wall %.2f (rounds %s), CPU %.2f (rounds %s); target at most 1.5: %s\n",
                    ways[way].c_str(), wall, Spread(wallRatios[way], 1, "").c_str(), cpu,
                    Spread(cpuRatios[way], 1, "").c_str(), wall <= 1.5 && cpu <= 1.5 ? "met" : "NOT MET");
    }
    std::fflush(stdout);
}
#endif

void List(int rounds)
{
    kvtest::Testbed bed;
    kvtest::SimulatedMachine machine(bed, true);
    for (const std::string& variable : machine.environment()) {
        const size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    std::vector<double> walls;
    for (int round = 0; round < rounds; ++round) {
        const kvbench::ChildRun run = kvbench::Run({KAVELO_PROGRAM, "list"});
        if (!run.ok) {
            std::fprintf(stderr, "bench_kavelo: kavelo list failed\n");
            std::exit(1);
        }
        walls.push_back(run.wallSeconds);
    }
    std::printf("kavelo list on the simulated machine (2 cameras), %d runs\n", rounds);
    std::printf("  wall time %.3f s median (runs %s); target within 0.2 s: %s\n", Median(walls),
                Spread(walls, 1, "s").c_str(), Median(walls) <= 0.2 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const int longRun = std::max(10, argc > 2 ? std::atoi(argv[2]) : 90);
    // The parts to run, by name ("capture,startup,list" by default).
    const std::string parts = argc > 3 ? argv[3] : "capture,startup,list";
    const auto wanted = [&parts](const char* part) { return parts.find(part) != std::string::npos; };
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    if (wanted("capture"))
        CaptureLoop(rounds, longRun);
#ifdef KAVELO_GST_PLUGIN_DIR
    if (wanted("startup"))
        StartUp(std::max(rounds, 5));
#endif
    if (wanted("list"))
        List(std::max(rounds, 5));
    return 0;
}
