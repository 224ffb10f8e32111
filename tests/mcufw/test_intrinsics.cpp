// Lens intrinsics and product information: the MD5 of the calibration block, the block written
// to the calibration section and served back by the MCU, sections flashed alone from an image,
// and the section erase.
#include <cmath>
#include <cstdio>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "firmware/KvMD5.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

std::string Hex(const KvMD5::Digest& digest)
{
    std::string text;
    char cell[3];
    for (uint8_t byte : digest) {
        std::snprintf(cell, sizeof cell, "%02x", byte);
        text += cell;
    }
    return text;
}

TEST(Md5, GivesTheDigestsOfTheReferenceSuite)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(Hex(KvMD5::Of(reinterpret_cast<const uint8_t*>(message.data()), message.size())), digest);
        // The same message fed in uneven pieces.
        KvMD5 md5;
        for (size_t i = 0; i < message.size(); i += 7)
            md5.Update(reinterpret_cast<const uint8_t*>(message.data()) + i, std::min<size_t>(7, message.size() - i));
        EXPECT_EQ(Hex(md5.Finish()), digest);
    }
}

KvIntrinsics Sample()
{
    KvIntrinsics intrinsics;
    intrinsics.w = 1920;
    intrinsics.h = 1080;
    intrinsics.fx = 1.0f;
    intrinsics.fy = 1402.25f;
    intrinsics.cx = 960.5f;
    intrinsics.cy = 540.25f;
    intrinsics.model = KV_DIST_NONE;
    const float coeffs[5] = {-0.25f, 0.125f, -0.0625f, 0.001f, -0.002f};
    std::copy(coeffs, coeffs + 5, intrinsics.coeffs);
    return intrinsics;
}

TEST(CalibrationBlock, HoldsTheRecordBigEndianThenFillThenTheDigest)
{
    const std::vector<uint8_t> block = KvQAPUFirmwareUpgrade::BuildCalibrationBlock(Sample());

    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), (Bytes{0x07, 0x80, 0x04, 0x38, 0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Bytes(block.begin() + 20, block.begin() + 24), (Bytes{0xBE, 0x80, 0x00, 0x00})) << "k1 = -0.25";
    EXPECT_EQ(Bytes(block.begin() + 40, block.begin() + 1008), Bytes(968, 0xFF));
    const KvMD5::Digest digest = KvMD5::Of(block.data(), 1008);
    EXPECT_EQ(Bytes(block.begin() + 1008, block.end()), Bytes(digest.begin(), digest.end()));

    // The digest as a tool outside the library computes it.
    const std::string path = ::testing::TempDir() + "mcufw-block-" + std::to_string(::getpid());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(block.data(), 1, 1008, file);
    std::fclose(file);
    FILE* tool = ::popen(("/usr/bin/md5sum " + path).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
    ::pclose(tool);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(line, 32), Hex(KvMD5::Of(block.data(), 1008)));
}

class Intrinsics : public UpgradeTest {};

TEST_F(Intrinsics, AreWrittenToTheCalibrationSectionAndReadBack)
{
    struct Board {
        bool nxp;
        Path path;
        uint32_t calibration;
    };
    for (const Board& board : {Board{false, Path::Mipi, 0x1F800}, Board{false, Path::Usb512, 0x1F800},
                               Board{true, Path::Usb256, 0x3F800}, Board{true, Path::Mipi, 0x3F800}}) {
        SCOPED_TRACE(std::string(board.nxp ? "NXP " : "TI ") + PathName(board.path));
        ti = std::make_shared<kvtest::TiBootLoaderModel>();
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        board.nxp ? UseNxp() : UseTi();
        auto loader = board.nxp ? std::static_pointer_cast<kvtest::BootLoaderChip>(nxp)
                                : std::static_pointer_cast<kvtest::BootLoaderChip>(ti);
        loader->setFlash(0, Bytes(0x1000, 0x5A));
        loader->setFlash(board.calibration, Bytes(0x400, 0x11));
        auto camera = MakeCamera(board.path);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

        ASSERT_EQ(upgrader.WriteIntrinsics(Sample()), 0);
        const std::vector<uint8_t> block = KvQAPUFirmwareUpgrade::BuildCalibrationBlock(Sample());
        EXPECT_EQ(loader->flash(board.calibration, 0x400), Bytes(block.begin(), block.end()));
        EXPECT_EQ(loader->flash(0, 0x1000), Bytes(0x1000, 0x5A)) << "the firmware stays";
        EXPECT_EQ(mcu->bootLoaderMode(), 0);

        KvIntrinsics read;
        ASSERT_EQ(upgrader.GetIntrinsics(read), 0);
        const KvIntrinsics want = Sample();
        EXPECT_EQ(read.w, want.w);
        EXPECT_EQ(read.h, want.h);
        EXPECT_EQ(read.fx, want.fx);
        EXPECT_EQ(read.fy, want.fy);
        EXPECT_EQ(read.cx, want.cx);
        EXPECT_EQ(read.cy, want.cy);
        EXPECT_EQ(read.model, KV_DIST_MODEL_RADTAN);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(read.coeffs[i], want.coeffs[i]);
        ExpectOrderlyLoaders();
    }
}

