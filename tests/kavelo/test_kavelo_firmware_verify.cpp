// kavelo firmware verify on the simulated firmware machine: what a device holds compared with an
// image, writing nothing, on every road whose device can be read (the QAPO boot-data EEPROM, the
// MCUs through their TI and NXP loaders, over USB and over I2C), and "cannot be read back" (status
// 4) on the others. Each readable road is verified after a whole write (the same), with one byte
// changed at the start, the middle and the end of what the write puts in (different), and after a
// write cut part way (different); the device's memory is the same after every verify, and a board
// is left as it was found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_firmware_verify {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::Bytes;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;

constexpr std::size_t kEeprom = kvtest::BootDataEepromModel::kSize;
const std::set<std::string> kKeys = {"device", "road",           "image",           "compared",
                                     "same",   "first_difference", "bytes_compared", "reason"};

std::string Sample(const char* road)
{
    return std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road).file;
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Where an MCU image's firmware lies in the flash: the control section's start, and the boot
// data's middle and last byte.
struct McuPlaces {
    std::uint32_t start, middle, end;
};

McuPlaces PlacesOf(const Bytes& image)
{
    const std::uint32_t bootData = Le32(image, 12), bootLength = Le32(image, 16);
    return {Le32(image, 4), bootData + bootLength / 2, bootData + bootLength - 1};
}

class FirmwareVerify : public kavelotest::FirmwareMachineTestbed {
protected:
    FirmwareVerify() : FirmwareMachineTestbed("kavelo-test-verify") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        // The QAPO camera's sensor has an ID of its own, which a whole write stamps.
        machine->qapoCamera().ap1302->setFuseId(0x20, 0x3800, {0x0F0E, 0x0D0C, 0x0B0A, 0x0908, 0x0706, 0x0504,
                                                               0x0302, 0x0100});
    }

    kavelotest::RunOptions onMachine(kavelotest::RunOptions options = {}) const override
    {
        options.environment.insert(options.environment.begin(), "KAVELO_STATE_DIR=" + folder + "/state");
        return FirmwareMachineTestbed::onMachine(std::move(options));
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, onMachine(std::move(options)));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // The run killed with SIGKILL once standard error holds `when`.
    void killedAt(const std::vector<std::string>& arguments, const std::string& when)
    {
        kavelotest::RunOptions options;
        options.actWhenErrorShows = when;
        options.action = [] { kavelotest::KillKaveloRuns(); };
        const auto run = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, onMachine(options));
        EXPECT_EQ(run.signal, SIGKILL) << run.err;
    }
};

// One road that can be read back: its write, its verify, the memory it compares, how one byte of
// it is changed, and how a write is cut part way.
struct ReadableRoad {
    const char* name;
    std::vector<std::string> write;
    std::vector<std::string> verify;
    std::function<Bytes(const Machine&)> memory;
    std::function<void(Machine&, const char* where)> change;  // "start", "middle", "end"
    std::function<void()> cut;
    std::string compared;  // the "compared:" line's start
    std::function<std::vector<std::uint8_t>(const Machine&)> modes;  // the board's switch requests
    std::function<std::size_t(const Machine&)> writes;               // what the device was asked to write
    std::function<bool(const Machine&)> inLoader;                    // a boot loader holds the board
};

void Flip(const std::shared_ptr<kvtest::BootLoaderChip>& loader, std::uint32_t address)
{
    Bytes cell = loader->flash(address, 1);
    cell[0] ^= 0x01;
    loader->setFlash(address, cell);
}

