// The firmware machine of ./dev kavelo: its cameras answer the library as real boards do, the
// sample files the build writes are what the machine's roads take or refuse, the library's own
// upgrades take the good ones (and the board answers the new version afterwards), and a device
// that vanishes mid-write fails the write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/SleepLog.h"
#include "harness/TestbedTest.h"
#include "harness/BuildTree.h"

namespace {

using kvtest::Bytes;
using kvtest::FirmwareImages;
using kvtest::FirmwareSample;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using ::testing::HasSubstr;

// GStreamer of this process finds the fake capture elements and the few real plugins the tests
// link, never the machine's whole plugin set: the boards' roads need none of it, and a process that
// loads a large registry makes GLib keep its first quark block unfreed on purpose, which a leak
// checker reports (a machine with gstreamer1.0-plugins-bad installed).
const bool kFakeGstPlugins = [] {
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;  // test listing outside CTest: nothing runs GStreamer
    kvtest::UseFakeGstPlugins();
    return true;
}();

std::string SamplePath(const std::string& file) { return std::string(KAVELO_SAMPLES) + "/" + file; }

Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FirmwareMachine : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        kvtest::setSleepDivisor(100000);
        machine = std::make_unique<kvtest::SimulatedFirmwareMachine>(bed);
        // This process reads the same cameras as a program on the machine would.
        for (const std::string& variable : machine->environment())
            ::putenv(const_cast<char*>(variable.c_str()));
    }

    void TearDown() override
    {
        kvtest::clearSleepActions();  // none may reach the machine once it is gone
        kvtest::TestbedTest::TearDown();
    }

    // A device that leaves and comes back by itself (a camera switched to program mode, an FX3 that
    // starts the flash programmer) has done so by the end of the library's next pause, however
    // slowly the machine's thread runs: the library's waits for it are then never too short.
    void DevicesChangeWithinTheLibrarysPauses()
    {
        machine->onDeviceEvent([this] { kvtest::afterSleeping(0, [this] { machine->settle(); }); });
    }

    std::shared_ptr<KvCamera> Open(int index)
    {
        auto camera = KvInitialCameraDevice(index);
        EXPECT_TRUE(camera) << index;
        if (camera) {
            EXPECT_EQ(KvOpen(camera), 0) << index;
        }
        return camera;
    }

    static std::string McuVersion(const std::shared_ptr<KvCamera>& camera)
    {
        std::string version;
        EXPECT_EQ(KvGetQAPUFirmwareVersion(camera, version), 0);
        return version;
    }

    std::unique_ptr<kvtest::SimulatedFirmwareMachine> machine;
};

// ---- The boards as the library sees them ----

TEST_F(FirmwareMachine, CamerasAreListedInNodeOrder)
{
    std::vector<std::string> devices;
    ASSERT_EQ(KvDiscoverCameraDevices(devices), 4);
    EXPECT_THAT(devices, ::testing::ElementsAre("Simulated UVC Camera (/dev/video0)",
                                                "DRO Simulated-00001 (/dev/video1)",
                                                "DRU Simulated-00002 (/dev/video2)",
                                                "DRA Simulated-00003 (/dev/video3)"));
}

TEST_F(FirmwareMachine, McuBoardsAnswerTheirProductTypeAndVersion)
{
    struct Row {
        int index;
        const char* product;
        const char* colour;
        KV_MCU_TYPE type;
    };
    for (const Row& row : {Row{1, "QAPU-AR0234", "C", KV_MCU_TI}, Row{2, "QAPE-AR0144", "M", KV_MCU_NXP}}) {
        SCOPED_TRACE(row.index);
        auto camera = Open(row.index);
        std::string product, colour;
        EXPECT_EQ(KvCheckProduct(camera, product, colour), 0);
        EXPECT_EQ(product, row.product);
        EXPECT_EQ(colour, row.colour);
        KV_MCU_TYPE type = KV_MCU_OTHER;
        EXPECT_EQ(KvGetMCUType(camera, type), 0);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(McuVersion(camera), "24.07.01.01");
        std::string bridge;
        EXPECT_EQ(KvGetUSBFirmwareVersion(camera, bridge), 0);
        EXPECT_EQ(bridge, "24.07.03.01");
        std::string sensor;
        EXPECT_EQ(KvGetSensorFirmwareVersion(camera, sensor), 0);
        EXPECT_EQ(sensor, "24.07.01.01");
    }
}

