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

private:
    std::string prefix_;
};

}  // namespace kavelotest
