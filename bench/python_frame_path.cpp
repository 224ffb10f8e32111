// Python frame-path benchmark: one simulated UVC camera (the test plugin's fake camera, unpaced,
// YUY2 at 1080p and 4K) drained through the C++ KvGetImage and through the Python module's
// KvGetImage in the same run, alternating from round to round. Printed per case: median frames
// per second and median process CPU time per fetched frame (all threads: camera, streaming and
// caller) of each side, the median of the per-round ratios Python / C++, and the Python side's
// page faults per frame (fresh memory for each frame array).
//
// Not a test. Needs the simulated machine and the package installed into the interpreter given:
//   tests/umockdev-run <build>/bench/bench_python_frame_path [seconds per run] [rounds] [python]
// (python defaults to the project's .venv; "pip install ." first). Started otherwise, it says so
// and exits with status 2. When a side cannot run (the
// interpreter missing, the package not installed in it, no figures) it says why and exits with
// status 1; the Python process has then been ended and reaped.
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "discovery/CameraWorld.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/FakeCommand.h"
#include "harness/Testbed.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double fps = 0;
    double cpuMsPerFrame = 0;
    double faultsPerFrame = 0;  // Python side: minor page faults per fetched frame
};

struct Case {
    const char* name;
    uint16_t width;
    uint16_t height;
};

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The camera's unpaced YUY2 format of that size (frame interval 0 gives frame rate 0).
bool FindFormat(const std::shared_ptr<KvCamera>& camera, const Case& c, KvFormat& found)
{
    std::vector<KvFormat> formats;
    if (KvGetFormatList(camera, formats) != 0)
        return false;
    for (const KvFormat& f : formats)
        if (f.width == c.width && f.height == c.height && f.format == KV_IMAGE_FORMAT_YUY2) {
            found = f;
            return true;
        }
    return false;
}

// Drains the camera through the C++ KvGetImage; false (after a message) when the stream cannot
// start. The camera is closed again either way.
bool RunCpp(const Case& c, double seconds, Figures& figures)
{
    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    KvFormat format;
    if (!camera || KvOpen(camera) != 0 || !FindFormat(camera, c, format) || KvSetFormat(camera, format) != 0 ||
        KvStartStreaming(camera) != 0) {
        std::fprintf(stderr, "bench_python_frame_path: the C++ side cannot stream %s\n", c.name);
        if (camera)
            KvClose(camera);
        return false;
    }
    // A caller's buffer reused for every frame, as a C++ application would keep it.
    std::vector<uint8_t> room(size_t{c.width} * c.height * 2);
    auto fetch = [&] {
        int32_t size = 0;
        return KvGetImage(camera, room.data(), &size, 1000) == KV_SUCCESS;
    };
    const auto warmUpEnd = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warmUpEnd)
        fetch();
    long frames = 0;
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds))
        frames += fetch() ? 1 : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    KvStopStreaming(camera);
    KvClose(camera);
    figures = {frames / elapsed, frames ? cpu * 1e3 / frames : 0};
    return true;
}

