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
#include <cstdio>
#include <cstring>

#include "ProgramOnMachine.h"
#include "SimulatedMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/Testbed.h"
#include "harness/BuildTree.h"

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
    kvtest::AskForThePicture();

    kvtest::Testbed bed;
    if (!bed.mocked()) {
        std::fprintf(stderr, "%s needs the umockdev preload: start it through tests/umockdev-run\n", argv[0]);
        return 2;
    }
    kvtest::SimulatedMachine machine(bed, withMaker);

    std::fflush(nullptr);
    return kvtest::RunProgramOnMachine(program, machine.environment());
}
