#include "FirmwareMachineTestbed.h"

#include <stdlib.h>

#include <filesystem>

#include "KaveloTestbed.h"

namespace kavelotest {

void FirmwareMachineTestbed::SetUp()
{
    kvtest::TestbedTest::SetUp();
    if (IsSkipped())
        return;
    ASSERT_TRUE(FakeGstReady()) << "KAVELO_BUILD_DIR must name the build folder";
    std::string name = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
    machine = std::make_unique<kvtest::SimulatedFirmwareMachine>(bed);
    // The library in this process (the tests' own reads of the cameras) finds what kavelo finds.
    for (const std::string& variable : machine->environment())
        ::putenv(const_cast<char*>(variable.c_str()));
}

void FirmwareMachineTestbed::TearDown()
{
    machine.reset();
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
    kvtest::TestbedTest::TearDown();
}

RunOptions FirmwareMachineTestbed::onMachine(RunOptions options) const
{
    options.workingFolder = folder;
    std::vector<std::string> environment = machine->environment();
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment = std::move(environment);
    return options;
}

RunResult FirmwareMachineTestbed::runOnMachine(const std::vector<std::string>& arguments, RunOptions options) const
{
    return RunProgram(KAVELO_PROGRAM, arguments, onMachine(std::move(options)));
}

}  // namespace kavelotest
