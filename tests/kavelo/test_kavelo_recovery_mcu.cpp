// A write through a board MCU's boot loader cut short, on the simulated firmware machine: the
// writer killed at one of its progress lines, or the board pulled (its camera, or the MIPI
// board's I2C bus) after some bytes, each with or without a power cycle after. Then the same
// command is run again: it must end with status 0, read back what it wrote, and leave the
// loader's flash byte for byte as a write that was never cut leaves it (that write is made after,
// from the flash the board held before the cut).
//
// A board cut after the boot data (which carry the version) went in and then powered off and on
// runs the new version: only the firmware history, which holds the write that did not end, tells
// the same command to write it again rather than answer "already at". Without the power cycle the
// loader still holds the board, and the same command finishes it as it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KaveloRun.h"
#include "FirmwareMachineTestbed.h"
#include "KaveloTestbed.h"
#include "KaveloSDK.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TestbedTest.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_recovery_mcu {

using ::testing::HasSubstr;
using kvtest::Bytes;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;


enum class Road { TiUsb, NxpUsb, TiI2c, ProductInfo, Intrinsics };
enum class Cut { Kill, Pull };

struct CutCase {
    const char* name;
    Road road;
    Cut cut;
    const char* line;   // Kill: the progress line at which the writer is killed
    std::size_t bytes;  // Pull: the bytes of write data that reach the board before it goes
    bool powerCycle;    // after the cut; else a pulled board is plugged in again
    bool reinstall;     // the board already runs the new version: the history finishes it
    // Pull: the bytes are counted from when standard error shows this (the plan's reads of the
    // board before the write count too otherwise).
    const char* armAt = nullptr;
};

std::ostream& operator<<(std::ostream& out, const CutCase& row) { return out << row.name; }

// The TI MCU's calibration section and a lens to write there: 1920 x 1080.
constexpr std::uint32_t kTiCalibration = 0x1F800;

Bytes CalibrationSection()
{
    Bytes out{0x07, 0x80, 0x04, 0x38};
    for (float value : {1000.5f, 1001.25f, 960.0f, 540.0f, 0.1f, -0.25f, 0.0f, 0.001f, -0.002f}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    out.resize(0x400, 0xFF);
    return out;
}

class KaveloMcuMachine : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloMcuMachine() : FirmwareMachineTestbed("kavelo-recovery") {}

    kavelotest::RunOptions onMachine(kavelotest::RunOptions options = {}) const override
    {
        options.timeout = std::chrono::seconds(120);
        return FirmwareMachineTestbed::onMachine(std::move(options));
    }

    std::string sample(const std::string& road) const
    {
        return std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road).file;
    }

    std::string calibratedImage()
    {
        kvtest::QapuImageBuilder image;
        image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(16, 0xAB), std::nullopt};
        image.calibration = kvtest::QapuImageBuilder::Record{kTiCalibration, CalibrationSection(), std::nullopt};
        const Bytes bytes = image.build();
        const std::string path = folder + "/calibrated.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The command of a road, as the user types it.
    std::vector<std::string> command(Road road)
    {
        switch (road) {
        case Road::TiUsb: return {"firmware", "upgrade", sample("mcu-ti"), "-c", "1", "--yes"};
        case Road::NxpUsb: return {"firmware", "upgrade", sample("mcu-nxp"), "-c", "2", "--yes"};
        case Road::TiI2c:
            return {"firmware", "upgrade", sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"};
        case Road::ProductInfo: return {"firmware", "product-info", sample("product-info-ti"), "-c", "1", "--yes"};
        case Road::Intrinsics: return {"intrinsics", "write", "-c", "1", calibratedImage(), "--yes"};
        }
        return {};
    }

    Device device(Road road) const
    {
        switch (road) {
        case Road::NxpUsb: return Device::NxpCamera;
        case Road::TiI2c: return Device::MipiBoard;
        default: return Device::TiCamera;
        }
    }

    std::shared_ptr<kvtest::BootLoaderChip> loader(Road road) const
    {
        switch (road) {
        case Road::NxpUsb: return machine->nxpLoader();
        case Road::TiI2c: return machine->mipiLoader();
        default: return machine->tiLoader();
        }
    }

    Bytes flash(Road road) const
    {
        const std::size_t size = road == Road::NxpUsb ? kvtest::NxpBootLoaderModel::kFlashSize
                                                      : kvtest::TiBootLoaderModel::kFlashSize;
        return loader(road)->flash(0, size);
    }

    // What a finished write of the road answers on standard output.
    static std::string readBack(Road road)
    {
        switch (road) {
        case Road::ProductInfo: return "it reads back product QAPU-AR0234";
        case Road::Intrinsics: return "it reads back:";
        default: return "it reads back 24.08.01.00";
        }
    }

    kavelotest::RunResult run(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        return runOnMachine(arguments, std::move(options));
    }
};

