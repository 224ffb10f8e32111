// The headless upgrade: the MCU's address from the sub-device's kernel name or the caller, the
// boot loader entered through the sub-device or through the caller's hook command, which sees the
// bus number in its own environment only.
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "firmware/KvQAPUI2CUpgradeCamera.h"
#include "firmware/ParseSubdevBusAndSlave.h"
#include "harness/BoardBuilder.h"
#include "harness/LogCapture.h"
#include "harness/QapuImageBuilder.h"

using namespace mcutest;
using ::testing::ElementsAre;

namespace {

// True once the process is gone (or only waits to be reaped by whoever adopted it).
bool Ended(pid_t pid)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (::kill(pid, 0) != 0)
            return true;
        ::usleep(10000);
    }
    return false;
}

// Polls `done` for up to `ms` milliseconds of real time.
bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        ::usleep(5000);
    }
    return done();
}

// True while the process has ended and waits to be reaped.
bool Zombie(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The hook's shell and the process it started, as it wrote them.
bool ReadPids(const std::string& path, pid_t& shell, pid_t& started)
{
    std::istringstream text(ReadFile(path));
    return static_cast<bool>(text >> shell >> started);
}

// The process group a process belongs to, or 0 when it is gone.
pid_t GroupOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return fields ? group : 0;
}

// What a hook command started (its shell and one process, as the hook wrote their IDs to a file),
// ended by the test whatever the library does: when the guard goes, each of them still in the
// shell's process group is killed, and the shell, this process's child, is reaped if the library
// left it. If the call under test has not returned within `limit` of real time, a watchdog does the
// same at once, so that a library waiting on the hook gets its answer and the test ends with its
// failures instead of hanging until CTest's limit with the processes holding its output open.
class HookProcesses {
public:
    HookProcesses(std::string pidsPath, std::chrono::seconds limit)
        : pidsPath(std::move(pidsPath)), watchdog([this, limit] { Watch(limit); })
    {
    }
    ~HookProcesses()
    {
        Returned();
        EndAll();
        std::remove(pidsPath.c_str());
    }
    HookProcesses(const HookProcesses&) = delete;
    HookProcesses& operator=(const HookProcesses&) = delete;

    // The call under test has returned: the watchdog stands down.
    void Returned()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        wake.notify_all();
        if (watchdog.joinable())
            watchdog.join();
    }
    bool WatchdogFired() const { return fired; }

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, limit, [this] { return returned; }))
            return;
        fired = true;
        EndAll();
    }

    void EndAll()
    {
        pid_t shell = 0, started = 0;
        if (!ReadPids(pidsPath, shell, started) || shell <= 0)
            return;
        for (pid_t pid : {started, shell}) {
            if (pid > 0 && GroupOf(pid) == shell)
                ::kill(pid, SIGKILL);
        }
        int status = 0;
        for (int attempt = 0; attempt < 200 && ::waitpid(shell, &status, WNOHANG) == 0; ++attempt)
            ::usleep(10000);
    }

    std::string pidsPath;
    std::mutex mutex;
    std::condition_variable wake;
    bool returned = false;
    std::atomic<bool> fired{false};
    std::thread watchdog;
};

class Headless : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (IsSkipped())
            return;
        UseTi();
        image.controlAddress = 0;
        imagePath = WriteImage(image.build());
    }

    // A sub-device node whose sysfs entry has the given name line (none when null).
    std::string AddSubdev(int index, const char* name)
    {
        kvtest::DeviceSpec spec;
        spec.sysfsPath = "/sys/devices/platform/kvtest-sensor" + std::to_string(index) + "/video4linux/v4l-subdev" +
                         std::to_string(index);
        spec.subsystem = "video4linux";
        spec.devnode = "/dev/v4l-subdev" + std::to_string(index);
        spec.major = kvtest::V4L2NodeModel::kV4l2Major;
        spec.minor = 128 + index;
        if (name)
            spec.attributes = {{"name", std::string(name) + "\n"}};
        bed.addDevice(spec);
        return spec.devnode;
    }

    kvtest::QapuImageBuilder image;
    std::string imagePath;
};

