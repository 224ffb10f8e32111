// Runs a program on a machine with one simulated UVC camera, for a first run where no camera is
// plugged in: the camera is the test harness's (a USB camera whose capture node answers as
// uvcvideo does) and its frames come from the fake GStreamer camera source of the tests, drawing
// colour bars with the frame number (gstplugin/DemoPicture.h) instead of the tests' byte pattern.
//
//   tests/umockdev-run <build>/tests/kavelo_simulated_camera [--maker] <program> [arguments...]
//
// With --maker the machine also holds the maker's simulated USB camera "DRO Simulated", a DRO
// whose MCU (behind the bridge's I2C tunnel) answers every image property, the throughput, the
// frame rate, the on-sensor profile, timestamp and frame counter, so that every control screen of
// the control tool works on it (a plain UVC camera has none of the maker's controls). As on a
// real board, the profile flag set reads back, and the MCU is in standby while the camera does not
// stream: the timestamp and frame-counter resets are refused then, and work while it streams.
//
// The program inherits the standard streams, so an interactive program (the control tool) works
// on the terminal it was started from; Ctrl-C goes to the program alone. Its exit status is
// returned (128 + the signal's number when a signal ended it).
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SimulatedMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/Testbed.h"

namespace {

// The fake camera sources of the program draw the demonstration picture and tell the node when
// they stream, which the maker camera's MCU follows.
void AskForThePicture()
{
    std::string defaults = "v4l2src, picture=(boolean)true, stream-on=(boolean)true";
    if (const char* earlier = std::getenv("KVFAKE_DEFAULTS"); earlier != nullptr && *earlier != '\0')
        defaults = std::string(earlier) + ";" + defaults;
    setenv("KVFAKE_DEFAULTS", defaults.c_str(), 1);
}

// Runs the program with this process's streams and environment (the umockdev preload and the
// test bed's location with it), plus `extra` ("NAME=value" texts), while the test bed's worker
// thread serves its devices.
int RunProgram(char** argv, const std::vector<std::string>& extra)
{
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.push_back(*entry);
    for (const std::string& entry : extra)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldInt {}, oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    const pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        execvpe(argv[0], argv, environment.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    pid_t waited = child;
    if (child > 0) {
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (child < 0 || waited < 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool withMaker = argc > 1 && std::strcmp(argv[1], "--maker") == 0;
    char** program = argv + (withMaker ? 2 : 1);
    if (*program == nullptr) {
        std::fprintf(stderr, "usage: %s [--maker] <program> [arguments...]\n", argv[0]);
        return 2;
    }
    // GStreamer of this process and of the program finds only the fake capture elements. Set
    // before the test bed starts its worker thread.
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    AskForThePicture();

    kvtest::Testbed bed;
    if (!bed.mocked()) {
        std::fprintf(stderr, "%s needs the umockdev preload: start it through tests/umockdev-run\n", argv[0]);
        return 2;
    }
    kvtest::SimulatedMachine machine(bed, withMaker);

    std::fflush(nullptr);
    return RunProgram(program, machine.environment());
}
