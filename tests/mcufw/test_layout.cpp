// The flash layout of each MCU against what an image or a record asks for: images that do not suit
// the flash are refused before the board is touched, and the calibration and product sections are
// erased only by their own operations, exactly over their own bytes.
#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;
using ::testing::ElementsAre;
using ::testing::Pair;
using Record = kvtest::QapuImageBuilder::Record;

namespace {

// Both boards hold an old firmware, their own calibration and their own product information.
class Layout : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        if (!IsSkipped())
            NewLoaders();
    }

    // Fresh loaders with the board's old content.
    void NewLoaders()
    {
        ti = std::make_shared<kvtest::TiBootLoaderModel>();
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        ti->setFlash(0, Bytes(0x1F800, 0x5A));
        ti->setFlash(0x1F800, Pattern(0x400, 0x77));
        ti->setFlash(0x1FC00, Pattern(0x400, 0x99));
        nxp->setFlash(0, Bytes(0x3F800, 0x5A));
        nxp->setFlash(0x3F800, Pattern(0x400, 0x77));
        nxp->setFlash(0x3FC00, Pattern(0x400, 0x99));
    }

    void UseBoard(bool onNxp) { onNxp ? UseNxp() : UseTi(); }
    kvtest::BootLoaderChip& Loader(bool onNxp)
    {
        return onNxp ? static_cast<kvtest::BootLoaderChip&>(*nxp) : static_cast<kvtest::BootLoaderChip&>(*ti);
    }
    static uint32_t FlashSize(bool onNxp) { return onNxp ? 0x40000 : 0x20000; }

    // What the board held before the call, checked after it.
    void ExpectFlashUntouched(bool onNxp)
    {
        const uint32_t calibration = FlashSize(onNxp) - 0x800;
        EXPECT_EQ(Loader(onNxp).flash(0, calibration), Bytes(calibration, 0x5A));
        EXPECT_EQ(Loader(onNxp).flash(calibration, 0x400), Pattern(0x400, 0x77));
        EXPECT_EQ(Loader(onNxp).flash(calibration + 0x400, 0x400), Pattern(0x400, 0x99));
        EXPECT_TRUE(ti->erases().empty());
        EXPECT_TRUE(nxp->erases().empty());
    }

    // A sound image for the board: control at 0, boot data at 0x10000, its product record.
    static kvtest::QapuImageBuilder Image(bool onNxp)
    {
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(0x1000, 0x21);
        image.bootDataAddress = 0x10000;
        image.product = Record{onNxp ? 0x3FC00u : 0x1FC00u, Pattern(0x40, 0x44), std::nullopt};
        return image;
    }
};

