// The FX20 programmer against the emulated FX20: erase, bitstream chunks with their status reads,
// firmware RAM and start, byte for byte; opening retries and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "BridgeRig.h"
#include "KvFirmwareApi.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "harness/TestbedTest.h"

namespace {

using bridgetest::Bytes;
using bridgetest::Pattern;
using ::testing::ElementsAre;

// A combined image of the given parts (either may be empty: left out).
std::string CombinedImage(const std::string& name, const Bytes& fpga, const Bytes& fx20)
{
    // Each non-empty part is written to a scratch file (name.bit, name.fw) and loaded from there,
    // so the builder sees only the parts a test supplies; the built image goes beside them as
    // name.img.
    KvFX20ImageBuilder builder;
    if (!fpga.empty())
        builder.loadFpgaBitstream(bridgetest::WriteFile(name + ".bit", fpga));
    if (!fx20.empty())
        builder.loadFx20Firmware(bridgetest::WriteFile(name + ".fw", fx20));
    const std::string path = bridgetest::kScratch + "/" + name + ".img";
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void; a
    // failed build is reported, but the path is still returned.
    EXPECT_EQ(builder.buildCombinedImage(path), Success);
    return path;
}

class Fx20Programmer : public bridgetest::BridgeTest {};

TEST_F(Fx20Programmer, CombinedImageProgramsTheFlashThenTheFirmware)
{
    // A 70000-byte bitstream takes 35 chunks of 2048 bytes (34 full, 368 left over), and the
    // 1000-byte firmware takes two RAM writes of 512 and 488.
    auto fx20 = rig->addFx20("1-1");
    const Bytes fpga = Pattern(70000);
    const Bytes firmware = Pattern(1000, 5);

    ASSERT_EQ(KvUpgradeFX20FW(CombinedImage("both", fpga, firmware), progress.callback()), 0);

    EXPECT_TRUE(fx20->violations().empty());
    EXPECT_EQ(fx20->flash(0, fpga.size()), fpga);
    // The last chunk carries 368 bytes of the bitstream and zeros up to 2048.
    EXPECT_EQ(fx20->flash(fpga.size(), 1680), Bytes(1680, 0));
    EXPECT_EQ(fx20->firmware(firmware.size()), firmware);
    EXPECT_EQ(fx20->starts(), 1);
    EXPECT_TRUE(fx20->claimedInterfaces().empty());

    const auto transfers = fx20->vendorTransfers();
    // Four erase transfers, two per chunk (write and status read) and three for the firmware: 4 +
    // 70 + 3 = 77.
    ASSERT_EQ(transfers.size(), 4u + 70u + 3u);
    std::vector<std::tuple<int, int, int, int, int>> heads;  // type, request, value, index, length
    for (const auto& t : transfers)
        heads.emplace_back(t.setup.requestType, t.setup.request, t.setup.value, t.setup.index, t.setup.length);
    // Each sector is erased with B4, its number in wIndex, and then polled with a one-byte B5
    // read; sectors 0 and 1 are erased before any bitstream data.
    EXPECT_EQ(heads[0], std::make_tuple(0x40, 0xB4, 0, 0, 0));
    EXPECT_EQ(heads[1], std::make_tuple(0xC0, 0xB5, 1, 0, 1));
    EXPECT_EQ(heads[2], std::make_tuple(0x40, 0xB4, 0, 1, 0));
    EXPECT_EQ(heads[3], std::make_tuple(0xC0, 0xB5, 1, 1, 1));
    // Chunk k goes out as a 2048-byte B2 write and comes back through a 2048-byte B3 read, both
    // with k in wIndex; the last, partial chunk is still sent at full length.
    for (int k = 0; k < 35; ++k) {
        EXPECT_EQ(heads[4 + 2 * k], std::make_tuple(0x40, 0xB2, 0, k, 2048));
        EXPECT_EQ(heads[5 + 2 * k], std::make_tuple(0xC0, 0xB3, 0, k, 2048));
    }
    // The firmware lands at 0x8000 in 512-byte pieces: 0x8000 + 512 = 0x8200 for the remaining
    // 1000 - 512 = 488 bytes, and then E0 starts it.
    EXPECT_EQ(heads[74], std::make_tuple(0x40, 0xA0, 0x8000, 0x1000, 512));
    EXPECT_EQ(heads[75], std::make_tuple(0x40, 0xA0, 0x8200, 0x1000, 488));
    EXPECT_EQ(heads[76], std::make_tuple(0x40, 0xE0, 0, 0, 0));

    // FPGA after chunks 0, 10, 20, 30 and at its end, halved; then the firmware from 50 on.
    EXPECT_THAT(progress.values, ElementsAre(1, 16, 30, 45, 50, 75, 100, 100));
    // Traced for the progress above: chunk 10 ends at 11 * 2048 = 22528 of 70000 bytes, 32
    // percent, halved to 16; the firmware's first 512 of 1000 bytes add half of 51.2 percent to
    // 50, giving 75.
    EXPECT_EQ(bridgetest::CountEnding(log, "[KvFX20] Firmware upgrade completed successfully"), 1u);
}

TEST_F(Fx20Programmer, FirmwareAloneReportsTheTransferUnchanged)
{
    auto fx20 = rig->addFx20("1-1");
    const Bytes firmware = Pattern(6000, 3);

    // With no bitstream, nothing is erased and the firmware's progress spans the whole 0 to 100
    // range: 512 / 6000 is 8 percent, and 5632 / 6000 is 93.
    ASSERT_EQ(KvUpgradeFX20FW(CombinedImage("fw", {}, firmware), progress.callback()), 0);

    EXPECT_TRUE(fx20->erasedSectors().empty());
    EXPECT_EQ(fx20->firmware(firmware.size()), firmware);
    // Chunks 0 and 10 of 12: 512 and 5632 of 6000 bytes.
    EXPECT_THAT(progress.values, ElementsAre(8, 93, 100, 100));
}

// No FX20 is added to the rig, so every open finds nothing.
TEST_F(Fx20Programmer, MissingDeviceIsRetriedTenTimes)
{
    const std::string path = CombinedImage("fw", {}, Pattern(600));

    KvFX20FirmwareUpgrade upgrade;
    EXPECT_EQ(upgrade.StartFX20FWUpgrade(path, progress.callback()), -1);

    EXPECT_EQ(upgrade.getLastError(), "Failed to open device after 10 attempts: ");
    for (int attempt = 1; attempt <= 9; ++attempt)
        EXPECT_EQ(log.count("[KvFX20] Device not found, retrying... (" + std::to_string(attempt) + "/10)"), 1u);
    EXPECT_EQ(log.count("[KvFX20] Device not found"), 10u);
    // Nine one-second pauses for ten attempts: none follows the last one.
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(9, 1000000));
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(Fx20Programmer, FailedEraseClosesTheDeviceWithTheSectorInTheError)
{
    auto fx20 = rig->addFx20("1-1");
    // Only the first URB submission fails with EIO, and the error text shows it was the sector-0
    // erase.
    fx20->failNext(1, EIO, kvtest::RequestMatch(USBDEVFS_SUBMITURB));

    KvFX20FirmwareUpgrade upgrade;
    EXPECT_EQ(upgrade.StartFX20FWUpgrade(CombinedImage("both", Pattern(100), Pattern(600)), progress.callback()), -1);

    EXPECT_EQ(upgrade.getLastError(), "FPGA programming failed: Flash erase (B4) failed at sector 0");
    EXPECT_EQ(log.count("[KvFX20] Flash erase (B4) failed at sector 0"), 1u);
    // The failure path still releases the interface it claimed.
    EXPECT_TRUE(fx20->claimedInterfaces().empty());
    // The firmware RAM stays zero: nothing after the failed FPGA step is sent.
    EXPECT_TRUE(fx20->firmware(600) == Bytes(600, 0));
}

TEST_F(Fx20Programmer, ImagesThatDoNotLoadOrValidateSendNothing)
{
    auto fx20 = rig->addFx20("1-1");
    // A 68-byte file extended to 1 GiB gives a sparse file whose size alone makes the loader
    // refuse it as an invalid format.
    const std::string huge = bridgetest::WriteFile("huge.img", Bytes(68, 0));
    ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0);  // sparse: no disk is used
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases{
        {bridgetest::kScratch + "/missing.img", "Failed to load combined image: Image file not found"},
        {bridgetest::WriteText("plain.hex", ":0100000000FF\n"), "Failed to load combined image: Image file format invalid"},
        {CombinedImage("short", {}, Pattern(511)), "Firmware validation failed"},
        {huge, "Failed to load combined image: Image file format invalid"},
    };
    for (const auto& c : cases) {
        // The log is cleared each round so that the count of one is this case's own line; each
        // case also gets a fresh upgrade object.
        log.clear();
        KvFX20FirmwareUpgrade upgrade;
        EXPECT_EQ(upgrade.StartFX20FWUpgrade(c.path, progress.callback()), -1) << c.path;
        EXPECT_EQ(upgrade.getLastError(), c.error);
        EXPECT_EQ(log.count("[KvFX20] " + c.error), 1u);
    }
    // Across all four cases, not one request reached the device.
    EXPECT_TRUE(fx20->log().requests().empty());
}

