// Entering the TI boot loader: the retry paths of the USB and the MIPI boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

size_t CountContaining(const kvtest::LogCapture& log, const std::string& text)
{
    size_t count = 0;
    for (const std::string& m : log.messages())
        count += m.find(text) != std::string::npos;
    return count;
}

class TiEntry : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (IsSkipped())
            return;
        UseTi();
        image.controlAddress = 0;
    }
    kvtest::QapuImageBuilder image;
};

TEST_F(TiEntry, AUsbBoardWhoseConnectIsRefusedEntersThroughTheModeRegister)
{
    ti->overrideAck(0x12, 0x52);
    kvtest::LogCapture log;

    EXPECT_EQ(Upgrade(Path::Usb256, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(CountContaining(log, "DRO-AR0234 retrying BSL mode change."), 1u);
    // Entry path 1: no start-application frame, the mode switch alone ends the upgrade.
    const auto commands = ti->commands();
    EXPECT_EQ(commands.front(), 0x12);
    EXPECT_NE(commands.back(), 0x40);
    EXPECT_EQ(mcu->modeRequests(), (std::vector<uint8_t>{1, 0, 1, 0}));
}

// A board whose driver keeps reporting the boot loader after every reset.
class StuckBoard : public MipiBoard {
public:
    int GetBSLMode(uint8_t& mode) override
    {
        mode = 1;
        return 0;
    }
};

TEST_F(TiEntry, AMipiBoardWhoseModeNeverResetsIsTriedTenTimes)
{
    ti->setReady(false);
    StuckBoard camera;
    KvQAPUFirmwareUpgrade upgrader(&camera, kMcu);
    kvtest::LogCapture log;

    EXPECT_EQ(upgrader.UpgradeSensorFW(WriteImage(image.build()), nullptr), KV_UPGRADE_BSL_SWITCH_FAIL);

    for (int attempt = 1; attempt <= 10; ++attempt)
        EXPECT_EQ(CountContaining(log, "BSL mode not reset yet (mode=0x01), retry " + std::to_string(attempt) + "/10"),
                  1u);
    EXPECT_EQ(CountContaining(log, "Failed to reset BSL mode after 10 attempts"), 1u);
    EXPECT_EQ(CountContaining(log, "QAPU-AR0234-C failed to change the BSL mode."), 1u);
    // Enter, ten resets, the retry's enter (still tried), then the reset after the failure.
    std::vector<uint8_t> expected{1};
    expected.insert(expected.end(), 10, 0);
    expected.insert(expected.end(), {1, 0});
    EXPECT_EQ(mcu->modeRequests(), expected);
    EXPECT_EQ(ti->commands(), (std::vector<uint8_t>{0x12})) << "the retry connects, nothing is erased";
}

}  // namespace
