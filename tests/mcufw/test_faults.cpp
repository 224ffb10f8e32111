// The fault table: what a refusing, corrupting or silent boot loader, and a refused image, make
// of an upgrade: the result, the text, and that nothing hangs.
#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

// One row of the fault table. nxpBoard picks the loader model the board gets, arrange alters that
// model or the image before the upgrade, and text must appear somewhere in the log.
struct Fault {
    const char* name;
    bool nxpBoard;
    std::function<void(kvtest::TiBootLoaderModel&, kvtest::NxpBootLoaderModel&, kvtest::QapuImageBuilder&)> arrange;
    int result;
    const char* text;
};

// Every row runs on a fresh board over the same USB path. Rows whose arrange only edits the image
// check that the image is judged, not the loader.
const Fault kFaults[] = {
    {"TiSilent", false, [](auto& ti, auto&, auto&) { ti.setSilent(true); }, KV_UPGRADE_BSL_SWITCH_FAIL,
     "failed to change the BSL mode."},
    {"TiWrongPassword", false, [](auto& ti, auto&, auto&) { ti.setPassword({}); }, KV_UPGRADE_ERASE_FAIL,
     "Failed to clean sensor."},
    {"TiEraseNotAcknowledged", false, [](auto& ti, auto&, auto&) { ti.overrideAck(0x23, 0x52); },
     KV_UPGRADE_ERASE_FAIL, "Failed to clean sensor."},
    {"TiProgramStatus", false, [](auto& ti, auto&, auto&) { ti.overrideStatus(0x20, 0x07); },
     KV_UPGRADE_PROGRAM_FAIL, "response[3]=0x3b, response[4]=0x07"},
    {"TiProgramNotAcknowledged", false, [](auto& ti, auto&, auto&) { ti.overrideAck(0x20, 0x52); },
     KV_UPGRADE_PROGRAM_FAIL, "[ProgramSectionRevA]"},
    {"TiVerificationMismatch", false, [](auto& ti, auto&, auto&) { ti.flipBitAfterProgram(5); },
     KV_UPGRADE_VERIFY_FAIL, "verificationCRC: "},
    {"NxpImageOnTiBoard", false,
     [](auto&, auto&, auto& image) {
         // This TI-board row moves the product record to 0x3FC00, the address the loop gives NXP
         // boards, so the image reads as NXP's and ends in a mismatch.
         image.product = kvtest::QapuImageBuilder::Record{0x3FC00, Bytes(16, 1), std::nullopt};
     },
     KV_UPGRADE_MCU_MISMATCH, "Firmware is incompatible with this device."},
    {"NxpSilent", true, [](auto&, auto& nxp, auto&) { nxp.setSilent(true); }, KV_UPGRADE_INIT_FAIL,
     "Failed to ping the device."},
    {"NxpNak", true, [](auto&, auto& nxp, auto&) { nxp.nakNextCommand(0x02); }, KV_UPGRADE_ERASE_FAIL,
     "response: 0x5a,0xa2"},
    {"NxpBadResponseCrc", true, [](auto&, auto& nxp, auto&) { nxp.corruptNextResponseCrc(0x07); },
     KV_UPGRADE_INIT_FAIL, "Verification CRC: "},
    {"NxpStatus", true, [](auto&, auto& nxp, auto&) { nxp.failNextCommand(0x04, 10104); }, KV_UPGRADE_PROGRAM_FAIL,
     "Command Status Error: 0x00002778"},
    {"NxpVerificationMismatch", true, [](auto&, auto& nxp, auto&) { nxp.flipBitAfterProgram(0x900); },
     KV_UPGRADE_VERIFY_FAIL, "Verification data failed at index 2304"},
    {"NxpExecuteRefused", true, [](auto&, auto& nxp, auto&) { nxp.failNextCommand(0x09, 1); },
     KV_UPGRADE_START_APP_FAIL, "Failed to execute the device."},
    {"TiImageOnNxpBoard", true, [](auto&, auto&, auto& image) { image.product.reset(); }, KV_UPGRADE_MCU_MISMATCH,
     "Firmware is incompatible with this device."},
    {"ImageForNeither", false,
     [](auto&, auto&, auto& image) {
         // 0x2000 is neither address the loop uses (0x1FC00 for TI, 0x3FC00 for NXP), so no
         // firmware type is found and the image is refused as invalid.
         image.product = kvtest::QapuImageBuilder::Record{0x2000, Bytes(16, 1), std::nullopt};
     },
     KV_UPGRADE_INVALID_FIRMWARE, "Failed to detect firmware type from image."},
    {"ImageShorterThanItsSections", false, [](auto&, auto&, auto& image) { image.statedBootDataLength = 0x100000; },
     KV_UPGRADE_INVALID_FIRMWARE, "Failed to detect firmware type from image."},
};

