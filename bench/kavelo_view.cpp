// kavelo view's cost beside kavelo capture's, side by side in one run on a simulated camera (MJPG
// and YUY2 at 1920 x 1080, 30 frames per second, paced as a camera is; the fake camera's colour
// bars): for each format, `kavelo capture -o /dev/null` of the camera, then `kavelo view` of it
// with one viewer reading its picture stream as fast as it comes. Each row prints the CPU
// milliseconds per camera frame of the whole program in steady state (its CPU clock read at 35 %
// and at 85 % of the row's time, over the frames the camera paces out between), the pictures the
// viewer got per second, and for view the ratio to capture's row of the same format.
// Not a test (run as root: the simulated /dev gets a real null device):
//   tests/umockdev-run <build>/bench/bench_kavelo_view [seconds, default 10]
#include <linux/videodev2.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchCamera.h"
#include "gstplugin/FakeGstEnv.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double cpuMs = 0;       // per camera frame, in steady state
    double pictures = 0;    // per second the viewer got
};

pid_t Start(std::vector<std::string> texts, int* out)
{
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe(pipeFds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        FILE* sink = std::fopen("/dev/null", "w");
        dup2(out ? pipeFds[1] : fileno(sink), STDOUT_FILENO);
        dup2(fileno(sink), STDERR_FILENO);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return child;
}

// The CPU milliseconds per camera frame of `pid` from 35 % to 85 % of `seconds`.
double SteadyCpuMs(pid_t pid, double seconds, Clock::time_point begin)
{
    clockid_t clock{};
    if (clock_getcpuclockid(pid, &clock) != 0)
        return 0;
    timespec first{}, last{};
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(0.35 * seconds));
    const Clock::time_point from = Clock::now();
    clock_gettime(clock, &first);
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(0.85 * seconds));
    const Clock::time_point to = Clock::now();
    clock_gettime(clock, &last);
    const double cpu = static_cast<double>(last.tv_sec - first.tv_sec) + (last.tv_nsec - first.tv_nsec) * 1e-9;
    return cpu * 1e3 / (std::chrono::duration<double>(to - from).count() * 30);
}

Figures Capture(const std::string& format, double seconds)
{
    const Clock::time_point begin = Clock::now();
    const pid_t child = Start({KAVELO_PROGRAM, "-q", "capture", "-c", "0", "--format", format + ":1920x1080@30",
                               "--duration", std::to_string(seconds), "-n", "0", "-o", "/dev/null"},
                              nullptr);
    Figures figures;
    figures.cpuMs = SteadyCpuMs(child, seconds, begin);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        figures.cpuMs = 0;
    return figures;
}

// Reads the picture stream of camera 0 until `stop`, counting its parts.
void Watch(int port, const std::string& token, const std::atomic<bool>& stop, std::atomic<long>& parts)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    const std::string request = "GET /api/cameras/0/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Kavelo-Token: " + token + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
        return;
    const std::string mark = "--kavelo-frame";
    std::string tail;
    std::vector<char> buffer(1 << 20);
    while (!stop) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        std::string text = tail + std::string(buffer.data(), static_cast<size_t>(got));
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            ++parts;
        tail = text.substr(text.size() > mark.size() ? text.size() - mark.size() + 1 : 0);
    }
    close(fd);
}

Figures View(const std::string& format, double seconds)
{
    int out = -1;
    const pid_t child = Start({KAVELO_PROGRAM, "-q", "view", "-c", "0", "--format", format + ":1920x1080@30",
                               "--port", "0", "--no-browser"},
                              &out);
    std::string url;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n')
        url += c;
    const size_t colon = url.rfind(':');
    const size_t mark = url.find("token=");
    Figures figures;
    if (colon == std::string::npos || mark == std::string::npos) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return figures;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> parts{0};
    std::thread viewer(Watch, std::atoi(url.c_str() + colon + 1), url.substr(mark + 6), std::cref(stop),
                       std::ref(parts));
    const Clock::time_point begin = Clock::now();
    figures.cpuMs = SteadyCpuMs(child, seconds, begin);
    const long before = parts;
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(seconds));
    figures.pictures = static_cast<double>(parts - before) / (0.15 * seconds);
    kill(child, SIGINT);
    stop = true;
    int status = 0;
    waitpid(child, &status, 0);
    viewer.join();
    close(out);
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (seconds < 4) {
        std::fprintf(stderr, "bench_kavelo_view: give 4 seconds or more\n");
        return 1;
    }
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    setenv("KVFAKE_DEFAULTS", "v4l2src, picture=(boolean)true", 1);
    const kvbench::BenchCamera machine({{V4L2_PIX_FMT_YUYV, "YUYV"}, {V4L2_PIX_FMT_MJPEG, "Motion-JPEG"}},
                                       "bench_kavelo_view");
    std::printf("kavelo view beside kavelo capture -o /dev/null, 1920x1080 at 30 fps, %.0f s a row\n", seconds);
    std::printf("%-28s %13s %17s %9s\n", "row", "CPU ms/frame", "viewer pictures/s", "x capture");
    for (const char* format : {"MJPG", "YUY2"}) {
        const Figures capture = Capture(format, seconds);
        const Figures view = View(format, seconds);
        std::printf("%-28s %13.2f %17s %9s\n", (std::string(format) + " capture -o /dev/null").c_str(), capture.cpuMs,
                    "-", "-");
        std::printf("%-28s %13.2f %17.1f %9.2f\n", (std::string(format) + " view, one viewer").c_str(), view.cpuMs,
                    view.pictures, capture.cpuMs > 0 ? view.cpuMs / capture.cpuMs : 0);
        std::fflush(stdout);
    }
    return 0;
}