TEST_F(FirmwareMachine, QapoBoardAnswersItsProductAndBootDataVersion)
{
    auto camera = Open(3);
    std::string product, colour;
    EXPECT_EQ(KvCheckProduct(camera, product, colour), 0);
    EXPECT_EQ(product, "QAPO-AR0234");
    std::string version;
    EXPECT_EQ(KvGetSensorFirmwareVersion(camera, version), 0);
    EXPECT_EQ(version, "24.07.01.00");
}

// ---- The sample files ----

TEST(FirmwareSampleFiles, TheBuildWroteEveryOneAndReadmeNamesIt)
{
    const Bytes readme = ReadFile(SamplePath("README.txt"));
    const std::string text(readme.begin(), readme.end());
    const std::vector<FirmwareSample> samples = FirmwareSamples::all();
    EXPECT_EQ(samples.size(), 23u);
    for (const FirmwareSample& sample : samples) {
        SCOPED_TRACE(sample.file);
        EXPECT_EQ(ReadFile(SamplePath(sample.file)), sample.bytes);
        EXPECT_THAT(text, HasSubstr(sample.file + " "));
    }
    EXPECT_THAT(text, HasSubstr("mcu-ti-24.08.01.00.bin"));
    EXPECT_THAT(text, HasSubstr("fx20-24.08.03.01-bad-checksum.bin"));
}

// The FX20 combined image's checksum: the reflected CRC-32 with its two altered table entries.
TEST(FirmwareSampleFiles, Fx20ChecksumIsTheFormatsOwn)
{
    struct Row {
        Bytes bytes;
        std::uint32_t crc;
    };
    const Row rows[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},  // as the published CRC-32
        {{0x0A}, 0x32D706B3u},                                        // the published one gives 0x32D70693
        {{0x90}, 0x220D7CD9u},                                        // the published one gives 0x220D7CC9
        {{}, 0x00000000u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kvtest::FirmwareImages::fx20Crc32(row.bytes, row.bytes.size()), row.crc);
}

// What the samples' heads say, read at the format's offsets.
TEST(FirmwareSampleFiles, HeadsCarryTheirVersionsAndProducts)
{
    const Bytes ti = FirmwareSamples::find("mcu-ti").bytes;
    EXPECT_EQ(Bytes(ti.begin(), ti.begin() + 4), (Bytes{24, 8, 1, 0}));
    const std::size_t header = 20 + 0x1000;  // head and control section
    EXPECT_EQ(ti[header], 3);                  // a version-3 boot-data header
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ti[header + 21])), "QAPU-AR0234");
    EXPECT_EQ(Bytes(ti.begin() + header + 103, ti.begin() + header + 109), (Bytes{24, 8, 1, 0, 0, 0}));
    const Bytes fx3 = FirmwareSamples::find("fx3").bytes;
    EXPECT_EQ(Bytes(fx3.begin(), fx3.begin() + 4), (Bytes{'C', 'Y', 0x0C, 0xB0}));
    const Bytes fx20 = FirmwareSamples::find("fx20").bytes;
    EXPECT_EQ(Bytes(fx20.begin(), fx20.begin() + 8), (Bytes{0x30, 0x32, 0x58, 0x46, 0x00, 0x01, 0x03, 0x00}));
    const Bytes qapo = FirmwareSamples::find("qapo-bootdata").bytes;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&qapo[21])), "QAPO-AR0234");
    const Bytes info = FirmwareSamples::find("product-info-ti").bytes;
    EXPECT_EQ(info.size(), 20u + 8 + 128);
    EXPECT_EQ(Bytes(info.begin() + 20, info.begin() + 24), (Bytes{0x00, 0xFC, 0x01, 0x00}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[28])), "QAPU-AR0234");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[28 + 64])), "SIM0000001");
    EXPECT_EQ(Bytes(info.begin() + 28 + 96, info.begin() + 28 + 100), (Bytes{24, 8, 1, 0}));
}

// ---- The library's upgrades on the machine ----

struct Recorded {
    std::vector<int> values;
    std::function<void(int)> callback()
    {
        return [this](int value) { values.push_back(value); };
    }
};

