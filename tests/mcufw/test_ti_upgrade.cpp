// MCU firmware upgrades through the TI boot loader, over the USB tunnel (256- and 512-byte
// payloads), the MIPI board's bus and the headless upgrade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {
namespace ti_upgrade {

kvtest::QapuImageBuilder TiImage()
{
    kvtest::QapuImageBuilder image;
    image.controlAddress = 0x0000;
    image.control = Pattern(300, 0x11);
    image.bootDataAddress = 0x8000;
    image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Pattern(0x400, 0x33), std::nullopt};
    return image;
}

class TiUpgrade : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (IsSkipped())
            return;
        UseTi();
        // An old firmware everywhere, the board's own calibration and product sections.
        ti->setFlash(0, Bytes(0x1F800, 0x5A));
        ti->setFlash(0x1F800, Pattern(0x400, 0x77));
        ti->setFlash(0x1FC00, Pattern(0x400, 0x99));
    }
};

TEST_P(TiUpgrade, LeavesTheImageInFlashAndKeepsCalibrationAndProduct)
{
    const kvtest::QapuImageBuilder image = TiImage();
    const Outcome run = Upgrade(GetParam(), WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, 300), image.control);
    EXPECT_EQ(ti->flash(0x8000, image.bootDataSection().size()), image.bootDataSection());
    EXPECT_EQ(ti->flash(300, 0x8000 - 300), Bytes(0x8000 - 300, 0xFF));
    EXPECT_EQ(ti->flash(0x1F800, 0x400), Pattern(0x400, 0x77)) << "the lens calibration stays";
    EXPECT_EQ(ti->flash(0x1FC00, 0x400), Pattern(0x400, 0x99)) << "the product section stays";
    EXPECT_THAT(ti->erases(), ElementsAre(std::make_pair(0x0u, 0x1F7FFu)));
    EXPECT_EQ(mcu->bootLoaderMode(), 0) << "the MCU is back in its application";
    EXPECT_EQ(ti->headMismatches(), 0);

    // 300 control bytes in frames of 128, 128 and 44; 157 boot-data bytes in 128 and 29.
    EXPECT_THAT(run.progress, ElementsAre(0, 21, 42, 50, 89, 99, 100));
}

TEST_P(TiUpgrade, SendsTheFramesInOrderWithTheirWaits)
{
    const kvtest::QapuImageBuilder image = TiImage();
    const Outcome run = Upgrade(GetParam(), WriteImage(image.build()));
    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);

    const bool usb = GetParam() == Path::Usb256 || GetParam() == Path::Usb512;
    std::vector<uint8_t> expected;
    if (usb)
        expected.push_back(0x12);  // connect: entry path 2
    expected.insert(expected.end(), {0x21, 0x23, 0x20, 0x20, 0x20, 0x26, 0x26, 0x20, 0x20, 0x26});
    if (usb)
        expected.push_back(0x40);  // start application
    EXPECT_THAT(ti->commands(), ElementsAreArray(expected));

    const auto frames = ti->frames();
    if (usb) {
        EXPECT_EQ(frames.front().raw, (Bytes{0x80, 0x01, 0x00, 0x12, 0x3A, 0x61, 0x44, 0xDE}));
        EXPECT_EQ(frames.back().raw, (Bytes{0x80, 0x01, 0x00, 0x40, 0xE2, 0x51, 0x21, 0x5B}));
    }
    // Program frames: L = 133, 133, 49.
    const size_t program = usb ? 3 : 2;
    EXPECT_EQ(frames[program].raw.size(), 140u);
    EXPECT_EQ(frames[program + 2].raw[1], 49);
    EXPECT_EQ(frames[program + 2].raw.size(), 56u);
    // Erase 0 .. calibration - 1.
    const size_t erase = program - 1;
    EXPECT_EQ(Bytes(frames[erase].data.begin(), frames[erase].data.end()),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0xFF, 0xF7, 0x01, 0x00}));

    // 1 s after the erase, 300 ms and 100 ms around every verification.
    EXPECT_THAT(Waits(), ElementsAre(1000000, 300000, 100000, 300000, 100000, 300000, 100000));
}

INSTANTIATE_TEST_SUITE_P(Paths, TiUpgrade, MCU_ALL_PATHS);

// 100 frames carry the control section from 0 to 50: a report only when the value grew.
TEST_F(TiUpgrade, ReportsProgressOnlyWhenItGrew)
{
    kvtest::QapuImageBuilder image = TiImage();
    image.control = Pattern(100 * 128, 0x11);

    const Outcome run = Upgrade(Path::Mipi, WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(ti->flash(0, image.control.size()), image.control);
    std::vector<int> expected;
    for (int value = 0; value <= 50; ++value)
        expected.push_back(value);
    expected.insert(expected.end(), {89, 99, 100});
    EXPECT_THAT(run.progress, ElementsAreArray(expected));
}

}  // namespace ti_upgrade
}  // namespace
