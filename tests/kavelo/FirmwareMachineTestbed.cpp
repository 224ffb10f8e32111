/*
 * Gives the firmware tests a fixture that runs kavelo on a simulated firmware machine, plus
 * helpers that find the kavelo processes this test process started. SetUp makes a temporary folder
 * for each test and the machine, and puts the machine's environment into this process. onMachine
 * merges that environment into a run's options, and runOnMachine hands them to RunProgram. The
 * process helpers scan /proc for direct children of this process whose executable is named kavelo.
 */
#include "FirmwareMachineTestbed.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "harness/BuildTree.h"

namespace kavelotest {

void KillKaveloRuns()
{
    SignalKaveloRuns(SIGKILL);
}

namespace {

// The process IDs of the kavelo programs this test process started.
std::vector<pid_t> KaveloRuns()
{
    std::vector<pid_t> runs;
    std::error_code error;
    // If /proc cannot be opened, the error code is set and the loop yields nothing, so the list is
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line;
        // If the process has already ended, the read fails and the line stays empty, so the ')'
        // check below skips it.
        std::getline(std::ifstream(entry.path() / "stat"), line);
        // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
        // ends it. "1234 (kavelo) S 1000 ..." gives state S and parent 1000.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        std::error_code ignored;
        // Only direct children match. If the exe link cannot be read, the path is empty and its
        // filename is not "kavelo".
        if (parent == ::getpid() && std::filesystem::read_symlink(entry.path() / "exe", ignored).filename() == "kavelo")
            runs.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
    return runs;
}

}  // namespace

void SignalKaveloRuns(int signal)
{
    for (const pid_t pid : KaveloRuns())
        ::kill(pid, signal);
}

void HoldKaveloRunsAtTheirNextLine()
{
    for (const pid_t pid : KaveloRuns())
        FillStandardErrorOf(pid);
}

void FirmwareMachineTestbed::SetUp()
{
    kvtest::TestbedTest::SetUp();
    // On a skip, folder stays empty, so TearDown removes nothing.
    if (IsSkipped())
        return;
    ASSERT_TRUE(FakeGstReady()) << "KAVELO_BUILD_DIR must name the build folder";
    std::string name = "/tmp/" + prefix_ + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place inside name's buffer, which is why folder is copied
    // from name afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
    machine = std::make_unique<kvtest::SimulatedFirmwareMachine>(bed);
    // The library in this process (the tests' own reads of the cameras) finds what kavelo finds.
    for (const std::string& variable : machine->environment())
        ::putenv(const_cast<char*>(variable.c_str()));
}

void FirmwareMachineTestbed::TearDown()
{
    // The machine was built on `bed`, so it is destroyed before the base TearDown.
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
    // With this divisor already named, RunProgram adds no divisor of its own.
    if (realTimePauses)
        environment.push_back("KVTEST_LIBRARY_SLEEP_DIVISOR=1");
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment = std::move(environment);
    return options;
}

RunResult FirmwareMachineTestbed::runOnMachine(const std::vector<std::string>& arguments, RunOptions options) const
{
    return RunProgram(KAVELO_PROGRAM, arguments, onMachine(std::move(options)));
}

}  // namespace kavelotest