TEST_F(Headless, RefusesArgumentsThatNameNoBoard)
{
    struct Case {
        const char* name;
        uint8_t bus;
        std::string subdev;
        std::string firmware;
        int slave;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {"missing firmware first", 9, "/dev/nothing", "/nonexistent/fw.bin", -1, KV_UPGRADE_INVALID_FIRMWARE,
         "Failed to open firmware file: /nonexistent/fw.bin"},
        {"slave ID too large", 4, "", imagePath, 256, KV_UPGRADE_OTHER_ERROR,
         "subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade."},
        {"negative slave ID", 4, "", imagePath, -1, KV_UPGRADE_OTHER_ERROR,
         "subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade."},
        {"bus mismatch", 5, kSubdev, imagePath, 0x48, KV_UPGRADE_OTHER_ERROR,
         "i2c bus mismatch. input bus: 5, parsed from subdev /dev/v4l-subdev0: 4"},
        {"missing sub-device", 4, "/dev/v4l-subdev9", imagePath, 0x48, KV_UPGRADE_OTHER_ERROR,
         "Invalid subdev path: /dev/v4l-subdev9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::LogCapture log;
        EXPECT_EQ(KvUpgradeSensorFWByI2C(c.bus, c.subdev, c.firmware, nullptr, "", c.slave), c.result);
        EXPECT_TRUE(Logged(log, c.text)) << c.text;
    }
    EXPECT_TRUE(bus->messages().empty());
    EXPECT_TRUE(ti->frames().empty());
}

TEST_F(Headless, ReadsBusAndAddressFromTheKernelName)
{
    struct Case {
        const char* name;
        const char* line;  // null: no name file
        int bus;
        int slave;
        std::string text;
    };
    const Case cases[] = {
        {"client name", "qapu 3-0048", 3, 0x48, ""},
        {"first match counts", "x 1-2 y 3-0048", 1, 0x02, ""},
        {"bus out of range", "qapu 300-0048", -1, -1, "Parsed bus/slave out of range from subdev name: qapu 300-0048"},
        {"bus beyond int", "qapu 99999999999-0048", -1, -1,
         "Failed to convert parsed bus/slave from subdev name qapu 99999999999-0048: stoi"},
        {"no client name", "qapu sensor", -1, -1, "Failed to parse bus/slave from subdev name: qapu sensor"},
        {"empty name", "", -1, -1, "Empty subdev sysfs name for /dev/v4l-subdev"},
        {"no name file", nullptr, -1, -1, "Failed to open subdev sysfs name file: /sys/class/video4linux/v4l-subdev"},
    };
    int index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = AddSubdev(index++, c.line);
        kvtest::LogCapture log;
        int bus = -1, slave = -1;
        EXPECT_EQ(ParseSubdevBusAndSlave(node, bus, slave), c.text.empty() ? 0 : -1);
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(slave, c.slave);
        if (!c.text.empty()) {
            EXPECT_TRUE(Logged(log, c.text)) << c.text;
        }
    }
    kvtest::LogCapture log;
    int bus = -1, slave = -1;
    EXPECT_EQ(ParseSubdevBusAndSlave("/dev/", bus, slave), -1);
    EXPECT_TRUE(Logged(log, "Failed to parse subdev node from path: /dev/"));
}

TEST_F(Headless, TheHookEntersTheLoaderWithTheBusInItsOwnEnvironment)
{
    ASSERT_EQ(std::getenv("I2C_BUS"), nullptr);
    const std::string record = ::testing::TempDir() + "mcufw-bus-" + std::to_string(::getpid());
    const std::string hook = "echo \"$I2C_BUS\" > " + record + "; echo 1 >> " + kSwitchNode;
    kvtest::LogCapture log;

    EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, "", imagePath, nullptr, hook, 0x48), KV_UPGRADE_SUCCESS);

    EXPECT_EQ(ReadFile(record), "4\n");
    EXPECT_THAT(switchFile->lines(), ElementsAre("1"));
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
    EXPECT_EQ(std::getenv("I2C_BUS"), nullptr) << "the process environment is left alone";
    EXPECT_FALSE(Logged(log, "BSL hook command"));
    EXPECT_FALSE(Logged(log, "fallback to hook"));
    std::remove(record.c_str());
}

TEST_F(Headless, AFailingHookIsReportedAndTheLoaderDecides)
{
    struct Case {
        const char* hook;
        const char* text;
    };
    const Case cases[] = {
        {"exit 124", "BSL hook command exited with timeout code 124. command: exit 124"},
        {"exit 3", "BSL hook command exited with code 3. command: exit 3"},
        {"kill -9 $$", "BSL hook command terminated by signal 9. command: kill -9 $$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        kvtest::LogCapture log;
        EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, "", imagePath, nullptr, c.hook, 0x48), KV_UPGRADE_BSL_SWITCH_FAIL);
        EXPECT_TRUE(Logged(log, c.text));
        EXPECT_TRUE(Logged(log, "BSL hook command failed, continue and rely on subsequent ping to verify BSL state."));
        // Without a sub-device the mode reads 0 at once.
        EXPECT_TRUE(Logged(log, "BSL mode reset to 0 after 1 attempt(s)"));
        EXPECT_TRUE(ti->frames().empty());
    }
}