// The roads from a single part file validate what they load as the combined image's road does:
// a part too short to be one reaches no device.
struct ShortPart {
    // name labels the test instance through PrintTo and the suite's name generator; start writes
    // its short part and calls one single-part entry point.
    const char* name;
    std::function<int(KvFX20FirmwareUpgrade&, const std::function<void(int)>&)> start;
};

void PrintTo(const ShortPart& c, std::ostream* os) { *os << c.name; }

class Fx20ShortPart : public Fx20Programmer, public ::testing::WithParamInterface<ShortPart> {};

TEST_P(Fx20ShortPart, IsRefusedBeforeTheDeviceIsOpened)
{
    auto fx20 = rig->addFx20("1-1");
    KvFX20FirmwareUpgrade upgrade;

    EXPECT_EQ(GetParam().start(upgrade, progress.callback()), -1);

    EXPECT_EQ(upgrade.getLastError(), "Firmware validation failed");
    EXPECT_EQ(log.count("[KvFX20] Firmware validation failed"), 1u);
    EXPECT_TRUE(fx20->log().requests().empty());
    EXPECT_TRUE(fx20->erasedSectors().empty());
    EXPECT_EQ(fx20->flash(0, 64), Bytes(64, 0x00));
    EXPECT_EQ(fx20->firmware(16), Bytes(16, 0));
    EXPECT_EQ(fx20->starts(), 0);
    EXPECT_TRUE(progress.values.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Fx20ShortPart,
    ::testing::Values(
        ShortPart{"EightBytesOfIntelHex",
                  [](KvFX20FirmwareUpgrade& upgrade, const std::function<void(int)>& progress) {
                      // Eight bytes of data written as Intel hex at address 0x00100000.
                      const auto path = bridgetest::WriteText("tiny.hex", bridgetest::HexFile(0x00100000, Pattern(8)));
                      return upgrade.StartFX20OnlyUpgrade(path, progress);
                  }},
        ShortPart{"PlainFirmwareOf511Bytes",
                  [](KvFX20FirmwareUpgrade& upgrade, const std::function<void(int)>& progress) {
                      return upgrade.StartFX20OnlyUpgrade(bridgetest::WriteFile("short.fw", Pattern(511)), progress);
                  }},
        ShortPart{"BitstreamOf15Bytes",
                  [](KvFX20FirmwareUpgrade& upgrade, const std::function<void(int)>& progress) {
                      return upgrade.StartFPGAUpgrade(bridgetest::WriteFile("short.bit", Pattern(15)), progress);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fx20Programmer, SeparateFilesLoadWithoutLogging)
{
    // Loading from separate files touches no device: a bitstream alone returns 0, a missing
    // firmware file returns -1 with the loader's reason, and neither call writes to the log.
    KvFX20FirmwareUpgrade upgrade;
    upgrade.setTargetSerial("ignored");
    upgrade.setTimeout(1);
    EXPECT_EQ(upgrade.LoadFromSeparateFiles(bridgetest::WriteFile("a.bit", Pattern(64)), ""), 0);
    EXPECT_EQ(upgrade.LoadFromSeparateFiles("", bridgetest::kScratch + "/missing.fw"), -1);
    EXPECT_EQ(upgrade.getLastError(), "Failed to load FX20 firmware: FX20 file not found");
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