TEST_F(FirmwareMachine, McuUpgradeTakesTheGoodImageAndTheBoardRunsIt)
{
    struct Row {
        int index;
        const char* road;
    };
    for (const Row& row : {Row{1, "mcu-ti"}, Row{2, "mcu-nxp"}}) {
        SCOPED_TRACE(row.road);
        auto camera = Open(row.index);
        const FirmwareSample sample = FirmwareSamples::find(row.road);
        Recorded progress;
        EXPECT_EQ(KvUpgradeSensorFW(camera, SamplePath(sample.file), progress.callback()), 0);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100);
        EXPECT_EQ(McuVersion(camera), "24.08.01.00");
        std::string sensor;
        EXPECT_EQ(KvGetSensorFirmwareVersion(camera, sensor), 0);
        EXPECT_EQ(sensor, "24.08.01.00");
        const auto& loader = row.index == 1 ? machine->tiCamera().loader : machine->nxpCamera().loader;
        const std::size_t bootData = 20 + 0x1000;
        EXPECT_EQ(loader->flash(0x10000, 125 + 1024),
                  Bytes(sample.bytes.begin() + bootData, sample.bytes.begin() + bootData + 125 + 1024));
    }
}

TEST_F(FirmwareMachine, QapoUpgradeTakesTheGoodBootData)
{
    auto camera = Open(3);
    const FirmwareSample sample = FirmwareSamples::find("qapo-bootdata");
    Recorded progress;
    EXPECT_EQ(KvUpgradeSensorFW(camera, SamplePath(sample.file), progress.callback()), 0);
    std::string version;
    EXPECT_EQ(KvGetSensorFirmwareVersion(camera, version), 0);
    EXPECT_EQ(version, "24.08.01.00");
    // Past the header (whose fuse ID and checksums the upgrade stamps) the EEPROM holds the file.
    EXPECT_EQ(machine->qapoCamera().eeprom->memory(125, sample.bytes.size() - 125),
              Bytes(sample.bytes.begin() + 125, sample.bytes.end()));
    EXPECT_EQ(machine->qapoCamera().eeprom->memory(sample.bytes.size(), 16), Bytes(16, 0xFF));
}

TEST_F(FirmwareMachine, ProductInformationLandsInTheProductSection)
{
    auto camera = Open(1);
    const FirmwareSample sample = FirmwareSamples::find("product-info-ti");
    EXPECT_EQ(KvFlashProductInfo(camera, SamplePath(sample.file)), 0);
    EXPECT_EQ(machine->tiLoader()->flash(0x1FC00, 128), Bytes(sample.bytes.begin() + 28, sample.bytes.end()));
    EXPECT_EQ(McuVersion(camera), "24.07.01.01");
}

TEST_F(FirmwareMachine, Fx20TakesTheCombinedImage)
{
    const FirmwareSample sample = FirmwareSamples::find("fx20");
    EXPECT_EQ(KvUpgradeFX20FW(SamplePath(sample.file), nullptr), 0);
    const auto [bitstream, firmware] = FirmwareImages::fx20Sections(sample.bytes);
    EXPECT_EQ(machine->fx20()->flash(0, bitstream.size()), bitstream);
    EXPECT_EQ(machine->fx20()->firmware(firmware.size()), firmware);
    EXPECT_EQ(machine->fx20()->starts(), 1);
    EXPECT_TRUE(machine->fx20()->violations().empty());
}

TEST_F(FirmwareMachine, Fx3RunsTheImageFromRam)
{
    const FirmwareSample sample = FirmwareSamples::find("fx3");
    EXPECT_EQ(KvUpgradeFX3FW(FW_TARGET_RAM, SamplePath(sample.file), nullptr), 0);
    const Bytes firmware = FirmwareImages::fx3FirmwareSection(sample.bytes);
    EXPECT_EQ(machine->fx3BootLoader()->ramAt(0x40008000, firmware.size()), firmware);
    EXPECT_TRUE(machine->fx3BootLoader()->started());
    EXPECT_EQ(machine->fx3BootLoader()->entry(), 0x40008000u);
}