TEST_F(Layout, ImagesThatSuitNoFlashAreRefusedBeforeTheBoardIsTouched)
{
    struct Case {
        const char* name;
        bool onNxp;
        std::function<Bytes()> file;
        const char* text;
    };
    auto built = [](bool onNxp, std::function<void(kvtest::QapuImageBuilder&)> change) {
        return [onNxp, change] {
            kvtest::QapuImageBuilder image = Image(onNxp);
            change(image);
            return image.build();
        };
    };
    const Case cases[] = {
        {"twenty zero bytes", false, [] { return Bytes(20, 0); }, "empty control section"},
        {"empty control section", false, built(false, [](auto& i) { i.control.clear(); }), "empty control section"},
        {"boot data shorter than a header", false, built(false, [](auto& i) { i.bootData = Bytes(124, 3); }),
         "version-3 boot-data header"},
        {"boot data not a version-3 header", true, built(true, [](auto& i) { i.bootData = Bytes(200, 2); }),
         "version-3 boot-data header"},
        {"control in the calibration section", false, built(false, [](auto& i) { i.controlAddress = 0x1F800; }),
         "inside the firmware region"},
        {"boot data running into the calibration", true,
         built(true, [](auto& i) { i.bootDataAddress = 0x3F800 - 0x40; }), "inside the firmware region"},
        {"sections on each other", false, built(false, [](auto& i) { i.bootDataAddress = 0x800; }),
         "inside the firmware region"},
        // The loader starts the application at 0x800 and the kept gap places the section from 0.
        {"NXP control section at 0x8000", true, built(true, [](auto& i) { i.controlAddress = 0x8000; }),
         "control section at 0x00008000 does not start at the firmware start 0x00000000"},
        // Execute starts the application at 0x800: a section ending there leaves it erased.
        {"NXP control section of 64 bytes", true, built(true, [](auto& i) { i.control = Pattern(0x40, 0x21); }),
         "control section (0x00000000+0x40) does not reach the entry point 0x00000800"},
        {"NXP control section of 0x800 bytes", true, built(true, [](auto& i) { i.control.resize(0x800); }),
         "control section (0x00000000+0x800) does not reach the entry point 0x00000800"},
        // The erase runs from the control section up.
        {"TI boot data below the control section", false,
         built(false,
               [](auto& i) {
                   i.controlAddress = 0x8000;
                   i.bootDataAddress = 0x1000;
               }),
         "boot data at 0x00001000 lie below the control section at 0x00008000"},
        {"TI calibration at the end of flash", false,
         built(false, [](auto& i) { i.calibration = Record{0x20000, Pattern(0x400, 1), std::nullopt}; }),
         "calibration record (0x00020000"},
        {"TI calibration of 2 KiB", false,
         built(false, [](auto& i) { i.calibration = Record{0x1F800, Pattern(0x800, 1), std::nullopt}; }),
         "calibration record (0x0001f800, 0x800 bytes)"},
        {"NXP calibration in the firmware", true,
         built(true, [](auto& i) { i.calibration = Record{0x1000, Pattern(0x400, 1), std::nullopt}; }),
         "calibration record (0x00001000"},
        {"NXP product of 2 KiB", true,
         built(true, [](auto& i) { i.product = Record{0x3FC00, Pattern(0x800, 1), std::nullopt}; }),
         "product information record"},
        {"TI product record at address 0", false,
         built(false, [](auto& i) { i.product = Record{0, Pattern(0x10, 1), std::nullopt}; }),
         "product information record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewLoaders();
        UseBoard(c.onNxp);
        auto camera = MakeCamera(Path::Mipi);
        bus->clearMessages();
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
        kvtest::LogCapture log;

        EXPECT_EQ(upgrader.UpgradeSensorFW(WriteImage(c.file()), nullptr), KV_UPGRADE_INVALID_FIRMWARE);
        EXPECT_TRUE(Logged(log, c.text)) << c.text;
        EXPECT_TRUE(bus->messages().empty());
        EXPECT_TRUE(mcu->modeRequests().empty());
        ExpectFlashUntouched(c.onNxp);
    }
}

TEST_F(Layout, SoundImagesStillUpgradeBothBoards)
{
    for (bool onNxp : {false, true}) {
        SCOPED_TRACE(onNxp ? "NXP" : "TI");
        NewLoaders();
        UseBoard(onNxp);
        kvtest::QapuImageBuilder image = Image(onNxp);
        // Records of the board's own sections, as a factory image carries them.
        image.calibration = Record{onNxp ? 0x3F800u : 0x1F800u, Pattern(0x400, 0x31), std::nullopt};

        ASSERT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
        EXPECT_EQ(Loader(onNxp).flash(0, 0x1000), image.control);
        const uint32_t calibration = FlashSize(onNxp) - 0x800;
        EXPECT_EQ(Loader(onNxp).flash(calibration, 0x400), Pattern(0x400, 0x77)) << "an upgrade writes no calibration";
        EXPECT_EQ(Loader(onNxp).flash(calibration + 0x400, 0x400), Pattern(0x400, 0x99));
    }
}

// The NXP loader starts the application at 0x800. A control section that does not reach past it
// is refused on every road before the board is asked anything, whether the board keeps its
// protected gap or not; one byte past it is written there and the application starts.
class NxpEntryPoint : public Layout {};

TEST_P(NxpEntryPoint, AControlSectionMustReachPastIt)
{
    struct Case {
        uint32_t length;
        bool gapKept;
    };
    for (const Case& c : {Case{0x40, false}, Case{0x40, true}, Case{0x7FF, true}, Case{0x800, false},
                          Case{0x800, true}, Case{0x801, false}, Case{0x801, true}}) {
        SCOPED_TRACE(std::to_string(c.length) + (c.gapKept ? " bytes, gap kept" : " bytes"));
        NewLoaders();
        UseNxp();
        Bytes gap = Pattern(0x400, 0x66);
        gap[0x0C] = c.gapKept ? 0xFE : 0x00;
        gap[0x0D] = c.gapKept ? 0x3D : 0x00;
        nxp->setFlash(0x400, gap);
        // The section carries what the board keeps in its gap, as the whole section is verified.
        kvtest::QapuImageBuilder image = Image(true);
        std::copy(gap.begin(), gap.end(), image.control.begin() + 0x400);
        image.control.resize(c.length);
        const size_t modeRequests = mcu->modeRequests().size();
        kvtest::LogCapture log;

        const int result = Upgrade(GetParam(), WriteImage(image.build())).result;
        if (c.length <= 0x800) {
            EXPECT_EQ(result, KV_UPGRADE_INVALID_FIRMWARE);
            EXPECT_TRUE(Logged(log, "does not reach the entry point 0x00000800"));
            EXPECT_EQ(mcu->modeRequests().size(), modeRequests);
            EXPECT_TRUE(nxp->commands().empty());
            EXPECT_TRUE(nxp->erases().empty());
            EXPECT_EQ(nxp->flash(0x400, 0x400), gap);
            continue;
        }
        ASSERT_EQ(result, KV_UPGRADE_SUCCESS);
        EXPECT_EQ(nxp->flash(0, 0x400), Bytes(image.control.begin(), image.control.begin() + 0x400));
        EXPECT_EQ(nxp->flash(0x400, 0x400),
                  c.gapKept ? gap : Bytes(image.control.begin() + 0x400, image.control.begin() + 0x800));
        EXPECT_EQ(nxp->flash(0x800, 2), (Bytes{image.control[0x800], 0xFF}));
        EXPECT_EQ(nxp->erasedStarts(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, NxpEntryPoint, MCU_ALL_PATHS);

// The NXP client refuses such a section itself, before it enters the loader, whoever filled its
// fields; so it does a section placed away from 0.
TEST_F(Layout, TheNxpClientRefusesAControlSectionThatMissesTheEntryPoint)
{
    struct Case {
        uint32_t address;
        uint32_t length;
    };
    for (const Case& c : {Case{0, 0x40}, Case{0, 0x7FF}, Case{0, 0x800}, Case{0x8000, 0x1000}}) {
        SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.length));
        NewLoaders();
        UseNxp();
        Bytes gap = Pattern(0x400, 0x66);
        gap[0x0C] = 0xFE;
        gap[0x0D] = 0x3D;
        nxp->setFlash(0x400, gap);
        kvtest::QapuImageBuilder built = Image(true);
        built.controlAddress = c.address;
        built.control.resize(c.length);
        const Bytes bytes = built.build();
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        FirmwareHeader header{};
        header.controlAddress = c.address;
        header.controlLength = c.length;
        header.bootDataAddress = 0x10000;
        header.bootDataLength = static_cast<uint32_t>(built.bootDataSection().size());
        uint32_t product[2] = {0x3FC00, 0x40};
        uint32_t calibration[2] = {};
        KV_MCU_TYPE imageType = KV_MCU_NXP;
        auto camera = MakeCamera(Path::Mipi);
        bus->clearMessages();
        const size_t modeRequests = mcu->modeRequests().size();
        KvQAPUNXPFirmwareUpgrade client(camera.get(), kMcu, image, header, product[0], product[1], calibration[0],
                                        calibration[1], imageType);
        kvtest::LogCapture log;

        EXPECT_EQ(client.UpdateSensorFirmwareRevB(nullptr), KV_UPGRADE_INVALID_FIRMWARE);
        EXPECT_TRUE(Logged(log, "reach past the entry point 0x00000800."));
        EXPECT_EQ(mcu->modeRequests().size(), modeRequests);
        EXPECT_TRUE(bus->messages().empty());
        EXPECT_TRUE(nxp->commands().empty());
        EXPECT_EQ(nxp->flash(0x400, 0x400), gap);
        EXPECT_EQ(nxp->flash(0x800, 0x10), Bytes(0x10, 0x5A));
    }
}

// The firmware region ends where the calibration section starts: boot data ending exactly there
// are written, one byte more is refused before the board is touched.
TEST_F(Layout, TheFirmwareRegionEndsAtTheCalibrationSection)
{
    for (bool onNxp : {false, true}) {
        const uint32_t calibration = onNxp ? 0x3F800 : 0x1F800;
        for (uint32_t pastTheEnd : {0u, 1u}) {
            SCOPED_TRACE(std::string(onNxp ? "NXP" : "TI") + (pastTheEnd ? ", one byte past" : ", exactly"));
            NewLoaders();
            UseBoard(onNxp);
            kvtest::QapuImageBuilder image = Image(onNxp);
            image.bootData = image.bootDataSection();
            image.bootData.resize(0x400, 0xB0);
            image.bootDataAddress = calibration - 0x400 + pastTheEnd;

            const int result = Upgrade(Path::Mipi, WriteImage(image.build())).result;
            if (pastTheEnd) {
                EXPECT_EQ(result, KV_UPGRADE_INVALID_FIRMWARE);
                ExpectFlashUntouched(onNxp);
                continue;
            }
            EXPECT_EQ(result, KV_UPGRADE_SUCCESS);
            EXPECT_EQ(Loader(onNxp).flash(calibration - 0x400, 0x400), image.bootData);
            EXPECT_EQ(Loader(onNxp).flash(calibration, 0x400), Pattern(0x400, 0x77));
            EXPECT_EQ(Loader(onNxp).flash(calibration + 0x400, 0x400), Pattern(0x400, 0x99));
        }
    }
}

// A record fills at most its 1 KiB section: 1024 bytes are flashed, 1025 refused by the section
// flash and by the image check alike.
TEST_F(Layout, RecordsTakeAtMostTheirKilobyte)
{
    struct Case {
        bool onNxp;
        bool calibration;
        uint32_t length;
    };
    const Case cases[] = {{false, true, 1024},  {false, false, 1024}, {true, true, 1024},  {true, false, 1024},
                          {false, true, 1025},  {false, false, 1025}, {true, true, 1025},  {true, false, 1025}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.onNxp ? "NXP " : "TI ") + (c.calibration ? "calibration " : "product ") +
                     std::to_string(c.length));
        NewLoaders();
        UseBoard(c.onNxp);
        const uint32_t section = (c.onNxp ? 0x3F800u : 0x1F800u) + (c.calibration ? 0 : 0x400u);
        kvtest::QapuImageBuilder image = Image(c.onNxp);
        const Bytes data = Pattern(c.length, 0x3C);
        (c.calibration ? image.calibration : image.product) = Record{section, data, std::nullopt};
        const std::string path = WriteImage(image.build());
        auto camera = MakeCamera(Path::Usb256);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

        const int flashed = c.calibration ? upgrader.WriteIntrinsicsFromBinary(path) : upgrader.FlashProductInfo(path);
        if (c.length == 1024) {
            EXPECT_EQ(flashed, 0);
            EXPECT_EQ(Loader(c.onNxp).flash(section, 0x400), data);
            const uint32_t other = c.calibration ? section + 0x400 : section - 0x400;
            EXPECT_EQ(Loader(c.onNxp).flash(other, 0x400), Pattern(0x400, c.calibration ? 0x99 : 0x77));
            continue;
        }
        EXPECT_EQ(flashed, -1);
        EXPECT_EQ(Upgrade(Path::Mipi, path).result, KV_UPGRADE_INVALID_FIRMWARE);
        ExpectFlashUntouched(c.onNxp);
    }
}

