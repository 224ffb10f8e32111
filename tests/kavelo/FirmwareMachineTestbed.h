// The test bed of the firmware tests: the simulated firmware machine (demo/SimulatedFirmwareMachine.h)
// in the test's process, a temporary working folder of the test's own, and kavelo run on them as a
// user runs it (in that folder, with the machine's environment).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KaveloRun.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/TestbedTest.h"

namespace kavelotest {

// Sends SIGKILL to every kavelo program this test process runs now. Called from a device model's
// fault action (on the worker thread, while the program waits for the device's answer), it cuts a
// write at an exact byte: nothing more reaches the device after the request that called it.
void KillKaveloRuns();
// Sends `signal` to every kavelo program this test process runs now.
void SignalKaveloRuns(int signal);
// Holds every kavelo program this test process runs now at its next line on standard error (a
// write's next progress line, between two requests to the device), by filling the pipe its
// standard error goes into; it goes on once RunProgram reads that pipe again. Called from a
// RunOptions::action, which runs while RunProgram does not read, it keeps a write from ending
// while the test tries other commands on the camera. (SIGSTOP would hold the program wherever it
// is, possibly halfway through a request the simulated world's one device thread is serving, and
// every other program's requests would wait behind it.)
void HoldKaveloRunsAtTheirNextLine();

class FirmwareMachineTestbed : public kvtest::TestbedTest {
protected:
    // `prefix` names the working folder: "/tmp/<prefix>-XXXXXX".
    explicit FirmwareMachineTestbed(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override;
    void TearDown() override;

    // The options with the working folder and the machine's environment (the options' own
    // environment after it).
    virtual RunOptions onMachine(RunOptions options = {}) const;
    // kavelo on the machine; what became of the run is the caller's to judge.
    RunResult runOnMachine(const std::vector<std::string>& arguments, RunOptions options = {}) const;

    std::string folder;
    std::unique_ptr<kvtest::SimulatedFirmwareMachine> machine;
    // kavelo's pauses last as long as it asks (they are shortened otherwise, tests/preload/): for
    // tests whose devices come back after a while of real time, such as an FX3 bridge that
    // re-enumerates as its flash programmer once its USB traffic has gone quiet. (A run the test
    // acts on while it goes pauses in real time anyway: KaveloRun.h.)
    bool realTimePauses = false;

private:
    std::string prefix_;
};

}  // namespace kavelotest