TEST_F(Headless, FallsBackToTheHookWhenTheSubdeviceRefuses)
{
    subdev->failNext(100, EIO, kvtest::RequestMatch::ioctl(VIDIOC_S_CTRL));
    const std::string hook = std::string("echo 1 >> ") + kSwitchNode;
    kvtest::LogCapture log;

    EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, kSubdev, imagePath, nullptr, hook, 0), KV_UPGRADE_SUCCESS);
    EXPECT_TRUE(Logged(log, "Failed to set BSL mode via subdev, fallback to hook."));
    // Leaving the loader does not run the hook.
    EXPECT_THAT(switchFile->lines(), ElementsAre("1"));
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
}

TEST_F(Headless, UpgradesAnNxpBoardAtTheCallersAddress)
{
    nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
    UseNxp();
    const kvtest::QapuImageBuilder nxpImage = kvtest::QapuImageBuilder::nxp();
    std::vector<int> progress;

    EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, "", WriteImage(nxpImage.build(), "nxp.bin"),
                                     [&](int value) { progress.push_back(value); },
                                     std::string("echo 1 >> ") + kSwitchNode, 0x48),
              KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, nxpImage.control.size()), nxpImage.control);
    EXPECT_EQ(nxp->erasedStarts(), 0) << "the application starts at 0x800";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
}

// Before its boot loader the board is judged as a camera's is, reading its MCU's type and sensor
// only: an image for another MCU or another sensor is refused with the board never switched and
// its flash as it was; the right image then goes through. The version reads as a camera's does.
TEST_F(Headless, AnImageThatDoesNotFitTheBoardIsRefusedBeforeItsBootLoader)
{
    mcu->setSensorChipId(0x0A56);  // AR0234
    mcu->setFirmwareVersion({24, 7, 1, 1});
    kvtest::QapuImageBuilder otherSensor;
    otherSensor.bootData = kvtest::bootDataHeaderV3("QAPU-AR0821", 'C');
    kvtest::stampHeaderVersion(otherSensor.bootData, otherSensor.version);
    otherSensor.bootData.resize(otherSensor.bootData.size() + 32, 0x5A);
    struct Row {
        const char* name;
        Bytes file;
        int result;
        std::string problem;
    };
    const std::vector<Row> rows = {
        {"another product's TI image", otherSensor.build(), KV_UPGRADE_INVALID_FIRMWARE,
         "the image is made for QAPU-AR0821, QAPU-HEADLESS-I2C carries the sensor AR0234 (C)"},
        {"an NXP image", kvtest::QapuImageBuilder::nxp().build(), KV_UPGRADE_MCU_MISMATCH,
         "the image's MCU is NXP, QAPU-HEADLESS-I2C's is TI"},
    };
    const Bytes before = ti->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteImage(row.file, "other.bin");
        KvFirmwareImageInfo info;
        EXPECT_EQ(KvCheckFirmwareImageForI2CBoard(kBus, kSubdev, -1, path, info), 1);
        EXPECT_THAT(info.problem, ::testing::HasSubstr(row.problem));
        kvtest::LogCapture log;
        EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, kSubdev, path, nullptr, "", -1), row.result);
        EXPECT_TRUE(Logged(log, "Firmware refused for the board on I2C bus 4: ")) << row.problem;
        // The forms that take the bytes judge them alike.
        KvFirmwareImageInfo dataInfo;
        EXPECT_EQ(KvCheckFirmwareImageDataForI2CBoard(kBus, kSubdev, -1, row.file, dataInfo), 1);
        EXPECT_EQ(dataInfo.problem, info.problem);
        EXPECT_EQ(KvUpgradeSensorFWByI2CFromData(kBus, kSubdev, row.file, nullptr, "", -1), row.result);
        EXPECT_TRUE(mcu->modeRequests().empty());
        EXPECT_EQ(ti->flash(0, kvtest::TiBootLoaderModel::kFlashSize), before);
    }
    std::string version;
    EXPECT_EQ(KvGetQAPUFirmwareVersionByI2C(kBus, kSubdev, -1, version), 0);
    EXPECT_EQ(version, "24.07.01.01");
    KvFirmwareImageInfo info;
    EXPECT_EQ(KvCheckFirmwareImageForI2CBoard(kBus, kSubdev, -1, imagePath, info), 0) << info.problem;
    EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, kSubdev, imagePath, nullptr, "", -1), KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
    // A bus the sub-device's name does not give reads nothing.
    version.clear();
    EXPECT_EQ(KvGetQAPUFirmwareVersionByI2C(kBus + 1, kSubdev, -1, version), -1);
    EXPECT_EQ(KvCheckFirmwareImageForI2CBoard(kBus + 1, kSubdev, -1, imagePath, info), -1);
    EXPECT_EQ(version, "");
}