// EEPROM and SPI targets: the boot loader runs the machine's flash programmer, which comes back
// at the same port and writes the image.
TEST_F(FirmwareMachine, Fx3WritesTheImageThroughTheFlashProgrammer)
{
    DevicesChangeWithinTheLibrarysPauses();
    const FirmwareSample sample = FirmwareSamples::find("fx3");
    EXPECT_EQ(KvUpgradeFX3FW(FW_TARGET_SPI, SamplePath(sample.file), nullptr), 0);
    auto programmer = machine->fx3Programmer();
    ASSERT_TRUE(programmer);
    EXPECT_EQ(programmer->spi(0, sample.bytes.size()), sample.bytes);
    EXPECT_EQ(machine->usbNode(kvtest::SimulatedFirmwareMachine::kFx3Port), "/dev/bus/usb/001/008");
}

// The MIPI board's MCU over its I2C bus, its boot loader switched by the sensor sub-device.
TEST_F(FirmwareMachine, HeadlessUpgradeOverI2cTakesTheGoodImage)
{
    const FirmwareSample sample = FirmwareSamples::find("mcu-ti");
    Recorded progress;
    EXPECT_EQ(KvUpgradeSensorFWByI2C(4, "/dev/v4l-subdev0", SamplePath(sample.file), progress.callback(), "", 0x48), 0);
    EXPECT_EQ(machine->mipiMcu()->bootLoaderMode(), 0);
    // The version register, read as the bus reads it: the board runs what was written.
    machine->mipiMcu()->write(Bytes{0x30, 0x00});
    EXPECT_EQ(machine->mipiMcu()->read(4), (Bytes{24, 8, 1, 0}));
    const std::size_t bootData = 20 + 0x1000;
    EXPECT_EQ(machine->mipiLoader()->flash(0x10000, 125),
              Bytes(sample.bytes.begin() + bootData, sample.bytes.begin() + bootData + 125));
}

// ---- The bytes forms ----

// Each write that takes the image's bytes writes what its path form writes for a file holding
// them (the expectations of the tests above), however little of the sample's file is left.
TEST_F(FirmwareMachine, TheBytesFormsWriteWhatThePathFormsWrite)
{
    DevicesChangeWithinTheLibrarysPauses();
    const std::size_t bootData = 20 + 0x1000;
    const auto slice = [](const Bytes& bytes, std::size_t from, std::size_t length) {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
    };
    using Camera = std::shared_ptr<KvCamera>;
    struct Row {
        const char* road;  // of the sample
        int camera;        // 0: none
        std::function<int(const Camera&, const Bytes&)> write;
        std::function<bool(const Bytes& image)> holds;
    };
    const std::vector<Row> rows = {
        {"mcu-ti", 1,
         [](const Camera& c, const Bytes& image) { return KvUpgradeSensorFWFromData(c, image, nullptr); },
         [&](const Bytes& image) {
             return machine->tiLoader()->flash(0x10000, 125 + 1024) == slice(image, bootData, 125 + 1024);
         }},
        {"mcu-nxp", 2,
         [](const Camera& c, const Bytes& image) { return KvUpgradeSensorFWFromData(c, image, nullptr); },
         [&](const Bytes& image) {
             return machine->nxpLoader()->flash(0x10000, 125 + 1024) == slice(image, bootData, 125 + 1024);
         }},
        {"qapo-bootdata", 3,
         [](const Camera& c, const Bytes& image) { return KvUpgradeSensorFWFromData(c, image, nullptr); },
         [&](const Bytes& image) {
             return machine->qapoCamera().eeprom->memory(125, image.size() - 125) ==
                    slice(image, 125, image.size() - 125);
         }},
        {"product-info-ti", 1,
         [](const Camera& c, const Bytes& image) { return KvFlashProductInfoFromData(c, image, nullptr); },
         [&](const Bytes& image) { return machine->tiLoader()->flash(0x1FC00, 128) == slice(image, 28, 128); }},
        {"mcu-ti", 0,
         [](const Camera&, const Bytes& image) {
             return KvUpgradeSensorFWByI2CFromData(4, "/dev/v4l-subdev0", image, nullptr, "", 0x48);
         },
         [&](const Bytes& image) { return machine->mipiLoader()->flash(0x10000, 125) == slice(image, bootData, 125); }},
        {"fx3", 1,
         [&](const Camera& c, const Bytes& image) {
             const int result = KvUpgradeUSBFirmwareWithProgramModeFromData(c, FW_TARGET_RAM, image, nullptr);
             machine->settle();
             return result;
         },
         [&](const Bytes& image) {
             const Bytes firmware = FirmwareImages::fx3FirmwareSection(image);
             const auto loader = machine->droBootLoader();
             return loader && loader->ramAt(0x40008000, firmware.size()) == firmware;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.road) + " camera " + std::to_string(row.camera));
        const Bytes image = FirmwareSamples::find(row.road).bytes;
        ASSERT_FALSE(row.holds(image));
        {
            const std::shared_ptr<KvCamera> camera = row.camera > 0 ? Open(row.camera) : nullptr;
            EXPECT_EQ(row.write(camera, image), 0);
        }
        EXPECT_TRUE(row.holds(image));
    }
    // The bytes are judged as a file's: a truncated image reaches no board.
    const Bytes before = machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize);
    const Bytes truncated = FirmwareSamples::find("mcu-nxp", "truncated").bytes;
    EXPECT_EQ(KvUpgradeSensorFWFromData(Open(2), truncated, nullptr), KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_EQ(machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize), before);
}

