// What the public MCU upgrade functions read and let through: a file larger than any MCU's flash
// is refused without being read whole, and nothing a callback or the upgrade throws reaches the
// caller.
#include <algorithm>
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

// A MIPI board whose family forwards its upgrade to an upgrader, as the camera families do.
class ForwardingBoard : public MipiBoard {
public:
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress) override
    {
        KvQAPUFirmwareUpgrade upgrader(this, kMcu);
        return upgrader.UpgradeSensorFW(std::move(path), std::move(progress));
    }
};

class Bounds : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (IsSkipped())
            return;
        UseTi();
        ti->setFlash(0, Bytes(0x1F800, 0x5A));
        image.controlAddress = 0;
        image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(16, 1), std::nullopt};
    }

    // The image followed by zero bytes up to `size`.
    Bytes Padded(size_t size) const
    {
        Bytes bytes = image.build();
        bytes.resize(size, 0);
        return bytes;
    }

    kvtest::QapuImageBuilder image;
};

// The largest file: the NXP flash (256 KiB), the 20-byte head and the two 8-byte record heads.
TEST_F(Bounds, AFileLargerThanAnyFlashIsRefusedBeforeTheBoardIsTouched)
{
    const std::string tooLarge = WriteImage(Padded(262181), "large.bin");
    kvtest::LogCapture log;

    EXPECT_EQ(Upgrade(Path::Mipi, tooLarge).result, KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_EQ(Upgrade(Path::Headless, tooLarge).result, KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_TRUE(Logged(log, "Firmware image larger than an MCU's flash can take"));
    EXPECT_TRUE(mcu->modeRequests().empty());
    EXPECT_TRUE(ti->frames().empty());
    EXPECT_EQ(ti->flash(0, 0x1F800), Bytes(0x1F800, 0x5A));

    // The largest file still goes.
    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(Padded(262180), "largest.bin")).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
}

TEST_F(Bounds, WhatTheUpgradeThrowsBecomesALoggedFailure)
{
    const std::string path = WriteImage(image.build());
    auto throwing = [](int) { throw std::runtime_error("progress display gone"); };
    auto throwingOther = [](int) { throw 7; };

    {
        kvtest::LogCapture log;
        EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, kSubdev, path, throwing, "", 0), KV_UPGRADE_OTHER_ERROR);
        EXPECT_TRUE(Logged(log, "[KvUpgradeSensorFWByI2C]"));
        EXPECT_TRUE(Logged(log, "progress display gone"));
    }
    mcu->setBootLoaderMode(0);  // the board as a power cycle leaves it
    {
        kvtest::LogCapture log;
        std::shared_ptr<KvCamera> camera = std::make_shared<ForwardingBoard>();
        EXPECT_EQ(KvUpgradeSensorFW(camera, path, throwingOther), KV_UPGRADE_OTHER_ERROR);
        EXPECT_TRUE(Logged(log, "[KvUpgradeSensorFW]"));
        EXPECT_TRUE(Logged(log, "Unexpected failure"));
    }
    // Both stopped at the first report, after the erase: the firmware is gone, nothing written.
    EXPECT_EQ(ti->flash(0, image.control.size()), Bytes(image.control.size(), 0xFF));
}

}  // namespace
