// kavelo capture's encoders against a camera's rate, side by side in one run on a simulated
// camera (YUY2 and MJPG at 1920 x 1080, 30 frames per second, paced as a camera is; the fake
// camera's colour bars, and its test pattern for the rows that leave the cost of drawing out).
// Each row runs `kavelo capture --duration S` once and prints the frames kept of the frames
// delivered (received, plus those the camera's sequence numbers show lost), the frames dropped by
// kavelo (the encoders' queue full), the CPU milliseconds per delivered frame of the whole program
// in steady state (its CPU clock read at 35 % and at 85 % of the row's time, over the frames the
// camera paces out between, so that start-up and end are not spread over the frames; with them
// from getrusage of the child), the part of it beyond the row's own raw row (the same frames to
// /dev/null: what the encoder or muxer adds, the simulated camera itself running in the program
// and drawing every frame), and whether the row's target holds (see EncoderTargets.h):
//   - raw to /dev/null and to a file: the baselines, no target;
//   - MJPG .mkv: what it adds beyond its raw row at most 1.2x what gst-launch-1.0's .mkv adds
//     beyond gst-launch-1.0's own raw row;
//   - .png with 4 workers: every frame kept; its CPU reported beside gst-launch-1.0's, no target;
//   - .jpg with one worker: every frame kept, and beyond its raw row as MJPG .mkv;
//   - H.264 .mkv: reported beside gst-launch-1.0's, no target.
// Rows named "gst ..." run the same pipelines with gst-launch-1.0 on the same fake camera (as many
// frames as kavelo's rows get in the time), with gst-launch-1.0's own raw rows.
// Not a test (run as root: the simulated /dev gets a real null device):
//   tests/umockdev-run <build>/bench/bench_kavelo_encoders [seconds] [text: only the rows named with it] [rounds]
// --help says what the arguments do and how long a run of them takes. Ends 0 when every target of
// the rows run is met, 2 when one is not or a row failed to run, 1 when it cannot start.
// KAVELO_BENCH_WRAP puts a profiler's words before each row's program (a full path first), e.g.
// "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.%p": its CPU figures are then
// the profiler's, its profiles what counts.
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCamera.h"
#include "EncoderTargets.h"
#include "gstplugin/FakeGstEnv.h"

extern char** environ;