// A hook that never ends is ended with all it started once its limit has passed, and counts as
// timed out; the board it switched is upgraded all the same.
TEST_F(Headless, AHookPastItsLimitIsEndedWithItsProcessGroup)
{
    const std::string pids = ::testing::TempDir() + "mcufw-hook-" + std::to_string(::getpid());
    const std::string hook = std::string("echo 1 >> ") + kSwitchNode + "; sleep 1000 & echo $$ $! > " + pids + "; wait";
    kvtest::LogCapture log;
    kvtest::clearSleeps();
    HookProcesses spawned(pids, std::chrono::seconds(30));

    EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, "", imagePath, nullptr, hook, 0x48), KV_UPGRADE_SUCCESS);
    spawned.Returned();
    EXPECT_FALSE(spawned.WatchdogFired());

    EXPECT_TRUE(Logged(log, "BSL hook command exited with timeout code 124. command: " + hook));
    EXPECT_TRUE(Logged(log, "BSL hook command failed, continue and rely on subsequent ping to verify BSL state."));
    EXPECT_GE(kvtest::recordedSleepTotal(), 120000000u);
    std::istringstream started(ReadFile(pids));
    pid_t shell = 0, sleeper = 0;
    ASSERT_TRUE(started >> shell >> sleeper);
    EXPECT_TRUE(Ended(shell)) << "the hook's shell";
    EXPECT_TRUE(Ended(sleeper)) << "what it started";
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
}

// The hook's shell ends on SIGTERM (its trap records the signal), a process it started ignores
// SIGTERM: after 120 s of the library's pauses the group is asked to end, 2 s later it is killed,
// although its shell has gone by then; the shell is reaped only after that.
TEST_F(Headless, TheLimitEndsAGroupMemberThatIgnoresTheRequest)
{
    const std::string base = ::testing::TempDir() + "mcufw-term-" + std::to_string(::getpid());
    const std::string pids = base + ".pids";
    const std::string trapped = base + ".log";
    const std::string ignoring = base + ".ignoring";  // the member ignores SIGTERM from now on
    const std::string hook = "trap 'echo TERM >> " + trapped + "; exit 143' TERM; (trap '' TERM; : > " + ignoring +
                             "; exec sleep 1000) & echo $$ $! > " + pids + "; wait";
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.i2cBus = kBus;
    KvQAPUI2CUpgradeCamera camera(info, kMcu, hook);
    kvtest::LogCapture log;
    HookProcesses spawned(pids, std::chrono::seconds(30));

    pid_t shell = 0, member = 0;
    bool termBeforeTheLimit = true;
    bool shellEndedOnTerm = false;
    bool memberOutlivedTerm = false;
    bool shellUnreapedBeforeKill = false;
    // Inside the last pause of the limit: nothing was signalled yet.
    kvtest::afterSleeping(120000000, [&] {
        ASSERT_TRUE(WaitFor([&] { return ReadPids(pids, shell, member); }));
        ASSERT_TRUE(WaitFor([&] { return std::ifstream(ignoring).good(); }));
        termBeforeTheLimit = WaitFor([&] { return !ReadFile(trapped).empty(); }, 200);
    });
    // Inside the grace: the shell has gone on SIGTERM, the member runs on, the shell is not reaped.
    kvtest::afterSleeping(120000001, [&] {
        shellEndedOnTerm = WaitFor([&] { return ReadFile(trapped) == "TERM\n" && Zombie(shell); });
        memberOutlivedTerm = ::kill(member, 0) == 0 && !Zombie(member);
    });
    kvtest::afterSleeping(121999999, [&] { shellUnreapedBeforeKill = ::kill(shell, 0) == 0; });

    EXPECT_EQ(camera.SetBSLMode(1), 0);
    spawned.Returned();

    EXPECT_FALSE(spawned.WatchdogFired()) << "the library did not end the hook's group";
    EXPECT_FALSE(termBeforeTheLimit);
    EXPECT_TRUE(shellEndedOnTerm);
    EXPECT_TRUE(memberOutlivedTerm);
    EXPECT_TRUE(shellUnreapedBeforeKill);
    EXPECT_TRUE(Ended(member)) << "the member that ignored SIGTERM";
    EXPECT_TRUE(Ended(shell));
    EXPECT_EQ(kvtest::recordedSleepTotal(), 122000000u) << "the limit and the grace";
    EXPECT_TRUE(Logged(log, "BSL hook command exited with timeout code 124. command: " + hook));
    std::remove(trapped.c_str());
    std::remove(ignoring.c_str());
}

