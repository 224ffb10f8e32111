// Boards in recovery mode: an MCU whose type cannot be read or whose version reads all zero is
// upgraded as a TI board, and falls back to the NXP boot loader when no TI loader answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

class Recovery : public UpgradeTest {
protected:
    kvtest::QapuImageBuilder NxpImage()
    {
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(0x1000, 9);
        image.bootDataAddress = 0x10000;
        image.product = kvtest::QapuImageBuilder::Record{0x3FC00, Bytes(16, 1), std::nullopt};
        return image;
    }
};

TEST_F(Recovery, AnUnreadableMcuTypeIsUpgradedAsATiBoard)
{
    UseTi();
    kvtest::LogCapture log;
    auto camera = MakeCamera(Path::Usb256);
    node->failNext(1, EPIPE, kvtest::RequestMatch::ioctl(UVCIOC_CTRL_QUERY));  // the type read
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0;
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

    EXPECT_EQ(upgrader.UpgradeSensorFW(WriteImage(image.build()), nullptr), KV_UPGRADE_SUCCESS);
    bool warned = false;
    for (const std::string& m : log.messages())
        warned |= m.find("Upgrade firmware in recovery mode.") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
}

TEST_F(Recovery, AZeroVersionMeansTiEvenWhenTheTypeReadsNxp)
{
    UseTi();
    mcu->setMcuType(1);
    mcu->setFirmwareVersion({0, 0, 0, 0});
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0;

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
}

TEST_F(Recovery, FallsBackToTheNxpLoaderWhenNoTiLoaderAnswers)
{
    // An NXP board in recovery: its version reads zero, so the TI loader is tried first.
    mcu->setFirmwareVersion({0, 0, 0, 0});
    tiFramesReachNxp = true;
    for (Path path : {Path::Usb256, Path::Mipi, Path::Headless}) {
        SCOPED_TRACE(PathName(path));
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        UseNxp();
        mcu->setBootLoaderMode(0);
        const kvtest::QapuImageBuilder image = NxpImage();

        const Outcome run = Upgrade(path, WriteImage(image.build()));

        EXPECT_EQ(run.result, KV_UPGRADE_SUCCESS);
        EXPECT_EQ(nxp->flash(0, image.control.size()), image.control);
        EXPECT_EQ(run.progress.back(), 100);
    }
}

TEST_F(Recovery, ATiBoardThatSimplyFailsIsNotRetriedOverNxp)
{
    UseTi();
    ti->setSilent(true);
    // An NXP loader answering at its own address and an image it would take: a fallback would
    // reach it.
    bus->plug(0x10, nxp);
    nxp->setActive(true);

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(NxpImage().build())).result, KV_UPGRADE_BSL_SWITCH_FAIL);
    EXPECT_EQ(nxp->pings(), 0);
}

}  // namespace