// ---- The flawed samples ----

// What a road's device holds, whole: compared before and after a refused upgrade.
struct Memory {
    std::function<Bytes()> read;
};

class FlawedSamples : public FirmwareMachine,
                      public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
protected:
    // The camera a road writes (null for the bridges in program mode).
    std::shared_ptr<KvCamera> CameraOf(const std::string& road)
    {
        if (road == "fx3" || road == "fx20")
            return nullptr;
        return Open(road == "mcu-nxp" ? 2 : road == "qapo-bootdata" ? 3 : 1);
    }

    // Runs the road's upgrade of `path` as a program does: the library's check of the image for
    // the camera (for a bridge in program mode, of the image alone) first, the write only when the
    // check takes it and its checksums hold. The check's result when it refuses, else the write's.
    int Upgrade(const std::string& road, const std::string& path)
    {
        auto camera = CameraOf(road);
        KvFirmwareImageInfo info;
        const int checked =
            camera ? KvCheckFirmwareImageForCamera(camera, path, info) : KvCheckFirmwareImage(path, info);
        if (checked != 0) {
            EXPECT_FALSE(info.problem.empty()) << path;
            return checked;
        }
        if (!info.checksumsHold)
            return 1;
        if (road == "fx3")
            return KvUpgradeFX3FW(FW_TARGET_RAM, path, nullptr);
        if (road == "fx20")
            return KvUpgradeFX20FW(path, nullptr);
        if (road == "product-info-ti")
            return KvFlashProductInfo(camera, path);
        return KvUpgradeSensorFW(camera, path, nullptr);
    }

    Bytes Held(const std::string& road)
    {
        if (road == "fx3") {
            Bytes ram;
            for (const auto& [address, value] : machine->fx3BootLoader()->ram()) {
                for (int shift = 0; shift < 32; shift += 8)
                    ram.push_back(static_cast<uint8_t>(address >> shift));
                ram.push_back(value);
            }
            ram.push_back(machine->fx3BootLoader()->started() ? 1 : 0);
            return ram;
        }
        if (road == "fx20") {
            Bytes held = machine->fx20()->flash(0, 256 * 1024);
            const Bytes firmware = machine->fx20()->firmware(16 * 1024);
            held.insert(held.end(), firmware.begin(), firmware.end());
            held.push_back(static_cast<uint8_t>(machine->fx20()->erasedSectors().size()));
            return held;
        }
        if (road == "qapo-bootdata")
            return machine->qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize);
        if (road == "mcu-nxp")
            return machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize);
        return machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    }
};

// Each flawed file is refused before anything is written, and the device keeps what it held;
// the good file of the road goes the same way and is taken.
TEST_P(FlawedSamples, AreRefusedAndTheMemoryIsUnchanged)
{
    const auto& [road, flaw] = GetParam();
    const FirmwareSample sample = FirmwareSamples::find(road, flaw);
    const Bytes before = Held(road);
    EXPECT_NE(Upgrade(road, SamplePath(sample.file)), 0) << sample.file;
    EXPECT_EQ(Held(road), before) << sample.file;
    EXPECT_EQ(Upgrade(road, SamplePath(FirmwareSamples::find(road).file)), 0);
    EXPECT_NE(Held(road), before);
}