class KaveloRecoveryMcu : public KaveloMcuMachine, public ::testing::WithParamInterface<CutCase> {};

TEST_P(KaveloRecoveryMcu, TheSameCommandFinishesTheWriteAsIfItWereNeverCut)
{
    const CutCase& row = GetParam();
    const Bytes before = flash(row.road);
    std::vector<std::string> arguments = command(row.road);

    // The cut.
    kavelotest::RunOptions options;
    if (row.cut == Cut::Kill) {
        options.signalToSend = SIGKILL;
        options.signalWhenErrorShows = row.line;
    } else if (row.armAt) {
        options.actWhenErrorShows = row.armAt;
        options.action = [this, &row] { machine->vanishMidWrite(device(row.road), row.bytes); };
    } else {
        machine->vanishMidWrite(device(row.road), row.bytes);
    }
    const auto cut = run(arguments, options);
    ASSERT_FALSE(cut.timedOut) << cut.err;
    if (row.cut == Cut::Kill) {
        ASSERT_EQ(cut.signal, SIGKILL) << "the write ended before the line it was to be killed at: " << cut.err;
    } else {
        ASSERT_EQ(cut.status, 1) << cut.err;
        // The advice is this program's next step, which the run below takes.
        EXPECT_THAT(cut.err, HasSubstr("run the same command again ("));
    }
    ASSERT_NE(flash(row.road), before) << "the cut came before anything was erased";
    if (row.powerCycle)
        machine->powerCycle(device(row.road));
    else if (row.cut == Cut::Pull)
        machine->reconnect(device(row.road));

    // The same command, also where the board runs the new version already.
    const auto finished = run(arguments);
    ASSERT_FALSE(finished.timedOut) << finished.err;
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_THAT(finished.out, HasSubstr(readBack(row.road))) << finished.err;
    const bool firmware = row.road == Road::TiUsb || row.road == Road::NxpUsb || row.road == Road::TiI2c;
    if (firmware && row.reinstall) {
        EXPECT_THAT(finished.err, HasSubstr("did not end: this write finishes it"));
    }
    if (firmware && !row.reinstall) {
        EXPECT_THAT(finished.err, HasSubstr("): writing 24.08.01.00 will finish it"));
        EXPECT_THAT(finished.err, HasSubstr("the product and version checks that need a running MCU are skipped"));
    }
    const Bytes recovered = flash(row.road);

    // The write never cut, from the flash the board held before, on the board powered afresh.
    loader(row.road)->setFlash(0, before);
    machine->powerCycle(device(row.road));
    const auto whole = run(arguments);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(recovered == flash(row.road)) << "the flash differs from a write that was never cut";
}

