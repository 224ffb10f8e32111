// kavelo benchmark, on a simulated machine (run under the umockdev preload):
//   1. capture's frame loop: `kavelo capture -n N -o /dev/null` (raw frames) against the public
//      fetch loop of bench/frame_path (KvGetImage into one caller buffer) in this process, on the
//      same fake camera: YUY2 1920 x 1080 at 30 frames per second, paced as a camera is. Steady
//      state only: kavelo's CPU per frame is the difference between a long and a short run of the
//      program (start-up, discovery and stream start cancel out), the loop's is taken after a
//      warm-up. Each round runs both; printed are the medians and the spread of the rounds, and
//      the median of the per-round ratios against the target of 1.05.
//   2. `kavelo list` on the simulated machine of ./dev tool (the UVC camera and the maker's):
//      median and spread of the wall time, against the target of 0.2 s.
// Not a test:
//   tests/umockdev-run <build>/bench/bench_kavelo [rounds] [frames of the long run]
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

void CaptureLoop(int rounds, int longRun)
{
    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}}, "bench_kavelo");
    KvSetLogLevel(KV_LOG_LEVEL_WARN);

    std::vector<double> program;
    std::vector<double> loop;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const kvbench::ChildRun shortRun = kvbench::Run({KAVELO_PROGRAM, "-q", "capture", "-n", std::to_string(kShortRun), "-o", "/dev/null"});
        const kvbench::ChildRun longRun1 = kvbench::Run({KAVELO_PROGRAM, "-q", "capture", "-n", std::to_string(kShortRun + longRun), "-o",
                                       "/dev/null"});
        const double public_ = kvbench::PublicLoopCpuPerFrame(longRun, kShortRun, size_t{kWidth} * kHeight * 2);
        if (!shortRun.ok || !longRun1.ok || public_ < 0) {
            std::fprintf(stderr, "bench_kavelo: the capture could not run (kavelo %s, public loop %s)\n",
                         shortRun.ok && longRun1.ok ? "ran" : "failed", public_ < 0 ? "failed" : "ran");
            std::exit(1);
        }
        const double perFrame = (longRun1.cpuSeconds - shortRun.cpuSeconds) * 1e3 / longRun;
        program.push_back(perFrame);
        loop.push_back(public_);
        ratios.push_back(perFrame / public_);
    }
    std::printf("capture's frame loop, YUY2 %dx%d at 30 fps, raw to /dev/null, %d rounds of %d frames (steady state)\n",
                kWidth, kHeight, rounds, longRun);
    std::printf("  kavelo capture   %.3f ms CPU/frame (rounds %s)\n", Median(program),
                Spread(program, 1, "ms").c_str());
    std::printf("  public KvGetImage %.3f ms CPU/frame (rounds %s)\n", Median(loop), Spread(loop, 1, "ms").c_str());
    std::printf("  ratio            %.3f (rounds %s); target at most 1.05: %s\n", Median(ratios),
                Spread(ratios, 1, "").c_str(), Median(ratios) <= 1.05 ? "met" : "NOT MET");
}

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
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    CaptureLoop(rounds, longRun);
    List(std::max(rounds, 5));
    return 0;
}
