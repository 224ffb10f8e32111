// Every firmware road refuses while another program holds open a device node the write goes
// through, without the library: the camera's video nodes, the MIPI board's I2C bus and sensor
// sub-device, a bridge's USB node (the camera's own before program mode, the boot loader's it
// becomes after). The refusal names the node and the program; nothing reaches the device, and once
// the program is gone the same command goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloSDK.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/BuildTree.h"
#include "harness/TiBootLoaderModel.h"

namespace {
namespace kavelo_firmware_nodes {

using ::testing::HasSubstr;
using kvtest::Bytes;
using kvtest::FirmwareSamples;
using Machine = kvtest::SimulatedFirmwareMachine;

std::string SamplePath(const std::string& road)
{
    return std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road).file;
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// Another program holding a device node of the simulated world open: `sleep`, started by a shell
// that opens the node on its descriptor 3 for it (the shell and sleep reach the test bed's nodes
// through the preload they inherit). Killed and reaped when it goes.
class NodeHolder {
public:
    explicit NodeHolder(const std::string& node)
    {
        const std::string script = "exec sleep 120 3<>\"$0\"";
        const char* const argv[] = {"/bin/sh", "-c", script.c_str(), node.c_str(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        // Held once sleep runs with the node on descriptor 3.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string proc = "/proc/" + std::to_string(pid_);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // the shell could not open the node
                break;
            }
            if (ReadText(proc + "/comm") == "sleep" && ::access((proc + "/fd/3").c_str(), F_OK) == 0) {
                holding_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~NodeHolder() { end(); }
    NodeHolder(const NodeHolder&) = delete;
    NodeHolder& operator=(const NodeHolder&) = delete;

    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // "sleep (pid 1234)", as kavelo names it.
    std::string named() const { return "sleep (pid " + std::to_string(pid_) + ")"; }

    void end()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

class KaveloFirmwareNodes : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloFirmwareNodes() : FirmwareMachineTestbed("kavelo-firmware-nodes") {}

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        auto result = runOnMachine(arguments, std::move(options));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // What the devices hold and what reached them, to compare before and after a refused command.
    Bytes memories() const
    {
        Bytes all = machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
        const Bytes mipi = machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
        const Bytes eeprom = machine->qapoCamera().eeprom->memory(0, 131072);
        all.insert(all.end(), mipi.begin(), mipi.end());
        all.insert(all.end(), eeprom.begin(), eeprom.end());
        return all;
    }
    std::size_t bridgeRequests() const
    {
        return machine->fx3BootLoader()->vendorTransfers().size() + machine->fx20()->vendorTransfers().size();
    }
    std::size_t modeRequests() const
    {
        return machine->tiCamera().camera.mcu->modeRequests().size() +
               machine->nxpCamera().camera.mcu->modeRequests().size() + machine->mipiMcu()->modeRequests().size();
    }
};

// One road, the node another program holds, and what the refusal names before the program.
struct HeldNode {
    const char* road;
    std::vector<std::string> arguments;  // the command, IMAGE as a sample's road name
    std::function<std::string(const Machine&)> node;
    const char* refused;                 // after "kavelo: " and before the program
    bool dryRun;                         // the command takes --dry-run, to show it goes once the node is free
};

std::function<std::string(const Machine&)> Fixed(const std::string& node)
{
    return [node](const Machine&) { return node; };
}

std::function<std::string(const Machine&)> UsbNodeAt(const std::string& port)
{
    return [port](const Machine& machine) { return machine.usbNode(port); };
}

TEST_F(KaveloFirmwareNodes, EveryRoadRefusesWhileAnotherProgramHoldsANodeItWritesThrough)
{
    const std::string mcu = SamplePath("mcu-ti");
    const std::string fx3 = SamplePath("fx3");
    const std::string fx20 = SamplePath("fx20");
    const std::vector<HeldNode> rows = {
        {"mcu-i2c: the sensor sub-device",
         {"firmware", "upgrade", mcu, "--i2c", "4", "--subdev", Machine::kMipiSubdev},
         Fixed(Machine::kMipiSubdev), "the board on I2C bus 4 (/dev/v4l-subdev0) is in use by ", true},
        {"mcu-i2c: the bus", {"firmware", "upgrade", mcu, "--i2c", "4", "--subdev", Machine::kMipiSubdev},
         Fixed("/dev/i2c-4"), "the board on I2C bus 4 (/dev/v4l-subdev0) is in use by ", true},
        {"bridge: the FX3 boot loader's USB node",
         {"firmware", "upgrade", fx3, "--bridge", Machine::kFx3Port, "--target", "ram"}, UsbNodeAt(Machine::kFx3Port),
         "the FX3 bridge at 1-5 is in use by ", true},
        {"bridge: the FX20's USB node", {"firmware", "upgrade", fx20, "--bridge", Machine::kFx20Port},
         UsbNodeAt(Machine::kFx20Port), "the FX20 bridge at 1-6 is in use by ", true},
        {"bridge-program-mode: the camera's USB node",
         {"firmware", "upgrade", fx3, "-c", "1", "--target", "ram"}, UsbNodeAt(Machine::kDroPort),
         "camera 1 DRO Simulated (/dev/video1) is in use by ", true},
        {"bridge-program-mode: the camera's video node",
         {"firmware", "upgrade", fx3, "-c", "1", "--target", "ram"}, Fixed("/dev/video1"),
         "camera 1 DRO Simulated (/dev/video1) is in use by ", true},
        {"mcu-usb: the video node", {"firmware", "upgrade", mcu, "-c", "1"}, Fixed("/dev/video1"),
         "camera 1 DRO Simulated (/dev/video1) is in use by ", true},
        {"qapo-boot-data: the video node", {"firmware", "upgrade", SamplePath("qapo-bootdata"), "-c", "3"},
         Fixed("/dev/video3"), "camera 3 DRA Simulated (/dev/video3) is in use by ", true},
        {"product-info: the video node", {"firmware", "product-info", SamplePath("product-info-ti"), "-c", "1"},
         Fixed("/dev/video1"), "camera 1 DRO Simulated (/dev/video1) is in use by ", true},
        {"erase-all-unsecure: the video node",
         {"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything"}, Fixed("/dev/video2"),
         "camera 2 DRU Simulated (/dev/video2) is in use by ", true},
        {"intrinsics write: the video node", {"intrinsics", "write", "-c", "1", mcu}, Fixed("/dev/video1"),
         "refused to write the intrinsics: camera 1 DRO Simulated (/dev/video1) is in use by ", false},
    };
    for (const HeldNode& row : rows) {
        SCOPED_TRACE(row.road);
        const std::string node = row.node(*machine);
        ASSERT_FALSE(node.empty());
        const Bytes before = memories();
        const std::size_t requests = bridgeRequests();
        const std::size_t modes = modeRequests();
        std::vector<std::string> command = row.arguments;
        command.push_back("--yes");
        {
            NodeHolder holder(node);
            ASSERT_TRUE(holder.holding()) << node;
            const auto result = kavelo(command);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "kavelo: " + std::string(row.refused) + holder.named() + ", holding " + node +
                                      " open; nothing was written: run the command again when it ends\n")
                << "one line";
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(memories(), before);
        EXPECT_EQ(bridgeRequests(), requests);
        EXPECT_EQ(modeRequests(), modes) << "no board entered its boot loader";
        EXPECT_TRUE(machine->droPresent()) << "the camera was not switched into program mode";
        if (!row.dryRun)
            continue;
        // The program gone, the same command goes (judged and planned, not written).
        command.push_back("--dry-run");
        const auto free = kavelo(command);
        EXPECT_EQ(free.status, 0) << free.err;
        EXPECT_THAT(free.out, HasSubstr("dry run: "));
    }
}

// Two programs holding two nodes of one road: both named, each node once.
TEST_F(KaveloFirmwareNodes, TheRefusalNamesEveryProgramAndEveryNodeHeld)
{
    NodeHolder bus("/dev/i2c-4");
    NodeHolder subdev(Machine::kMipiSubdev);
    ASSERT_TRUE(bus.holding() && subdev.holding());
    const Bytes before = machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    const auto result = kavelo(
        {"firmware", "upgrade", SamplePath("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"});
    EXPECT_EQ(result.status, 1);
    // Processes in /proc's order, which is that of their IDs.
    const NodeHolder& first = bus.pid() < subdev.pid() ? bus : subdev;
    const NodeHolder& second = bus.pid() < subdev.pid() ? subdev : bus;
    EXPECT_EQ(result.err, "kavelo: the board on I2C bus 4 (/dev/v4l-subdev0) is in use by " + first.named() + ", " +
                              second.named() +
                              ", holding /dev/i2c-4, /dev/v4l-subdev0 open; nothing was written: run the command "
                              "again when it ends\n");
    EXPECT_EQ(machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize), before);
    EXPECT_TRUE(machine->mipiMcu()->modeRequests().empty());
}

// The library's own writes of a bridge at a location look at its node too, for programs that call
// them without taking the lock first.
TEST_F(KaveloFirmwareNodes, TheLibrarysBridgeWritesRefuseAHeldNodeToo)
{
    std::vector<cameraInfo> devices;
    ASSERT_GE(KvEnumerateCypressDevices(devices), 0);
    std::string fx3, fx20;
    for (const cameraInfo& device : devices) {
        const std::string& location = device.locationPath;
        const std::string port = location.substr(location.rfind('/') + 1);
        if (port == Machine::kFx3Port)
            fx3 = location;
        if (port == Machine::kFx20Port)
            fx20 = location;
    }
    ASSERT_FALSE(fx3.empty() || fx20.empty());
    std::ifstream file(SamplePath("fx20"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::ifstream fx3Stream(SamplePath("fx3"), std::ios::binary);
    const std::vector<uint8_t> fx3Image((std::istreambuf_iterator<char>(fx3Stream)), std::istreambuf_iterator<char>());
    {
        NodeHolder holder(machine->usbNode(Machine::kFx20Port));
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(KvUpgradeFX20FWAtLocationFromData(fx20, image, nullptr), KV_UPGRADE_WRITE_LOCKED);
    }
    {
        NodeHolder holder(machine->usbNode(Machine::kFx3Port));
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(KvUpgradeFX3FWAtLocationFromData(fx3, FW_TARGET_RAM, fx3Image, nullptr), KV_UPGRADE_WRITE_LOCKED);
    }
    {
        // The program-mode write of a camera: its own USB node, before the switch.
        std::vector<std::string> found;
        KvDiscoverCameraDevices(found);
        const auto camera = KvInitialCameraDevice(1);
        ASSERT_TRUE(camera);
        NodeHolder holder(machine->usbNode(Machine::kDroPort));
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, SamplePath("fx3"), nullptr),
                  KV_UPGRADE_WRITE_LOCKED);
        EXPECT_TRUE(machine->droPresent()) << "not switched into program mode";
    }
    EXPECT_TRUE(machine->fx20()->vendorTransfers().empty());
    EXPECT_TRUE(machine->fx3BootLoader()->vendorTransfers().empty());
    // Held by no other program, the same call writes.
    EXPECT_EQ(KvUpgradeFX20FWAtLocationFromData(fx20, image, nullptr), 0);
}

// Program mode makes the camera another USB device, with a node of its own: a program that holds
// the boot loader's node when it comes up is found before anything is written to it. The write is
// recorded as failed, and the answer says where the camera waits and the command that writes it
// there once that program has ended.
TEST_F(KaveloFirmwareNodes, ABootLoaderNodeHeldAfterTheSwitchIsNotWritten)
{
    realTimePauses = true;  // kavelo looks for the boot loader half a second after the switch
    const std::string before = machine->usbNode(Machine::kDroPort);
    std::unique_ptr<NodeHolder> holder;
    std::atomic<bool> stop{false};
    // Opens the boot loader's node as soon as it comes up, long before kavelo looks for it.
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < until) {
            if (machine->droBootLoader() && !machine->usbNode(Machine::kDroPort).empty() &&
                machine->usbNode(Machine::kDroPort) != before) {
                holder = std::make_unique<NodeHolder>(machine->usbNode(Machine::kDroPort));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto result =
        kavelo({"firmware", "upgrade", SamplePath("fx3"), "-c", "1", "--target", "ram", "--yes", "--json"});
    stop = true;
    watcher.join();
    ASSERT_TRUE(holder && holder->holding());
    const std::string node = machine->usbNode(Machine::kDroPort);
    EXPECT_EQ(result.status, 1);
    const std::string line = "the bridge firmware write was refused: the FX3 boot loader the camera became at USB 1-2 "
                             "(serial SIM0000001) is in use by " +
                             holder->named() + ", holding " + node +
                             " open; nothing was written to it. The camera waits there in program mode (kavelo "
                             "firmware bridges lists it): write it there once that program has ended (kavelo "
                             "firmware upgrade " +
                             SamplePath("fx3") +
                             " --bridge 1-2 --target ram --yes), or reconnect the camera to start what its flash holds";
    EXPECT_THAT(result.err, HasSubstr("kavelo: " + line + "\n"));
    EXPECT_TRUE(machine->droBootLoader()->vendorTransfers().empty()) << "nothing reached the boot loader";
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_TRUE(document.IsObject()) << result.out;
    EXPECT_FALSE(document["written"].GetBool());
    EXPECT_EQ(std::string(document["history"].GetString()), "failed");
    EXPECT_EQ(std::string(document["error"]["message"].GetString()), line);
    holder.reset();
    // The program gone, the advised command writes the bridge where the camera waits.
    const auto again = kavelo({"firmware", "upgrade", SamplePath("fx3"), "--bridge", Machine::kDroPort, "--target",
                               "ram", "--yes"});
    EXPECT_EQ(again.status, 0) << again.err;
    machine->settle();
}

}  // namespace kavelo_firmware_nodes
}  // namespace