TEST_F(Intrinsics, TheTiFlashWaitsThroughEraseVerificationAndRestart)
{
    UseTi();
    auto camera = MakeCamera(Path::Usb256);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

    ASSERT_EQ(upgrader.WriteIntrinsics(Sample()), 0);
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{1000000, 300000, 100000, 300000}));
    EXPECT_EQ(ti->erases(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x1F800, 0x1FBFF}}));
}

TEST_F(Intrinsics, ImplausibleCalibrationIsRefused)
{
    UseTi();
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(KvIntrinsics&)> spoil;
        const char* text;
    };
    const Case cases[] = {
        {"zero width", [](KvIntrinsics& i) { i.w = 0; }, "Invalid intrinsics calibration data."},
        {"negative focal length", [](KvIntrinsics& i) { i.fx = -0.5f; }, "Invalid intrinsics calibration data."},
        {"infinite principal point", [](KvIntrinsics& i) { i.cy = INFINITY; }, "Invalid intrinsics calibration data."},
        {"NaN coefficient", [nan](KvIntrinsics& i) { i.coeffs[3] = nan; }, "Invalid intrinsics distortion coefficients."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvIntrinsics stored = Sample();
        c.spoil(stored);
        const std::vector<uint8_t> block = KvQAPUFirmwareUpgrade::BuildCalibrationBlock(stored);
        ti->setFlash(0x1F800, Bytes(block.begin(), block.end()));
        kvtest::LogCapture log;
        KvIntrinsics read;
        EXPECT_EQ(upgrader.GetIntrinsics(read), -1);
        EXPECT_TRUE(Logged(log, c.text));
    }
}

TEST_F(Intrinsics, AFailedReadLeavesTheRecordAlone)
{
    auto camera = MakeCamera(Path::Mipi);
    bus->unplug(kMcu);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;
    KvIntrinsics read = Sample();

    EXPECT_EQ(upgrader.GetIntrinsics(read), -1);
    EXPECT_TRUE(Logged(log, "Failed to read resolution information."));
    EXPECT_EQ(read.w, 1920);
}

// Sections flashed alone from an image.
class Sections : public UpgradeTest {
protected:
    kvtest::QapuImageBuilder Image(bool nxp)
    {
        kvtest::QapuImageBuilder image;
        image.product = kvtest::QapuImageBuilder::Record{nxp ? 0x3FC00u : 0x1FC00u, Pattern(0x400, 0x44), std::nullopt};
        image.calibration =
            kvtest::QapuImageBuilder::Record{nxp ? 0x3F800u : 0x1F800u, Pattern(0x400, 0x55), std::nullopt};
        return image;
    }
};

TEST_F(Sections, AreFlashedAloneOnBothLoaders)
{
    for (bool onNxp : {false, true}) {
        SCOPED_TRACE(onNxp ? "NXP" : "TI");
        ti = std::make_shared<kvtest::TiBootLoaderModel>();
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        onNxp ? UseNxp() : UseTi();
        auto loader = onNxp ? std::static_pointer_cast<kvtest::BootLoaderChip>(nxp)
                            : std::static_pointer_cast<kvtest::BootLoaderChip>(ti);
        const uint32_t calibration = onNxp ? 0x3F800 : 0x1F800;
        loader->setFlash(0, Bytes(0x1000, 0x5A));
        const std::string path = WriteImage(Image(onNxp).build(), onNxp ? "nxp.bin" : "ti.bin");
        auto camera = MakeCamera(Path::Usb256);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

        ASSERT_EQ(upgrader.FlashProductInfo(path), 0);
        EXPECT_EQ(loader->flash(calibration + 0x400, 0x400), Pattern(0x400, 0x44));
        EXPECT_EQ(loader->flash(calibration, 0x400), Bytes(0x400, 0xFF)) << "calibration not yet written";
        ASSERT_EQ(upgrader.WriteIntrinsicsFromBinary(path), 0);
        EXPECT_EQ(loader->flash(calibration, 0x400), Pattern(0x400, 0x55));
        EXPECT_EQ(loader->flash(calibration + 0x400, 0x400), Pattern(0x400, 0x44));
        EXPECT_EQ(loader->flash(0, 0x1000), Bytes(0x1000, 0x5A)) << "the firmware stays";

        // The client left by the last flash erases the calibration section again, on a board
        // that is in its loader (the erase alone does not switch it).
        mcu->setBootLoaderMode(1);
        ASSERT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_CALIBRATION), 0);
        EXPECT_EQ(loader->flash(calibration, 0x400), Bytes(0x400, 0xFF));
        EXPECT_EQ(upgrader.CleanSensorFW(static_cast<KV_FLASH_FW_TYPE>(onNxp ? 4 : 3)), -1);
        ExpectOrderlyLoaders();
    }
}