std::vector<std::pair<std::string, std::string>> Flawed()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const FirmwareSample& sample : FirmwareSamples::all())
        if (!sample.flaw.empty())
            out.emplace_back(sample.road, sample.flaw);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Roads, FlawedSamples, ::testing::ValuesIn(Flawed()),
                         [](const ::testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
                             std::string name = info.param.first + "_" + info.param.second;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// The DRO switched into program mode leaves as a camera and its FX3 boot loader comes up at its
// port; once it runs the new bridge firmware from RAM it is back, answering the new version.
TEST_F(FirmwareMachine, DroInProgramModeComesBackWithTheNewBridgeFirmware)
{
    DevicesChangeWithinTheLibrarysPauses();
    const FirmwareSample sample = FirmwareSamples::find("fx3");
    {
        auto camera = Open(1);
        EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, SamplePath(sample.file), nullptr), 0);
    }
    machine->settle();
    ASSERT_TRUE(machine->droBootLoader());
    const Bytes firmware = FirmwareImages::fx3FirmwareSection(sample.bytes);
    EXPECT_EQ(machine->droBootLoader()->ramAt(0x40008000, firmware.size()), firmware);
    EXPECT_TRUE(machine->droPresent());
    std::vector<std::string> devices;
    EXPECT_EQ(KvDiscoverCameraDevices(devices), 4);
    auto back = Open(1);
    std::string bridge;
    EXPECT_EQ(KvGetUSBFirmwareVersion(back, bridge), 0);
    EXPECT_EQ(bridge, "24.08.03.01");
    EXPECT_EQ(McuVersion(back), "24.07.01.01");
}

// ---- A device that leaves in the middle of a write ----

TEST_F(FirmwareMachine, CameraThatVanishesMidWriteFailsTheUpgrade)
{
    struct Row {
        Device device;
        int index;
        const char* road;
        std::size_t bytes;
    };
    const Row rows[] = {{Device::TiCamera, 1, "mcu-ti", 2048},
                        {Device::NxpCamera, 2, "mcu-nxp", 2048},
                        {Device::QapoCamera, 3, "qapo-bootdata", 64 * 1024}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.road);
        auto camera = Open(row.index);
        const auto& bridge = row.index == 1   ? machine->tiCamera().camera.bridge
                             : row.index == 2 ? machine->nxpCamera().camera.bridge
                                              : machine->qapoCamera().bridge;
        machine->vanishMidWrite(row.device, row.bytes);
        Recorded progress;
        EXPECT_NE(KvUpgradeSensorFW(camera, SamplePath(FirmwareSamples::find(row.road).file), progress.callback()), 0);
        EXPECT_TRUE(bridge->vanished());
        // Gone, it answers nothing; plugged in again, it answers as before the write.
        std::string version;
        EXPECT_NE(KvGetUSBFirmwareVersion(camera, version), 0);
        machine->reconnect(row.device);
        EXPECT_FALSE(bridge->vanished());
        EXPECT_EQ(KvGetUSBFirmwareVersion(camera, version), 0);
        EXPECT_EQ(version, "24.07.03.01");
    }
}

TEST_F(FirmwareMachine, MipiBoardThatVanishesMidWriteFailsTheUpgrade)
{
    const FirmwareSample sample = FirmwareSamples::find("mcu-ti");
    machine->vanishMidWrite(Device::MipiBoard, 1024);
    Recorded progress;
    EXPECT_NE(KvUpgradeSensorFWByI2C(4, "/dev/v4l-subdev0", SamplePath(sample.file), progress.callback(), "", 0x48), 0);
    EXPECT_TRUE(machine->mipiBus()->vanished());
}

TEST_F(FirmwareMachine, Fx20ThatVanishesMidWriteFailsTheUpgrade)
{
    const FirmwareSample sample = FirmwareSamples::find("fx20");
    machine->vanishMidWrite(Device::Fx20, 40000);
    EXPECT_NE(KvUpgradeFX20FW(SamplePath(sample.file), nullptr), 0);
    EXPECT_TRUE(machine->fx20()->vanished());
    EXPECT_EQ(machine->fx20()->starts(), 0);
}

}  // namespace
