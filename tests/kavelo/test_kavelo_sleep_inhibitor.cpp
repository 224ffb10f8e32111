// Sleep and shutdown wait for a firmware write: kavelo holds a logind inhibitor lock while it
// writes, asked for on the system bus that DBUS_SYSTEM_BUS_ADDRESS names. Here that bus is a
// private dbus-daemon of the test, and logind on it the stand-in of python3-dbusmock's logind
// template, which lists the locks held (ListInhibitors) and drops one when its descriptor closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/BuildTree.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;

constexpr const char* kNotHeld = "kavelo: warning: sleep and shutdown are not held off during the write: ";

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A process the test started, ended (SIGTERM, then SIGKILL) and reaped when it goes.
class Started {
public:
    // `arguments[0]` with the test's environment and `extra`, its output into `log`; no process
    // when it cannot start.
    Started(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const std::string& log)
    {
        std::vector<std::string> texts(arguments);
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(extra);
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);  // after `extra`: getenv takes the first of a name
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Still running.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class KaveloSleepInhibitor : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloSleepInhibitor() : FirmwareMachineTestbed("kavelo-sleep-inhibitor") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kavelotest::RunOptions quick;
        quick.timeout = std::chrono::seconds(20);
        if (kavelotest::RunProgram("/usr/bin/python3", {"-c", "import dbusmock"}, quick).status != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup.sh installs it): no stand-in logind";
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/dbus-daemon")) << "dbus-daemon is missing (scripts/setup.sh)";
        const std::string socket = folder + "/system-bus";
        address = "unix:path=" + socket;
        bus = std::make_unique<Started>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
            std::vector<std::string>{}, folder + "/dbus-daemon.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket) && bus->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(socket)) << "the private bus did not start";
    }

    void TearDown() override
    {
        logind.reset();
        bus.reset();
        FirmwareMachineTestbed::TearDown();
    }

    // The stand-in logind on the private bus, once it answers.
    void startLogind()
    {
        logind = std::make_unique<Started>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"},
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address}, folder + "/logind.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!inhibitors() && logind->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(inhibitors()) << "the stand-in logind does not answer";
    }

    // logind's ListInhibitors as dbus-send prints it; none when it does not answer.
    std::optional<std::string> inhibitors() const
    {
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(5);
        const auto result = kavelotest::RunProgram(
            "/usr/bin/dbus-send",
            {"--bus=" + address, "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.login1",
             "/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListInhibitors"},
            options);
        if (result.status != 0)
            return std::nullopt;
        return result.out;
    }

    // Whether logind holds no lock, waiting a little for it to see a closed descriptor.
    bool noLockHeld() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            const std::optional<std::string> held = inhibitors();
            if (held && Count(*held, "struct {") == 0)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    kavelotest::RunResult upgrade(const char* sample, const std::vector<std::string>& more,
                                  kavelotest::RunOptions options = {})
    {
        std::vector<std::string> arguments = {"firmware", "upgrade",
                                              std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(sample).file};
        arguments.insert(arguments.end(), more.begin(), more.end());
        if (options.environment.empty())
            options.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
        const auto result = runOnMachine(arguments, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    std::string address;
    std::unique_ptr<Started> bus;
    std::unique_ptr<Started> logind;
};

// The lock while the device is written, naming what is written to which camera by which road, and
// none once the write has ended, written or failed.
TEST_F(KaveloSleepInhibitor, SleepAndShutdownWaitForTheWriteAndNotLonger)
{
    startLogind();
    ASSERT_FALSE(HasFatalFailure());
    struct Row {
        const char* sample;
        std::vector<std::string> arguments;
        Device camera;
        std::size_t asked;  // logind is asked once this many bytes of write data reached the camera
        bool vanishes;      // the camera goes half way (at 2,048 bytes): the write fails
        int status;
        const char* why;
    };
    const char* mcuWhy = "writing MCU firmware to camera 1 DRO Simulated (/dev/video1) by the sensor MCU over USB, "
                         "through its boot loader";
    const std::vector<Row> rows = {
        {"mcu-ti", {"-c", "1", "--yes"}, Device::TiCamera, 1024, false, 0, mcuWhy},
        {"qapo-bootdata", {"-c", "3", "--yes"}, Device::QapoCamera, 512, false, 0,
         "writing boot data to camera 3 DRA Simulated (/dev/video3) by the boot-data EEPROM of the QAPO board "
         "(erased, then written)"},
        {"mcu-ti", {"-c", "1", "--yes", "--allow-reinstall"}, Device::TiCamera, 1024, true, 1, mcuWhy},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.sample) + (row.vanishes ? " failing" : ""));
        if (row.vanishes)
            machine->vanishMidWrite(Device::TiCamera, 2048);
        // Asked by the camera itself, before it answers the write that brings those bytes: kavelo
        // waits for that answer meanwhile, so the question never races the write's end however
        // slowly this process reads kavelo's progress.
        std::mutex asking;
        std::optional<std::string> answer;
        machine->whenWritten(row.camera, row.asked, [this, &asking, &answer] {
            std::optional<std::string> held = inhibitors();
            std::lock_guard<std::mutex> lock(asking);
            answer = std::move(held);
        });
        const auto result = upgrade(row.sample, row.arguments);
        std::optional<std::string> during;
        {
            std::lock_guard<std::mutex> lock(asking);
            during = answer;
        }
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr(kNotHeld)));
        ASSERT_TRUE(during) << "logind did not answer during the write";
        EXPECT_EQ(Count(*during, "struct {"), 1u) << *during;
        EXPECT_THAT(*during, HasSubstr("string \"sleep:shutdown\"\n         string \"kavelo\"\n         string \"" +
                                       std::string(row.why) + "\"\n         string \"block\"\n"));
        EXPECT_TRUE(noLockHeld()) << "the lock outlived the write: " << inhibitors().value_or("");
    }
}

// No bus where the variable points, or a bus without logind: one line, and the write goes on.
TEST_F(KaveloSleepInhibitor, WithoutABusOrLogindTheWriteGoesOnAfterOneLine)
{
    struct Row {
        const char* name;
        std::string bus;  // empty: the private bus, which has no logind
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"no bus", "unix:path=" + folder + "/no-bus-here", "the system bus cannot be reached (No such file or directory)"},
        {"no logind", "", "logind does not lend its lock ("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::RunOptions options;
        if (!row.bus.empty())
            options.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + row.bus);
        const auto result = upgrade("mcu-ti", {"-c", "1", "--yes", "--allow-reinstall"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Count(result.err, kNotHeld), 1u) << result.err;
        EXPECT_THAT(result.err, HasSubstr(std::string(kNotHeld) + row.reason));
        EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    }
}

}  // namespace