namespace {

using kvbench::EncoderTarget;

constexpr EncoderTarget kNoTarget{};
constexpr EncoderTarget kEveryFrame{true, false};
constexpr EncoderTarget kBeyondRaw{false, true};
constexpr EncoderTarget kEveryFrameBeyondRaw{true, true};

struct Row {
    const char* name;
    std::vector<std::string> arguments;  // after `capture --duration S`
    EncoderTarget target;
    const char* raw = "";  // the same program's row of the same frames to /dev/null, for the CPU beyond it
    bool bars = true;      // the colour bars, drawn into every frame; else the fake camera's cheap test pattern
    bool launch = false;   // `arguments` is a gst-launch-1.0 pipeline (the frames it runs: the row's time at 30 fps)
    const char* same = "";  // the gst-launch-1.0 row of the same pipeline, which this row is compared with
};

constexpr double kBriefSeconds = kvbench::kBriefRunSeconds;

// gst-launch-1.0 words: the fake camera at 1920 x 1080 in `caps` for `frames` frames, then `tail`.
std::vector<std::string> Launch(const std::string& caps, const std::vector<std::string>& tail)
{
    std::vector<std::string> words = {"v4l2src", "device=/dev/video0", "num-buffers=@FRAMES@", "!",
                                      caps + ",width=1920,height=1080,framerate=30/1"};
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
}

// The rows, in the order they run; a row comes after the rows it is compared with.
const std::vector<Row> kRows = {
    {"YUY2 raw to /dev/null", {"--format", "YUY2:1920x1080", "-o", "/dev/null"}, kNoTarget},
    {"MJPG raw to /dev/null", {"--format", "MJPG:1920x1080", "-o", "/dev/null"}, kNoTarget},
    // The same frames into a file of their own, raw: what writing them to a disk costs without a
    // muxer.
    {"MJPG raw to a file", {"--format", "MJPG:1920x1080", "-o", "v.mjpg"}, kNoTarget, "MJPG raw to /dev/null"},
    // The same pipelines run by gst-launch-1.0 on the same fake camera, side by side: what GStreamer's
    // own elements cost for the same files. Its raw rows take what the camera costs (the bars it
    // draws, the frames it hands on) from what the encoders and muxers add, as kavelo's do.
    {"gst YUY2 raw to /dev/null", Launch("video/x-raw,format=YUY2", {"!", "filesink", "location=/dev/null"}),
     kNoTarget, "", true, true},
    {"gst MJPG raw to /dev/null", Launch("image/jpeg", {"!", "filesink", "location=/dev/null"}), kNoTarget, "", true,
     true},
    {"gst MJPG raw to a file", Launch("image/jpeg", {"!", "filesink", "location=g.mjpg"}), kNoTarget,
     "gst MJPG raw to /dev/null", true, true},
    {"gst MJPG .mkv", Launch("image/jpeg", {"!", "matroskamux", "!", "filesink", "location=g.mkv"}), kNoTarget,
     "gst MJPG raw to /dev/null", true, true},
    {"gst MJPG H.264 .mkv",
     Launch("image/jpeg", {"!", "jpegdec", "!", "videoconvert", "!", "video/x-raw,format=I420", "!", "x264enc",
                           "speed-preset=veryfast", "key-int-max=30", "bframes=0", "!",
                           "video/x-h264,stream-format=avc,alignment=au", "!", "matroskamux", "!", "filesink",
                           "location=g.mkv"}),
     kNoTarget, "gst MJPG raw to /dev/null", true, true},
    {"gst YUY2 .png, 4 threads",
     Launch("video/x-raw,format=YUY2", {"!", "videoconvert", "n-threads=4", "!", "video/x-raw,format=RGB", "!",
                                        "pngenc", "compression-level=1", "!", "multifilesink",
                                        "location=g-%06d.png"}),
     kNoTarget, "gst YUY2 raw to /dev/null", true, true},
    {"gst YUY2 .jpg", Launch("video/x-raw,format=YUY2", {"!", "jpegenc", "quality=90", "!", "multifilesink",
                                                         "location=g-%06d.jpg"}),
     kNoTarget, "gst YUY2 raw to /dev/null", true, true},
    {"MJPG .mkv", {"--format", "MJPG:1920x1080", "-o", "v.mkv"}, kBeyondRaw, "MJPG raw to /dev/null", true, false,
     "gst MJPG .mkv"},
    {"MJPG H.264 .mkv", {"--format", "MJPG:1920x1080", "--codec", "h264", "-o", "v.mkv"}, kNoTarget,
     "MJPG raw to /dev/null", true, false, "gst MJPG H.264 .mkv"},
    {"YUY2 .png, 4 workers", {"--format", "YUY2:1920x1080", "--jobs", "4", "-o", "f-#.png"}, kEveryFrame,
     "YUY2 raw to /dev/null", true, false, "gst YUY2 .png, 4 threads"},
    {"YUY2 .jpg, 1 worker", {"--format", "YUY2:1920x1080", "--jobs", "1", "-o", "f-#.jpg"}, kEveryFrameBeyondRaw,
     "YUY2 raw to /dev/null", true, false, "gst YUY2 .jpg"},
    // The same without the cost of drawing the bars, which the simulated camera spends in the
    // program: a camera's driver hands its frames over instead.
    {"YUY2 pattern to /dev/null", {"--format", "YUY2:1920x1080", "-o", "/dev/null"}, kNoTarget, "", false},
    {"gst YUY2 pattern to /dev/null", Launch("video/x-raw,format=YUY2", {"!", "filesink", "location=/dev/null"}),
     kNoTarget, "", false, true},
    {"gst YUY2 pattern .jpg", Launch("video/x-raw,format=YUY2", {"!", "jpegenc", "quality=90", "!", "multifilesink",
                                                                 "location=g-%06d.jpg"}),
     kNoTarget, "gst YUY2 pattern to /dev/null", false, true},
    {"YUY2 pattern .jpg, 1 worker", {"--format", "YUY2:1920x1080", "--jobs", "1", "-o", "f-#.jpg"},
     kEveryFrameBeyondRaw, "YUY2 pattern to /dev/null", false, false, "gst YUY2 pattern .jpg"},
};

struct Figures {
    bool ran = false;
    long frames = 0;
    long lost = 0;  // by the camera, from its sequence numbers
    long kept = 0;
    long droppedByKavelo = 0;
    double cpuMs = 0;  // per delivered frame
    double cpuSeconds = 0;  // of the whole program
    double steadyMs = 0;    // per frame the camera paced out while the program ran steadily; 0: not read
    double wholeMs = 0;     // per delivered frame, start-up included
    long delivered() const { return frames + lost; }
};

long JsonNumber(const std::string& json, const std::string& key)
{
    std::smatch match;
    return std::regex_search(json, match, std::regex("\"" + key + "\": ([0-9]+)")) ? std::stol(match[1].str()) : 0;
}

// The CPU milliseconds per camera frame of the running process `pid` (every thread of it), read
// from its CPU clock over the middle of a run of `seconds`: from 35 % to 85 % of it, when the
// program has started and not begun to end, the camera pacing 30 frames a second between. 0 when
// the clock cannot be read (the run too short, the program gone early, a profiler in front).
double SteadyCpuMs(pid_t pid, double seconds)
{
    clockid_t clock{};
    if (seconds < kvbench::kSteadyClockSeconds || clock_getcpuclockid(pid, &clock) != 0)
        return 0;
    const auto begin = std::chrono::steady_clock::now();
    auto read = [&](double at, timespec& cpu, std::chrono::steady_clock::time_point& when) {
        std::this_thread::sleep_until(begin + std::chrono::duration<double>(at));
        when = std::chrono::steady_clock::now();
        return clock_gettime(clock, &cpu) == 0;
    };
    timespec first{}, last{};
    std::chrono::steady_clock::time_point from, to;
    if (!read(0.35 * seconds, first, from) || !read(0.85 * seconds, last, to))
        return 0;
    const double cpu = static_cast<double>(last.tv_sec - first.tv_sec) + (last.tv_nsec - first.tv_nsec) * 1e-9;
    const double frames = std::chrono::duration<double>(to - from).count() * 30;
    return frames > 0 ? cpu * 1e3 / frames : 0;
}

// kavelo capture in `folder`, its answer (JSON) into a file there; CPU time from wait4.
Figures Run(const std::string& folder, double seconds, const std::vector<std::string>& extra, bool launch)
{
    std::vector<std::string> texts = {KAVELO_PROGRAM, "-q", "capture", "--json", "--duration", std::to_string(seconds)};
    const long launchFrames = std::lround(seconds * 30);
    if (launch) {
        texts = {"/usr/bin/gst-launch-1.0", "-q"};
        for (const std::string& word : extra)
            texts.push_back(word == "num-buffers=@FRAMES@" ? "num-buffers=" + std::to_string(launchFrames) : word);
    } else {
        texts.insert(texts.end(), extra.begin(), extra.end());
    }
    // A profiler in front of each row's program, e.g. "valgrind --tool=callgrind": its words first.
    if (const char* wrap = std::getenv("KAVELO_BENCH_WRAP"); wrap && *wrap) {
        std::istringstream words(wrap);
        std::vector<std::string> front{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        texts.insert(texts.begin(), front.begin(), front.end());
    }
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string answer = folder + "/answer.json";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open("/dev/null", O_WRONLY);
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    Figures figures;
    figures.steadyMs = SteadyCpuMs(child, seconds);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return figures;
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (launch) {
        figures.frames = figures.kept = launchFrames;
        figures.cpuMs = cpu * 1e3 / static_cast<double>(launchFrames);
        figures.cpuSeconds = cpu;
        figures.ran = true;
        return figures;
    }
    std::ifstream in(answer);
    std::stringstream json;
    json << in.rdbuf();
    figures.frames = JsonNumber(json.str(), "frames");
    figures.lost = JsonNumber(json.str(), "dropped_frames");
    figures.kept = JsonNumber(json.str(), "kept_frames");
    figures.droppedByKavelo = JsonNumber(json.str(), "dropped_by_kavelo");
    figures.cpuMs = figures.delivered() > 0 ? cpu * 1e3 / figures.delivered() : 0;
    figures.cpuSeconds = cpu;
    figures.ran = figures.delivered() > 0;
    return figures;
}

const Row* FindRow(const std::string& name)
{
    for (const Row& row : kRows)
        if (name == row.name)
            return &row;
    return nullptr;
}

// The rows whose name holds `only` (all for an empty one) and the rows they are compared with.
std::set<std::string> Selected(const std::string& only)
{
    std::set<std::string> names;
    for (const Row& row : kRows)
        if (std::string(row.name).find(only) != std::string::npos)
            names.insert(row.name);
    for (size_t before = 0; before != names.size();) {
        before = names.size();
        for (const Row& row : kRows)
            if (names.count(row.name))
                for (const char* other : {row.raw, row.same})
                    if (*other)
                        names.insert(other);
    }
    return names;
}

// The median CPU per frame of the row named `name`, when it ran.
std::optional<double> CpuOf(const std::map<std::string, Figures>& done, const std::string& name)
{
    const auto row = done.find(name);
    if (row == done.end() || row->second.cpuMs <= 0)
        return std::nullopt;
    return row->second.cpuMs;
}

kvbench::EncoderVerdict Verdict(const Row& row, const Figures& figures, const std::map<std::string, Figures>& done)
{
    kvbench::EncoderFigures compared;
    compared.kept = figures.kept;
    compared.delivered = figures.delivered();
    compared.cpuMs = figures.cpuMs;
    compared.rawCpuMs = CpuOf(done, row.raw);
    if (const Row* launched = FindRow(row.same)) {
        compared.launchCpuMs = CpuOf(done, launched->name);
        compared.launchRawCpuMs = CpuOf(done, launched->raw);
    }
    kvbench::EncoderVerdict verdict = kvbench::JudgeEncoderRow(row.target, compared);
    if (!verdict.text.empty())
        return verdict;
    verdict.text = "baseline";
    if (compared.rawCpuMs) {
        char text[160];
        std::snprintf(text, sizeof text, "baseline (%.2fx the CPU of \"%s\")", figures.cpuMs / *compared.rawCpuMs,
                      row.raw);
        verdict.text = text;
    }
    return verdict;
}

struct Arguments {
    double seconds = 10;
    std::string only;  // the rows whose name holds this text (and the rows they are compared with)
    int rounds = 3;
    bool help = false;
};

Arguments Parse(int argc, char** argv)
{
    Arguments arguments;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            arguments.help = true;
        else
            words.push_back(argv[i]);
    }
    if (words.size() > 0)
        arguments.seconds = std::max(1.0, std::atof(words[0].c_str()));
    if (words.size() > 1)
        arguments.only = words[1];
    if (words.size() > 2)
        arguments.rounds = std::max(1, std::atoi(words[2].c_str()));
    return arguments;
}

// "18 rows of 10 s, 3 rounds: about 10 min".
std::string RunLength(const Arguments& arguments, size_t rows)
{
    const bool brief = arguments.seconds < kvbench::kSteadyClockSeconds;
    char text[200];
    std::snprintf(text, sizeof text, "%zu rows of %g s%s, %d round%s: %s", rows, arguments.seconds,
                  brief ? " and again of 1 s each (rows under 3 s)" : "", arguments.rounds,
                  arguments.rounds == 1 ? "" : "s",
                  kvbench::AboutDuration(kvbench::EncoderBenchSeconds(arguments.seconds, static_cast<int>(rows),
                                                                      arguments.rounds, brief))
                      .c_str());
    return text;
}

void PrintHelp(const Arguments& arguments)
{
    std::printf(
        "usage: tests/umockdev-run <build>/bench/bench_kavelo_encoders [seconds] [text] [rounds]\n"
        "  kavelo capture's encoders and muxers beside gst-launch-1.0's on a simulated 1920x1080 camera at 30 fps\n"
        "  (run as root). seconds: each row's time (default 10; under 3 each row runs again for 1 s to take out\n"
        "  its start); text: only the rows whose name holds it and the rows they are compared with; rounds: the\n"
        "  rounds, each row's figures its median round (default 3).\n"
        "targets:\n"
        "  MJPG .mkv   what it adds beyond its raw row to /dev/null at most %.1fx what gst-launch-1.0's .mkv adds\n"
        "              beyond gst-launch-1.0's own\n"
        "  .png        every frame kept with 4 workers; CPU beside gst-launch-1.0's, no target\n"
        "  .jpg        every frame kept with 1 worker, and beyond its raw row as MJPG .mkv\n"
        "ends 0 when every target of the rows run is met, 2 when one is not or a row fails, 1 when it cannot start.\n"
        "these arguments: %s\n",
        kvbench::kBeyondRawOfLaunch, RunLength(arguments, Selected(arguments.only).size()).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const Arguments arguments = Parse(argc, argv);
    if (arguments.help) {
        PrintHelp(arguments);
        return 0;
    }
    const double seconds = arguments.seconds;
    const std::set<std::string> selected = Selected(arguments.only);
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}, {V4L2_PIX_FMT_MJPEG, "Motion-JPEG"}},
                                       "bench_kavelo_encoders");
    char name[] = "/tmp/kavelo-bench-XXXXXX";
    if (!mkdtemp(name)) {
        std::fprintf(stderr, "bench_kavelo_encoders: cannot make a working folder\n");
        return 1;
    }
    std::printf("kavelo capture, 1920x1080 at 30 fps (the simulated camera's colour bars), each row's median round; "
                "%s\n",
                RunLength(arguments, selected.size()).c_str());
    std::printf("%-29s %16s %10s %13s %13s %11s %11s  %s\n", "row", "kept/delivered", "by kavelo", "CPU ms/frame",
                "of rounds", "with start", "beyond raw", "target");
    std::fflush(stdout);
    std::map<std::string, Figures> done;
    int missed = 0;
    // Every row once a round, the rounds one after the other, so that a change of the machine's
    // load falls on every row alike; each row's figures are those of its median round.
    std::map<std::string, std::vector<Figures>> rounds;
    for (int round = 0; round < arguments.rounds; ++round) {
        for (const Row& row : kRows) {
            if (!selected.count(row.name))
                continue;
            setenv("KVFAKE_DEFAULTS", row.bars ? "v4l2src, picture=(boolean)true" : "v4l2src", 1);
            Figures figures = Run(name, seconds, row.arguments, row.launch);
            figures.wholeMs = figures.cpuMs;
            if (figures.ran && figures.steadyMs > 0) {
                figures.cpuMs = figures.steadyMs;
            } else if (figures.ran) {
                // No clock to read: the same row for a second, what the program costs to start
                // and end, taken out.
                const Figures brief = Run(name, kBriefSeconds, row.arguments, row.launch);
                if (brief.ran && figures.delivered() > brief.delivered())
                    figures.cpuMs = (figures.cpuSeconds - brief.cpuSeconds) * 1e3 /
                                    static_cast<double>(figures.delivered() - brief.delivered());
            }
            for (const auto& entry : std::filesystem::directory_iterator(name))
                std::filesystem::remove(entry.path());
            rounds[row.name].push_back(figures);
        }
    }
    for (const Row& row : kRows) {
        const auto ran = rounds.find(row.name);
        if (ran == rounds.end())
            continue;
        std::vector<Figures> all = ran->second;
        std::sort(all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.cpuMs < b.cpuMs; });
        const Figures figures = all[all.size() / 2];
        if (!figures.ran || std::any_of(all.begin(), all.end(), [](const Figures& f) { return !f.ran; })) {
            std::printf("%-29s %16s %10s %13s %13s %11s %11s  %s\n", row.name, "-", "-", "-", "-", "-", "-",
                        "FAILED to run");
            ++missed;
            continue;
        }
        done[row.name] = figures;
        const kvbench::EncoderVerdict verdict = Verdict(row, figures, done);
        missed += verdict.met ? 0 : 1;
        const std::string kept = std::to_string(figures.kept) + "/" + std::to_string(figures.delivered());
        const std::optional<double> raw = CpuOf(done, row.raw);
        char beyond[32] = "-";
        if (raw)
            std::snprintf(beyond, sizeof beyond, "%.2f", figures.cpuMs - *raw);
        char spread[48];
        std::snprintf(spread, sizeof spread, "%.2f-%.2f", all.front().cpuMs, all.back().cpuMs);
        std::printf("%-29s %16s %10ld %13.2f %13s %11.2f %11s  %s\n", row.name, kept.c_str(), figures.droppedByKavelo,
                    figures.cpuMs, spread, figures.wholeMs, beyond, verdict.text.c_str());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(name);
    std::printf("%s\n", missed == 0 ? "every target met" : "NOT every target met");
    return missed == 0 ? 0 : 2;
}
