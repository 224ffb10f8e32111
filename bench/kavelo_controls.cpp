// kavelo's control writes on the simulated machine of ./dev tool (the maker's camera at index 1):
// the wall time of `kavelo set` with 1 and with 20 assignments, and of `kavelo controls load` of a
// file holding every writable control (saved by `kavelo controls save` first). A write reads back
// the control written and those whose mode it sets, so 20 assignments cost about 20 times the
// writing part of one, on top of the program's start and the one read of every control.
// Not a test:
//   tests/umockdev-run <build>/bench/bench_kavelo_controls [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "demo/SimulatedMachine.h"
#include "harness/Testbed.h"

namespace {

// Wall seconds of `arguments` with standard output and error on /dev/null; negative when it fails.
double Run(const std::vector<std::string>& arguments)
{
    const kvbench::ChildRun run = kvbench::Run(arguments);
    return run.ok ? run.wallSeconds : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median of `rounds` runs; ends the program when one fails.
double Time(const char* what, const std::vector<std::string>& arguments, int rounds)
{
    std::vector<double> walls;
    for (int round = 0; round < rounds; ++round) {
        const double wall = Run(arguments);
        if (wall < 0) {
            std::fprintf(stderr, "bench_kavelo_controls: %s failed\n", what);
            std::exit(1);
        }
        walls.push_back(wall);
    }
    return Median(walls);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    kvtest::Testbed bed;
    kvtest::SimulatedMachine machine(bed, true);
    for (const std::string& variable : machine.environment()) {
        const size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    char folder[] = "/tmp/kavelo-bench-controls-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("bench_kavelo_controls: mkdtemp");
        return 1;
    }
    const std::string file = std::string(folder) + "/controls.json";

    const std::vector<std::string> one = {"Brightness=1"};
    std::vector<std::string> twenty;
    const char* const cycle[] = {"Brightness=1", "Contrast=1", "uvc.Brightness=1", "uvc.Contrast=30", "Throughput=300"};
    while (twenty.size() < 20)
        for (const char* assignment : cycle)
            twenty.push_back(assignment);
    const auto set = [](const std::vector<std::string>& assignments) {
        std::vector<std::string> arguments = {KAVELO_PROGRAM, "set", "-c", "1"};
        arguments.insert(arguments.end(), assignments.begin(), assignments.end());
        return arguments;
    };

    const double get = Time("kavelo get", {KAVELO_PROGRAM, "get", "-c", "1", "Brightness"}, rounds);
    const double setOne = Time("kavelo set of 1", set(one), rounds);
    const double setTwenty = Time("kavelo set of 20", set(twenty), rounds);
    const bool saved = Run({KAVELO_PROGRAM, "controls", "save", "-c", "1", file}) >= 0;
    const double load = saved ? Time("kavelo controls load", {KAVELO_PROGRAM, "controls", "load", "-c", "1", file}, rounds) : -1;
    std::remove(file.c_str());
    rmdir(folder);
    if (!saved) {
        std::fprintf(stderr, "bench_kavelo_controls: kavelo controls save failed\n");
        return 1;
    }
    std::printf("kavelo's control writes on the simulated machine (the maker's camera), median of %d runs\n", rounds);
    std::printf("  get of 1 control (open and read every control)  %.3f s\n", get);
    std::printf("  set of 1 assignment                             %.3f s (%.3f s beyond get)\n", setOne, setOne - get);
    std::printf("  set of 20 assignments                           %.3f s (%.3f s beyond get, %.1f ms each)\n", setTwenty,
                setTwenty - get, (setTwenty - get) * 1e3 / 20);
    std::printf("  controls load of every writable control         %.3f s\n", load);
    return 0;
}
