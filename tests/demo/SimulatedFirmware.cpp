// Runs a program on the simulated firmware machine (SimulatedFirmwareMachine.h): the cameras of
// the ./dev tool machine, a DRU with an NXP MCU, a DRA with its boot-data EEPROM, an FX3 in its
// boot loader, an FX20 in program mode and a MIPI board's MCU on /dev/i2c-4, for ./dev kavelo on
// a machine without a camera.
//
//   tests/umockdev-run <build>/tests/kavelo_simulated_firmware <program> [arguments...]
//
// The machine lives as long as the program runs: every run starts from the same devices. The
// program inherits the standard streams; its exit status is returned (128 + the signal's number
// when a signal ended it).
#include <cstdio>

#include "ProgramOnMachine.h"
#include "SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/Testbed.h"
#include "harness/BuildTree.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    kvtest::UseFakeGstPluginsAt(KAVELO_GST_TEST_PLUGINS);
    kvtest::AskForThePicture();

    kvtest::Testbed bed;
    if (!bed.mocked()) {
        std::fprintf(stderr, "%s needs the umockdev preload: start it through tests/umockdev-run\n", argv[0]);
        return 2;
    }
    kvtest::SimulatedFirmwareMachine machine(bed);

    std::fflush(nullptr);
    return kvtest::RunProgramOnMachine(argv + 1, machine.environment());
}