TEST_F(Sections, AreRefusedBeforeTheBoardEntersItsLoader)
{
    UseTi();
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;

    kvtest::QapuImageBuilder nxpImage = Image(true);
    EXPECT_EQ(upgrader.FlashProductInfo(WriteImage(nxpImage.build(), "nxp.bin")), -1);
    EXPECT_TRUE(Logged(log, "Firmware is incompatible with this device."));

    kvtest::QapuImageBuilder bare;
    EXPECT_EQ(upgrader.FlashProductInfo(WriteImage(bare.build(), "bare.bin")), -1);
    EXPECT_TRUE(Logged(log, "The binary file can't find product information."));
    EXPECT_EQ(upgrader.WriteIntrinsicsFromBinary(WriteImage(bare.build(), "bare.bin")), -1);
    EXPECT_TRUE(Logged(log, "The binary file can't find calibration information."));
    EXPECT_TRUE(mcu->modeRequests().empty());
}

// From an image's bytes the same refusals say that nothing reached the board: a caller records
// them as writes that did not happen, not as writes cut short.
TEST_F(Sections, FromBytesAreRefusedAsInvalidImagesBeforeTheBoardEntersItsLoader)
{
    UseTi();
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;
    struct Row {
        const char* name;
        Bytes image;
        bool calibration;
        const char* reason;
    };
    const Row rows[] = {
        {"product information of an NXP image", Image(true).build(), false, "Firmware is incompatible with this device."},
        {"calibration of an NXP image", Image(true).build(), true, "Firmware is incompatible with this device."},
        {"product information of a bare image", kvtest::QapuImageBuilder().build(), false,
         "The binary file can't find product information."},
        {"calibration of a bare image", kvtest::QapuImageBuilder().build(), true,
         "The binary file can't find calibration information."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int result = row.calibration ? upgrader.WriteIntrinsicsFromBinaryData(row.image)
                                           : upgrader.FlashProductInfoFromData(row.image);
        EXPECT_EQ(result, KV_UPGRADE_INVALID_FIRMWARE);
        EXPECT_TRUE(Logged(log, row.reason));
    }
    EXPECT_TRUE(mcu->modeRequests().empty());
}

TEST_F(Sections, NeedAClientBeforeTheyAreErased)
{
    UseTi();
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;

    EXPECT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_CALIBRATION), -1);
    EXPECT_TRUE(Logged(log, "Upgrade instance not initialized. Load firmware binary first via UpgradeSensorFW or "
                            "Flash functions."));
}

TEST_F(Sections, EveryOperationNeedsAChannelToTheBoard)
{
    MipiBoard camera;
    camera.SetControl(nullptr);
    KvQAPUFirmwareUpgrade upgrader(&camera, kMcu);
    KvIntrinsics intrinsics;
    std::string name, color;

    EXPECT_EQ(upgrader.WriteIntrinsics(Sample()), -1);
    EXPECT_EQ(upgrader.GetIntrinsics(intrinsics), -1);
    EXPECT_EQ(upgrader.CheckProduct(name, color), -1);
    EXPECT_EQ(upgrader.FlashEraseAllUnsecure(), -1);
    EXPECT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_FIRMWARE), -1);
    kvtest::QapuImageBuilder image;
    EXPECT_EQ(upgrader.UpgradeSensorFW(WriteImage(image.build()), nullptr), KV_UPGRADE_OTHER_ERROR);
    EXPECT_TRUE(bus->messages().empty());
}

TEST_F(Sections, EraseAllUnsecureWipesTheNxpFlashAndLeavesTheLoader)
{
    UseNxp();
    nxp->setFlash(0, Bytes(0x40000, 0x12));
    auto camera = MakeCamera(Path::Usb256);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

    EXPECT_EQ(upgrader.FlashEraseAllUnsecure(), 0);
    EXPECT_EQ(nxp->flash(0, 0x40000), Bytes(0x40000, 0xFF));
    EXPECT_EQ(kvtest::toHex(nxp->commands().back().raw), "5a a4 04 00 f6 61 0d 00 00 00");
    EXPECT_EQ(mcu->bootLoaderMode(), 0);
    EXPECT_EQ(Waits(100000), (std::vector<uint32_t>{200000}));
}

}  // namespace

namespace {

TEST_F(Sections, AnNxpSectionEraseNeedsASoundRegion)
{
    UseNxp();
    nxp->setFlash(0x3F800, Bytes(0x800, 0x12));
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    ASSERT_EQ(upgrader.WriteIntrinsics(Sample()), 0);  // leaves calibration 0x3F800 + 0x400, no product address
    mcu->setBootLoaderMode(1);
    kvtest::LogCapture log;

    EXPECT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_PRODUCT_INFO), -1) << "no product section: address 0";
    EXPECT_TRUE(Logged(log, "Invalid erase region 0x00000000"));
    EXPECT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_CALIBRATION), 0) << "up to the end of the calibration section";
    EXPECT_EQ(nxp->erases().back(), std::make_pair(0x3F800u, 0x400u));
    EXPECT_EQ(nxp->flash(0x3FC00, 0x400), Bytes(0x400, 0x12)) << "the product section stays";
}

}  // namespace