// The fixture adds nothing: the board, bus and models all come from UpgradeTest.
class Faults : public UpgradeTest {};

TEST_F(Faults, EachGivesItsResultAndText)
{
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        // The models are replaced for each row so that a fault one row's arrange armed (silence,
        // an overridden ack) does not carry into the next row.
        ti = std::make_shared<kvtest::TiBootLoaderModel>();
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        if (fault.nxpBoard)
            UseNxp();
        else
            UseTi();
        // Each row starts outside the loader, since an earlier row may have left the mode at 1, as
        // a mismatch does in the test further down.
        mcu->setBootLoaderMode(0);
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(0x1000, 3);
        image.bootDataAddress = 0x10000;
        // These are only defaults; arrange runs after them so a row can override the product
        // record, the lengths or the loader.
        image.product = kvtest::QapuImageBuilder::Record{fault.nxpBoard ? 0x3FC00u : 0x1FC00u, Bytes(16, 1),
                                                         std::nullopt};
        fault.arrange(*ti, *nxp, image);
        kvtest::LogCapture log;

        EXPECT_EQ(Upgrade(Path::Usb256, WriteImage(image.build())).result, fault.result);
        EXPECT_TRUE(Logged(log, fault.text)) << fault.text;
        // This is checked inside the loop, so each row's loaders are judged before the next row
        // replaces them.
        ExpectOrderlyLoaders();
    }
}

TEST_F(Faults, ARefusedImageLeavesTheBoardUntouched)
{
    UseTi();
    auto camera = MakeCamera(Path::Mipi);
    // The traffic from building the camera is cleared, so the empty check below sees only what the
    // upgrade sent.
    bus->clearMessages();
    kvtest::QapuImageBuilder image;
    // The stated control length is larger than the whole file, so the image is refused while it is
    // parsed, before any bus message or mode request.
    image.statedControlLength = 0x100000;
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

    EXPECT_EQ(upgrader.UpgradeSensorFW(WriteImage(image.build()), nullptr), KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_TRUE(bus->messages().empty());
    EXPECT_TRUE(mcu->modeRequests().empty());
}

TEST_F(Faults, TheTiClientLeavesTheBoardInItsLoaderAfterAMismatch)
{
    UseTi();
    const kvtest::QapuImageBuilder image = kvtest::QapuImageBuilder::nxp();

    // The NXP image is refused only after the switch, so the mode stays at 1 and no erase is sent.
    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_MCU_MISMATCH);
    EXPECT_EQ(mcu->bootLoaderMode(), 1);
    EXPECT_TRUE(ti->erases().empty());
}

TEST_F(Faults, WriteAttemptsAreSpacedAndEndAfterTheThird)
{
    UseNxp();
    nxp->setSilent(true);
    const kvtest::QapuImageBuilder image = kvtest::QapuImageBuilder::nxp();
    kvtest::LogCapture log;

    EXPECT_EQ(Upgrade(Path::Usb256, WriteImage(image.build())).result, KV_UPGRADE_INIT_FAIL);
    // Two candidates (0x48, then 0x10), three attempts each, 200 ms between attempts only.
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{200000, 200000, 200000, 200000}));
    // Three attempts leave two gaps per candidate, so two candidates give four 200000 µs waits but
    // six logged write failures.
    size_t attempts = 0;
    for (const std::string& m : log.messages())
        attempts += m.find("I2C write failed on attempt") != std::string::npos;
    EXPECT_EQ(attempts, 6u);
}

}  // namespace