// After a killed write, list and info name the board in its boot loader and the command that
// finishes it, never a version read from the loader's bytes nor the library's refusals.
TEST_F(KaveloMcuMachine, ListAndInfoNameABoardInItsBootLoader)
{
    struct Row {
        Road road;
        std::string index;
        std::string serial;      // what the advice names the camera by: it names it after a replug too
        std::string notVersion;  // what the board's version register reads now
    };
    const Row rows[] = {{Road::TiUsb, "1", "SIM0000001", "81.255.255.255"},
                        {Road::NxpUsb, "2", "SIM0000002", "00.00.00.00"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        kavelotest::RunOptions options;
        options.signalToSend = SIGKILL;
        options.signalWhenErrorShows = "writing MCU firmware: 20%";
        ASSERT_EQ(run(command(row.road), options).signal, SIGKILL);
        const std::string advice = "in its boot loader: needs firmware (kavelo firmware upgrade IMAGE -c " + row.serial + ")";

        const auto listed = run({"list"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_THAT(listed.out, HasSubstr("camera " + row.index + " "));
        EXPECT_THAT(listed.out, HasSubstr(" is " + advice + "\n"));
        const auto listedJson = run({"list", "--json"});
        const rapidjson::Document cameras = kavelotest::Parse(listedJson.out);
        ASSERT_TRUE(cameras.HasMember("cameras"));
        for (const auto& camera : cameras["cameras"].GetArray()) {
            const std::string index = std::to_string(camera["index"].GetInt());
            SCOPED_TRACE("camera " + index);
            const bool mcu = index == "1" || index == "2";
            if (index == row.index) {
                EXPECT_EQ(kavelotest::Text(camera["state"]), "boot_loader");
                EXPECT_EQ(kavelotest::Text(camera["needs"]), "mcu_firmware");
            } else if (mcu) {
                EXPECT_EQ(kavelotest::Text(camera["state"]), "running");
                EXPECT_TRUE(camera["needs"].IsNull());
            } else {
                EXPECT_TRUE(camera["state"].IsNull());
                EXPECT_TRUE(camera["needs"].IsNull());
            }
        }

        const auto info = run({"info", "-c", row.index});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_THAT(info.out, HasSubstr("state                    " + advice + "\n"));
        EXPECT_THAT(info.out, HasSubstr("qapu_firmware_version    unavailable: the board is " + advice));
        EXPECT_THAT(info.out, ::testing::Not(HasSubstr(row.notVersion)));
        EXPECT_THAT(info.err, ::testing::Not(HasSubstr("[error]")));
        const auto infoJson = run({"info", "-c", row.index, "--json"});
        const rapidjson::Document document = kavelotest::Parse(infoJson.out);
        ASSERT_TRUE(document.HasMember("camera") && document.HasMember("info"));
        EXPECT_EQ(kavelotest::Text(document["camera"]["state"]), "boot_loader");
        EXPECT_EQ(kavelotest::Text(document["camera"]["needs"]), "mcu_firmware");
        EXPECT_FALSE(document["info"].HasMember("qapu_firmware_version"));
        EXPECT_EQ(kavelotest::Text(document["info"]["mcu_type"]), row.road == Road::TiUsb ? "ti" : "nxp");

        // The same command finishes it, and the board runs again.
        EXPECT_EQ(run(command(row.road)).status, 0);
        const rapidjson::Document after = kavelotest::Parse(run({"list", "--json"}).out);
        for (const auto& camera : after["cameras"].GetArray())
            if (std::to_string(camera["index"].GetInt()) == row.index) {
                EXPECT_EQ(kavelotest::Text(camera["state"]), "running");
            }
    }
}

// Progress lines of the roads ("writing MCU firmware: 40%"). The TI firmware goes in as its
// control section (to 50 %) and then its boot data; the NXP firmware as its control section (to
// 30 %, checked to 50 %) and then its boot data. Bytes: the firmware images carry 5245 bytes, the
// control section's 4096 first.
const CutCase kCases[] = {
    {"TiUsbKilledAt0", Road::TiUsb, Cut::Kill, "writing MCU firmware: 0%", 0, false, false},
    {"TiUsbKilledAt20ThenPowerCycled", Road::TiUsb, Cut::Kill, "writing MCU firmware: 20%", 0, true, false},
    {"TiUsbKilledAt40", Road::TiUsb, Cut::Kill, "writing MCU firmware: 40%", 0, false, false},
    {"TiUsbKilledAt70", Road::TiUsb, Cut::Kill, "writing MCU firmware: 70%", 0, false, false},
    {"TiUsbKilledAt70ThenPowerCycled", Road::TiUsb, Cut::Kill, "writing MCU firmware: 70%", 0, true, true},
    {"TiUsbPulledAfter600Bytes", Road::TiUsb, Cut::Pull, nullptr, 600, false, false},
    {"TiUsbPulledAfter2000BytesThenPowerCycled", Road::TiUsb, Cut::Pull, nullptr, 2000, true, false},
    {"TiUsbPulledAfter3500Bytes", Road::TiUsb, Cut::Pull, nullptr, 3500, false, false},

    {"NxpUsbKilledAt0", Road::NxpUsb, Cut::Kill, "writing MCU firmware: 0%", 0, false, false},
    {"NxpUsbKilledAt10ThenPowerCycled", Road::NxpUsb, Cut::Kill, "writing MCU firmware: 10%", 0, true, false},
    {"NxpUsbKilledAt40", Road::NxpUsb, Cut::Kill, "writing MCU firmware: 40%", 0, false, false},
    {"NxpUsbKilledAt60", Road::NxpUsb, Cut::Kill, "writing MCU firmware: 60%", 0, false, false},
    {"NxpUsbKilledAt90ThenPowerCycled", Road::NxpUsb, Cut::Kill, "writing MCU firmware: 90%", 0, true, true},
    {"NxpUsbPulledAfter600Bytes", Road::NxpUsb, Cut::Pull, nullptr, 600, false, false},
    {"NxpUsbPulledAfter2000BytesThenPowerCycled", Road::NxpUsb, Cut::Pull, nullptr, 2000, true, false},
    {"NxpUsbPulledAfter3500Bytes", Road::NxpUsb, Cut::Pull, nullptr, 3500, false, false},

    {"TiI2cKilledAt0ThenPowerCycled", Road::TiI2c, Cut::Kill, "writing MCU firmware: 0%", 0, true, false},
    {"TiI2cKilledAt20", Road::TiI2c, Cut::Kill, "writing MCU firmware: 20%", 0, false, false},
    {"TiI2cKilledAt40ThenPowerCycled", Road::TiI2c, Cut::Kill, "writing MCU firmware: 40%", 0, true, false},
    {"TiI2cKilledAt80", Road::TiI2c, Cut::Kill, "writing MCU firmware: 80%", 0, false, false},
    {"TiI2cKilledAt80ThenPowerCycled", Road::TiI2c, Cut::Kill, "writing MCU firmware: 80%", 0, true, true},
    {"TiI2cPulledAfter600BytesThenPowerCycled", Road::TiI2c, Cut::Pull, nullptr, 600, true, false},
    {"TiI2cPulledAfter2000Bytes", Road::TiI2c, Cut::Pull, nullptr, 2000, false, false},
    {"TiI2cPulledAfter3500BytesThenPowerCycled", Road::TiI2c, Cut::Pull, nullptr, 3500, true, false},

    {"ProductInfoKilledAt0", Road::ProductInfo, Cut::Kill, "writing product information: 0%", 0, false, false},
    {"ProductInfoKilledAt0ThenPowerCycled", Road::ProductInfo, Cut::Kill, "writing product information: 0%", 0, true,
     false},
    // The product record is one frame of 128 bytes: erased at 0 %, programmed by 90 %.
    {"ProductInfoKilledAt90", Road::ProductInfo, Cut::Kill, "writing product information: 90%", 0, false, false},
    {"ProductInfoKilledAt90ThenPowerCycled", Road::ProductInfo, Cut::Kill, "writing product information: 90%", 0,
     true, false},
    // Pulled once the write has begun: after its erase (80 bytes), in its one program frame (150).
    {"ProductInfoPulledAfter80Bytes", Road::ProductInfo, Cut::Pull, nullptr, 80, false, false, "locked:"},
    {"ProductInfoPulledAfter80BytesThenPowerCycled", Road::ProductInfo, Cut::Pull, nullptr, 80, true, false,
     "locked:"},
    {"ProductInfoPulledAfter150Bytes", Road::ProductInfo, Cut::Pull, nullptr, 150, false, false, "locked:"},
    {"ProductInfoPulledAfter150BytesThenPowerCycled", Road::ProductInfo, Cut::Pull, nullptr, 150, true, false,
     "locked:"},

    {"IntrinsicsKilledAt0", Road::Intrinsics, Cut::Kill, "writing the intrinsics: 0%", 0, false, false},
    {"IntrinsicsKilledAt0ThenPowerCycled", Road::Intrinsics, Cut::Kill, "writing the intrinsics: 0%", 0, true, false},
    {"IntrinsicsKilledAt40", Road::Intrinsics, Cut::Kill, "writing the intrinsics: 4", 0, false, false},
    {"IntrinsicsKilledAt40ThenPowerCycled", Road::Intrinsics, Cut::Kill, "writing the intrinsics: 4", 0, true, false},
    {"IntrinsicsPulledAfter200Bytes", Road::Intrinsics, Cut::Pull, nullptr, 200, false, false},
    {"IntrinsicsPulledAfter200BytesThenPowerCycled", Road::Intrinsics, Cut::Pull, nullptr, 200, true, false},
    {"IntrinsicsPulledAfter700Bytes", Road::Intrinsics, Cut::Pull, nullptr, 700, false, false},
    {"IntrinsicsPulledAfter700BytesThenPowerCycled", Road::Intrinsics, Cut::Pull, nullptr, 700, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cuts, KaveloRecoveryMcu, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace kavelo_recovery_mcu
}  // namespace