// Why a run of the Python side gave no figures: how it ended, then what it printed.
std::string PythonFailure(const kvtest::ProcessResult& result, int timeoutSeconds)
{
    std::string how;
    if (result.timedOut)
        how = "it did not finish within " + std::to_string(timeoutSeconds) + " s and was killed";
    else if (result.signal != 0)
        how = "it was ended by signal " + std::to_string(result.signal);
    else if (result.exitCode != 0)
        how = "it exited with status " + std::to_string(result.exitCode);
    else
        how = "it printed no readable FIGURES line";
    std::string printed = result.out + result.err;
    while (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    return printed.empty() ? how : how + ", after printing:\n" + printed;
}

// The Python side runs with the environment of the benchmark, as a user's program would; its script
// imports numpy before it starts the clock (see python_frame_path.py). False, with the reason in
// `failure`, when it cannot run or gives no figures; runProcess has then ended and reaped it.
bool RunPython(kvtest::Testbed& bed, const std::string& python, const Case& c, double seconds, Figures& figures,
               std::string& failure)
{
    const int timeoutSeconds = static_cast<int>(seconds) + 60;
    kvtest::ProcessResult result;
    try {
        result = bed.runProcess({python, "-I", KAVELO_BENCH_SCRIPT, std::to_string(c.width), std::to_string(c.height),
                                 std::to_string(seconds)},
                                {}, std::chrono::seconds(timeoutSeconds));
    } catch (const std::exception& error) {
        failure = error.what();
        return false;
    }
    const size_t tagAt = result.out.rfind("FIGURES");
    std::string tag;
    if (!result.timedOut && result.exitCode == 0 && tagAt != std::string::npos) {
        std::istringstream line(result.out.substr(tagAt));
        if (line >> tag >> figures.fps >> figures.cpuMsPerFrame >> figures.faultsPerFrame)
            return true;
    }
    failure = PythonFailure(result, timeoutSeconds);
    return false;
}

// One round of a case, in the order the round number gives; false after a message when a side
// cannot run.
bool RunRound(kvtest::Testbed& bed, const std::string& python, const Case& c, double seconds, int round, Figures& cpp,
              Figures& py)
{
    std::string failure;
    const bool cppFirst = round % 2 == 0;
    if (cppFirst && !RunCpp(c, seconds, cpp))
        return false;
    if (!RunPython(bed, python, c, seconds, py, failure)) {
        std::fprintf(stderr,
                     "bench_python_frame_path: the Python side cannot run with %s: %s\n"
                     "(it needs the package installed into that interpreter: pip install . ; see docs/python.md)\n",
                     python.c_str(), failure.c_str());
        return false;
    }
    return cppFirst || RunCpp(c, seconds, cpp);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::string python = argc > 3 ? argv[3] : KAVELO_BENCH_PYTHON;
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);

    kvtest::Testbed bed;
    if (!bed.mocked()) {
        std::fprintf(stderr,
                     "bench_python_frame_path: the simulated machine is missing (its camera lives in umockdev's test "
                     "bed): start it through tests/umockdev-run, as\n"
                     "  tests/umockdev-run %s [seconds per run] [rounds] [python]\n",
                     argv[0]);
        return 2;
    }
    kvtest::FakeCommand udevadm("udevadm", "");
    kvtest::CameraWorld world(bed);
    kvtest::UvcCamera camera;
    camera.card = "Bench Camera";
    auto node = world.addUvc(camera);
    kvtest::V4L2NodeModel::Format yuyv;
    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    yuyv.description = "YUYV";
    yuyv.sizes = {{1920, 1080, {{0, 1}}}, {3840, 2160, {{0, 1}}}};
    node->addFormat(yuyv);
    KvSetLogLevel(KV_LOG_LEVEL_WARN);

    const Case cases[] = {{"1080p YUY2 unpaced", 1920, 1080}, {"4K YUY2 unpaced", 3840, 2160}};
    std::printf("Python frame path: %.1f s per run, %d rounds, C++ and Python alternating; medians\n", seconds, rounds);
    std::printf("%-20s %10s %12s %10s %12s %10s %14s\n", "case", "C++ fps", "C++ ms CPU", "Py fps", "Py ms CPU",
                "CPU ratio", "Py faults/frame");
    for (const Case& c : cases) {
        std::vector<double> cppFps, cppCpu, pyFps, pyCpu, pyFaults, ratios;
        for (int round = 0; round < rounds; ++round) {
            Figures cpp, py;
            if (!RunRound(bed, python, c, seconds, round, cpp, py))
                return 1;
            cppFps.push_back(cpp.fps);
            cppCpu.push_back(cpp.cpuMsPerFrame);
            pyFps.push_back(py.fps);
            pyCpu.push_back(py.cpuMsPerFrame);
            pyFaults.push_back(py.faultsPerFrame);
            ratios.push_back(cpp.cpuMsPerFrame > 0 ? py.cpuMsPerFrame / cpp.cpuMsPerFrame : 0);
        }
        std::printf("%-20s %10.1f %12.3f %10.1f %12.3f %10.3f %14.1f\n", c.name, Median(cppFps), Median(cppCpu),
                    Median(pyFps), Median(pyCpu), Median(ratios), Median(pyFaults));
    }
    return 0;
}