TEST_F(Headless, TheHookRunsOnlyToEnterTheLoader)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.i2cBus = kBus;
    KvQAPUI2CUpgradeCamera camera(info, kMcu, std::string("echo 1 >> ") + kSwitchNode);
    kvtest::LogCapture log;

    EXPECT_EQ(camera.SetBSLMode(0), 0);
    EXPECT_EQ(switchFile->poll(), std::nullopt);
    EXPECT_EQ(camera.SetBSLMode(2), 0);
    EXPECT_EQ(switchFile->poll(), std::nullopt);
    EXPECT_EQ(camera.SetBSLMode(1), 0);
    EXPECT_EQ(switchFile->poll(), std::optional<uint8_t>(1));
    EXPECT_THAT(switchFile->lines(), ElementsAre("1"));
    EXPECT_FALSE(Logged(log, "BSL hook command"));
}


// A bus that cannot carry a transfer is refused as one that does not fit, never read as a board
// whose MCU does not answer ("00.00.00.00", no answer, a board to be written as it is): an adapter
// that does SMBus only (i2c-stub, a PC's SMBus controller: every I2C_RDWR answers EOPNOTSUPP) and
// a bus number without a node. Nothing reaches the wire, and the log says why.
TEST_F(Headless, ABusThatCannotCarryTransfersIsRefused)
{
    struct Case {
        const char* name;
        uint8_t bus;
        std::string reason;
    };
    const Case cases[] = {
        {"SMBus-only adapter", kBus, "the adapter of /dev/i2c-4 (kvtest i2c adapter) does SMBus transfers only"},
        {"no such bus", 9, "/dev/i2c-9 cannot be opened: No such file or directory"},
    };
    // Each call gives true when it answered as for a bus that does not fit.
    struct Call {
        const char* name;
        std::function<bool(uint8_t bus)> refused;
    };
    const std::vector<uint8_t> bytes = image.build();
    const std::string hook = std::string("echo 1 >> ") + kSwitchNode;
    const Call calls[] = {
        {"state",
         [](uint8_t bus) {
             KvMcuState state = KvMcuState::Running;
             KV_MCU_TYPE type = KV_MCU_TI;
             return KvGetMCUStateByI2C(bus, "", kMcu, state, type) == -1 && state == KvMcuState::Unknown &&
                    type == KV_MCU_UNKNOWN;
         }},
        {"version",
         [](uint8_t bus) {
             std::string version;
             return KvGetQAPUFirmwareVersionByI2C(bus, "", kMcu, version) == -1;
         }},
        {"image check",
         [&](uint8_t bus) {
             KvFirmwareImageInfo info;
             return KvCheckFirmwareImageForI2CBoard(bus, "", kMcu, imagePath, info) == -1 &&
                    info.problem == "the board on I2C bus " + std::to_string(bus) + " cannot be reached";
         }},
        {"upgrade",
         [&](uint8_t bus) {
             return KvUpgradeSensorFWByI2C(bus, "", imagePath, nullptr, hook, kMcu) == KV_UPGRADE_OTHER_ERROR;
         }},
        {"verify",
         [&](uint8_t bus) {
             bool same = true;
             return KvVerifySensorFWByI2CFromData(bus, "", kMcu, bytes, same) == KV_UPGRADE_OTHER_ERROR && same;
         }},
    };
    bus->setFunctionality(I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK);
    for (const Case& c : cases) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + call.name);
            const std::string reason =
                "The board on I2C bus " + std::to_string(c.bus) + " cannot be reached: " + c.reason;
            kvtest::LogCapture log;
            EXPECT_TRUE(call.refused(c.bus));
            EXPECT_TRUE(Logged(log, reason)) << reason;
        }
    }
    EXPECT_TRUE(bus->messages().empty());
    EXPECT_TRUE(switchFile->lines().empty()) << "the boot loader is never asked for";
    EXPECT_TRUE(ti->frames().empty());
}

}  // namespace