TEST_F(FirmwareVerify, EveryReadableRoadComparesWithoutWritingAndLeavesTheBoardAsItWas)
{
    const Bytes bootData = FirmwareSamples::find("qapo-bootdata").bytes;
    const McuPlaces ti = PlacesOf(FirmwareSamples::find("mcu-ti").bytes);
    const McuPlaces nxp = PlacesOf(FirmwareSamples::find("mcu-nxp").bytes);
    auto at = [](const McuPlaces& places, const char* where) {
        const std::string w = where;
        return w == "start" ? places.start : w == "middle" ? places.middle : places.end;
    };
    const std::string mcuCompared = "compared: the MCU's control and boot-data sections, through its boot loader";
    const std::vector<ReadableRoad> roads = {
        {"QAPO boot data", {"firmware", "upgrade", Sample("qapo-bootdata"), "-c", "3", "--yes"},
         {"firmware", "verify", Sample("qapo-bootdata"), "-c", "3"},
         [](const Machine& m) { return m.qapoCamera().eeprom->memory(0, kEeprom); },
         [size = bootData.size()](Machine& m, const char* where) {
             const std::string w = where;
             const std::uint32_t address = w == "start" ? 0 : w == "middle" ? size / 2 : size - 1;
             Bytes cell = m.qapoCamera().eeprom->memory(address, 1);
             cell[0] ^= 0x01;
             m.qapoCamera().eeprom->fill(address, cell);
         },
         // Cut after its last page, before the stamp: the image's own header is there.
         [this, bootData] { machine->qapoCamera().eeprom->fill(0, bootData); },
         "compared: the boot-data EEPROM, " + std::to_string(bootData.size()) + " bytes from its start",
         [](const Machine&) { return std::vector<std::uint8_t>{}; },
         [](const Machine& m) { return m.qapoCamera().eeprom->writes().size(); },
         [](const Machine&) { return false; }},
        {"MCU, TI loader over USB", {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"},
         {"firmware", "verify", Sample("mcu-ti"), "-c", "1"},
         [](const Machine& m) { return m.tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); },
         [ti, at](Machine& m, const char* where) { Flip(m.tiLoader(), at(ti, where)); },
         [this] {
             killedAt({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes", "--allow-reinstall"}, "writing MCU firmware: 50%");
         },
         mcuCompared, [](const Machine& m) { return m.tiCamera().camera.mcu->modeRequests(); },
         [](const Machine& m) { return m.tiLoader()->erases().size(); },
         [](const Machine& m) { return m.tiLoader()->active(); }},
        {"MCU, NXP loader over USB", {"firmware", "upgrade", Sample("mcu-nxp"), "-c", "2", "--yes"},
         {"firmware", "verify", Sample("mcu-nxp"), "-c", "2"},
         [](const Machine& m) { return m.nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize); },
         [nxp, at](Machine& m, const char* where) { Flip(m.nxpLoader(), at(nxp, where)); },
         [this] {
             killedAt({"firmware", "upgrade", Sample("mcu-nxp"), "-c", "2", "--yes", "--allow-reinstall"}, "writing MCU firmware: 50%");
         },
         mcuCompared, [](const Machine& m) { return m.nxpCamera().camera.mcu->modeRequests(); },
         [](const Machine& m) { return m.nxpLoader()->erases().size() + m.nxpLoader()->dataPacketSizes().size(); },
         [](const Machine& m) { return m.nxpLoader()->active(); }},
        {"MCU, TI loader over I2C",
         {"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
         {"firmware", "verify", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev},
         [](const Machine& m) { return m.mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); },
         [ti, at](Machine& m, const char* where) { Flip(m.mipiLoader(), at(ti, where)); },
         [this] {
             killedAt({"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev,
                         "--yes", "--allow-reinstall"},
                        "writing MCU firmware: 50%");
         },
         mcuCompared, [](const Machine& m) { return m.mipiMcu()->modeRequests(); },
         [](const Machine& m) { return m.mipiLoader()->erases().size(); },
         [](const Machine& m) { return m.mipiLoader()->active(); }},
    };
    for (const ReadableRoad& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(kavelo(road.write).status, 0);
        // Verified: nothing written, the memory as it was, the board's switch back where it was.
        auto verified = [&](int status, const std::string& result) {
            const Bytes memory = road.memory(*machine);
            const std::size_t writes = road.writes(*machine);
            const std::vector<std::uint8_t> modes = road.modes(*machine);
            const bool inLoader = road.inLoader(*machine);
            const auto run = kavelo(road.verify);
            EXPECT_EQ(road.inLoader(*machine), inLoader) << "the board is not left as it was found";
            EXPECT_EQ(run.status, status) << run.out << run.err;
            EXPECT_THAT(run.out, HasSubstr(road.compared));
            EXPECT_THAT(run.out, HasSubstr("result:   " + result));
            EXPECT_EQ(road.writes(*machine), writes);
            EXPECT_EQ(road.memory(*machine), memory);
            const std::vector<std::uint8_t> after = road.modes(*machine);
            if (after.size() > modes.size()) {
                EXPECT_EQ(after.back(), modes.empty() ? 0 : modes.back()) << "the board's switch is left moved";
            }
            return run;
        };
        verified(0, "the same: the device holds the image\n");
        std::vector<std::string> reinstall = road.write;
        reinstall.push_back("--allow-reinstall");
        std::vector<std::string> withJson = road.verify;
        withJson.push_back("--json");
        const auto document = kavelotest::Parse(kavelo(withJson).out);
        EXPECT_EQ(kavelotest::Keys(document), kKeys);
        EXPECT_TRUE(document["same"].IsBool() && document["same"].GetBool());

        for (const char* where : {"start", "middle", "end"}) {
            SCOPED_TRACE(where);
            const Bytes whole = road.memory(*machine);
            road.change(*machine, where);
            verified(1, "different");
            EXPECT_EQ(kavelo(reinstall).status, 0);  // written whole again
            ASSERT_EQ(road.memory(*machine), whole);
        }

        SCOPED_TRACE("a write cut part way");
        road.cut();
        EXPECT_EQ(road.inLoader(*machine), road.name != std::string("QAPO boot data"));
        verified(1, "different");
        EXPECT_EQ(kavelo(road.write).status, 0);
        verified(0, "the same");
    }
}

// Where the device offers kavelo no read, the answer says so, status 4, and nothing is asked of
// the device.
TEST_F(FirmwareVerify, RoadsThatCannotBeReadBackSaySoWithStatus4)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {{"firmware", "verify", Sample("fx3"), "--bridge", Machine::kFx3Port, "--target", "ram"},
         "the FX3's RAM offers no read"},
        {{"firmware", "verify", Sample("fx3"), "--bridge", Machine::kFx3Port, "--target", "spi"},
         "the FX3's SPI flash offers no read"},
        {{"firmware", "verify", Sample("fx3"), "--bridge", Machine::kFx3Port, "--target", "eeprom"},
         "the FX3's I2C EEPROM is read only by its flash programmer"},
        {{"firmware", "verify", Sample("fx3"), "-c", "1", "--target", "eeprom"},
         "the FX3's I2C EEPROM is read only by its flash programmer"},
        {{"firmware", "verify", Sample("fx20"), "--bridge", Machine::kFx20Port},
         "the FX20's bitstream flash and firmware RAM offer no read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments[2] + " " + row.arguments[4]);
        const auto run = kavelo(row.arguments);
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_THAT(run.out, HasSubstr("result:   cannot be read back: " + row.reason));
        EXPECT_THAT(run.err, HasSubstr("cannot be read back"));
        std::vector<std::string> json = row.arguments;
        json.push_back("--json");
        const auto document = kavelotest::Parse(kavelo(json).out);
        EXPECT_TRUE(document["same"].IsNull());
        EXPECT_THAT(std::string(document["reason"].GetString()), HasSubstr(row.reason));
    }
    EXPECT_EQ(kavelotest::UndocumentedKeys({&kKeys}), std::vector<std::string>{});
    EXPECT_TRUE(machine->fx3BootLoader()->vendorTransfers().empty());
    EXPECT_TRUE(machine->fx20()->vendorTransfers().empty());
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
}

}  // namespace kavelo_firmware_verify
}  // namespace