// A record refused for its place leaves the upgrader's section fields as the last accepted image
// set them: the section erase that follows covers that image's record.
TEST_F(Layout, ARefusedRecordLeavesTheUpgradersSectionAsItWas)
{
    UseTi();
    auto camera = MakeCamera(Path::Usb256);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::QapuImageBuilder accepted = Image(false);
    accepted.calibration = Record{0x1F800, Pattern(0x100, 0x31), std::nullopt};
    ASSERT_EQ(upgrader.WriteIntrinsicsFromBinary(WriteImage(accepted.build(), "accepted.bin")), 0);
    kvtest::QapuImageBuilder misplaced = Image(false);
    misplaced.calibration = Record{0x1FC00, Pattern(0x100, 0x55), std::nullopt};  // on the product section

    EXPECT_EQ(upgrader.WriteIntrinsicsFromBinary(WriteImage(misplaced.build(), "misplaced.bin")), -1);

    mcu->setBootLoaderMode(1);
    EXPECT_EQ(upgrader.CleanSensorFW(KV_FLASH_FW_CALIBRATION), 0);
    EXPECT_THAT(ti->erases(), ElementsAre(Pair(0x1F800u, 0x1F8FFu), Pair(0x1F800u, 0x1F8FFu)));
    EXPECT_EQ(ti->flash(0x1F800, 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(ti->flash(0x1FC00, 0x400), Pattern(0x400, 0x99));
}

// An empty product record at the product address says which MCU the image is for and carries
// nothing: the upgrade goes on, and neither it nor a product flash writes that section.
TEST_F(Layout, AnEmptyProductRecordNamesTheMcuAndWritesNothing)
{
    for (bool onNxp : {false, true}) {
        SCOPED_TRACE(onNxp ? "NXP" : "TI");
        NewLoaders();
        UseBoard(onNxp);
        kvtest::QapuImageBuilder image = Image(onNxp);
        image.product = Record{onNxp ? 0x3FC00u : 0x1FC00u, {}, std::nullopt};
        const std::string path = WriteImage(image.build());
        auto camera = MakeCamera(Path::Mipi);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

        ASSERT_EQ(upgrader.UpgradeSensorFW(path, nullptr), KV_UPGRADE_SUCCESS);
        EXPECT_EQ(Loader(onNxp).flash(0, 0x1000), image.control);
        EXPECT_EQ(Loader(onNxp).flash(0x10000, image.bootDataSection().size()), image.bootDataSection());
        const uint32_t calibration = FlashSize(onNxp) - 0x800;
        EXPECT_EQ(Loader(onNxp).flash(calibration, 0x400), Pattern(0x400, 0x77));
        EXPECT_EQ(Loader(onNxp).flash(calibration + 0x400, 0x400), Pattern(0x400, 0x99));

        kvtest::LogCapture log;
        EXPECT_EQ(upgrader.FlashProductInfo(path), -1);
        EXPECT_TRUE(Logged(log, "The binary file can't find product information."));
        EXPECT_EQ(Loader(onNxp).flash(calibration + 0x400, 0x400), Pattern(0x400, 0x99));
    }
}

// Records flashed alone: refused (-1) unless at their section and no larger, before the loader.
TEST_F(Layout, MisplacedRecordsAreRefusedBySectionFlashing)
{
    struct Case {
        const char* name;
        bool onNxp;
        bool calibration;
        Record record;
    };
    const Case cases[] = {
        {"NXP calibration in the firmware", true, true, Record{0x1000, Pattern(0x400, 1), std::nullopt}},
        {"NXP calibration on the product section", true, true, Record{0x3FC00, Pattern(0x400, 1), std::nullopt}},
        {"TI calibration of 2 KiB", false, true, Record{0x1F800, Pattern(0x800, 1), std::nullopt}},
        {"TI calibration above the flash", false, true, Record{0x20000, Pattern(0x400, 1), std::nullopt}},
        {"TI product of 2 KiB", false, false, Record{0x1FC00, Pattern(0x800, 1), std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewLoaders();
        UseBoard(c.onNxp);
        kvtest::QapuImageBuilder image = Image(c.onNxp);
        (c.calibration ? image.calibration : image.product) = c.record;
        auto camera = MakeCamera(Path::Usb256);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
        kvtest::LogCapture log;
        const std::string path = WriteImage(image.build());

        EXPECT_EQ(c.calibration ? upgrader.WriteIntrinsicsFromBinary(path) : upgrader.FlashProductInfo(path), -1);
        EXPECT_TRUE(Logged(log, "is not the section at"));
        EXPECT_TRUE(mcu->modeRequests().empty());
        ExpectFlashUntouched(c.onNxp);
    }
}

TEST_F(Layout, ASectionEraseCoversTheRecordAndNoMore)
{
    UseTi();
    kvtest::QapuImageBuilder image = Image(false);
    image.calibration = Record{0x1F800, Pattern(0x100, 0x31), std::nullopt};
    auto camera = MakeCamera(Path::Usb256);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);

    ASSERT_EQ(upgrader.WriteIntrinsicsFromBinary(WriteImage(image.build())), 0);
    EXPECT_THAT(ti->erases(), ElementsAre(Pair(0x1F800u, 0x1F8FFu)));
    EXPECT_EQ(ti->flash(0x1F800, 0x100), Pattern(0x100, 0x31));
    const Bytes old = Pattern(0x400, 0x77);
    EXPECT_EQ(ti->flash(0x1F900, 0x300), Bytes(old.begin() + 0x100, old.end())) << "the rest of the section stays";
    EXPECT_EQ(ti->flash(0x1FC00, 0x400), Pattern(0x400, 0x99));
}

// A TI image offered on an NXP board is refused and leaves nothing behind: the intrinsics written
// next erase exactly their block at the NXP calibration section.
TEST_F(Layout, ARefusedImageLeavesTheUpgraderAsItWas)
{
    UseNxp();
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::QapuImageBuilder tiImage = Image(false);
    tiImage.calibration = Record{0x1F800, Pattern(0x400, 0x31), std::nullopt};
    kvtest::LogCapture log;

    EXPECT_EQ(upgrader.FlashProductInfo(WriteImage(tiImage.build())), -1);
    EXPECT_TRUE(Logged(log, "Firmware is incompatible with this device."));

    KvIntrinsics intrinsics{};
    intrinsics.w = 640;
    intrinsics.h = 480;
    intrinsics.fx = intrinsics.fy = 500.0f;
    ASSERT_EQ(upgrader.WriteIntrinsics(intrinsics), 0);
    const std::vector<uint8_t> block = KvQAPUFirmwareUpgrade::BuildCalibrationBlock(intrinsics);
    EXPECT_EQ(nxp->flash(0x3F800, 0x400), Bytes(block.begin(), block.end()));
    EXPECT_THAT(nxp->erases(), ElementsAre(Pair(0x3F800u, 0x400u)));
    EXPECT_EQ(nxp->flash(0x3FC00, 0x400), Pattern(0x400, 0x99));
    EXPECT_EQ(nxp->flash(0, 0x3F800), Bytes(0x3F800, 0x5A));
}

// The clients themselves refuse a section at address 0 or off the layout, whoever set the fields.
TEST_F(Layout, TheClientsRefuseSectionErasesOffTheLayout)
{
    struct Case {
        const char* name;
        KV_FLASH_FW_TYPE type;
        uint32_t address;
        uint32_t length;
    };
    const Case cases[] = {
        {"calibration at 0", KV_FLASH_FW_CALIBRATION, 0, 0x400},
        {"product at 0", KV_FLASH_FW_PRODUCT_INFO, 0, 0x400},
        {"calibration in the firmware", KV_FLASH_FW_CALIBRATION, 0x1000, 0x400},
        {"product over both sections", KV_FLASH_FW_PRODUCT_INFO, 0x1F800, 0x800},
    };
    for (bool onNxp : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(onNxp ? "NXP " : "TI ") + c.name);
            NewLoaders();
            UseBoard(onNxp);
            mcu->setBootLoaderMode(1);
            auto camera = MakeCamera(Path::Mipi);
            std::vector<uint8_t> image;
            FirmwareHeader header{};
            uint32_t product[2] = {};
            uint32_t calibration[2] = {};
            uint32_t* fields = c.type == KV_FLASH_FW_CALIBRATION ? calibration : product;
            fields[0] = c.address;
            fields[1] = c.length;
            int entryPath = 1;
            KV_MCU_TYPE imageType = onNxp ? KV_MCU_NXP : KV_MCU_TI;
            int result = 0;
            if (onNxp) {
                KvQAPUNXPFirmwareUpgrade client(camera.get(), kMcu, image, header, product[0], product[1],
                                                calibration[0], calibration[1], imageType);
                result = client.CleanSensorFirmwareRevB(c.type);
            } else {
                KvQAPUTIFirmwareUpgrade client(camera.get(), kMcu, image, header, product[0], product[1],
                                               calibration[0], calibration[1], entryPath, imageType);
                result = client.CleanSensorFirmwareRevA(c.type);
            }
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(ti->frames().empty());
            EXPECT_TRUE(nxp->commands().empty());
            ExpectFlashUntouched(onNxp);
        }
    }
}

}  // namespace
