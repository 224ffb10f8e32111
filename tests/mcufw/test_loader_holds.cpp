// A board whose boot loader still holds the MCU's address, as a write that did not end leaves
// it: what the board answers then (the TI loader's error acknowledgement and idle 0xFF, the NXP
// loader's idle 0x00), how a power cycle brings it back, how the library tells what it runs
// without touching the flash, and that the upgrade, the section writes and the image check go
// through the loader that holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Upgrades.h"
#include "firmware/KvFirmwareImageCheck.h"
#include "firmware/KvMcuRecoveryProbe.h"

using namespace mcutest;

namespace {

enum class Holder { None, Ti, Nxp };

class LoaderHolds : public UpgradeTest {
protected:
    // The board's MCU with `holder` in charge of its address, its flash holding no application.
    // A board with fresh loaders, running an application that answers `version` and names no MCU.
    void FreshBoard(const std::array<uint8_t, 4>& version)
    {
        ti = std::make_shared<kvtest::TiBootLoaderModel>();
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        mcu->attachBootLoader(nullptr);
        mcu->setBootLoaderMode(0);
        mcu->setMcuType(0);
        mcu->setFirmwareVersion(version);
    }

    void Hold(Holder holder)
    {
        if (holder == Holder::Ti)
            UseTi();
        if (holder == Holder::Nxp) {
            UseNxp();
            tiFramesReachNxp = true;  // the application's reads and the probe's reach it
        }
        if (holder != Holder::None)
            mcu->setBootLoaderMode(1);
    }

    static kvtest::QapuImageBuilder TiImage()
    {
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(0x1000, 3);
        return image;
    }
    static kvtest::QapuImageBuilder NxpImage()
    {
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(0x1000, 9);
        image.bootDataAddress = 0x10000;
        image.product = kvtest::QapuImageBuilder::Record{0x3FC00, Bytes(16, 1), std::nullopt};
        return image;
    }
};

// ---- what the board answers ----

TEST_F(LoaderHolds, TheApplicationsReadsGetEachLoadersOwnBytes)
{
    struct Row {
        const char* name;
        Holder holder;
        Bytes version;  // what 4 bytes at 0x3000 read
        Bytes type;     // what 2 bytes at 0x3020 read
    };
    const Row rows[] = {
        // The header-error acknowledgement, then the idle bus.
        {"ti", Holder::Ti, {0x51, 0xFF, 0xFF, 0xFF}, {0x51, 0xFF}},
        // Nothing to send: the NXP loader's idle 0x00, also after an answer the host left unread.
        {"nxp", Holder::Nxp, {0, 0, 0, 0}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hold(row.holder);
        if (row.holder == Holder::Nxp)
            nxp->write({0x5A, 0xA6});  // a ping whose answer nobody reads
        mcu->write({0x30, 0x00});
        EXPECT_EQ(mcu->read(4), row.version);
        mcu->write({0x30, 0x20});
        EXPECT_EQ(mcu->read(2), row.type);
        mcu->setBootLoaderMode(0);
    }
}

TEST_F(LoaderHolds, APowerCycleStartsTheApplicationOnlyWhenItsVectorsAreProgrammed)
{
    struct Row {
        const char* name;
        Holder holder;
        Bytes start;          // the first bytes of the flash
        bool loaderRuns;      // after the power cycle
    };
    const Row rows[] = {
        {"ti erased", Holder::Ti, Bytes(8, 0xFF), true},
        {"ti programmed", Holder::Ti, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false},
        // One programmed byte is enough: the vector is not blank.
        {"ti one byte", Holder::Ti, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false},
        {"nxp erased", Holder::Nxp, Bytes(8, 0xFF), true},
        {"nxp programmed", Holder::Nxp, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hold(row.holder);
        kvtest::BootLoaderChip& loader =
            row.holder == Holder::Ti ? static_cast<kvtest::BootLoaderChip&>(*ti) : *nxp;
        loader.setFlash(0, row.start);
        mcu->powerCycle();
        EXPECT_EQ(mcu->bootLoaderMode(), 0);
        EXPECT_EQ(loader.active(), row.loaderRuns);
        mcu->setBootLoaderMode(0);
    }
}

// ---- what the library makes of it ----

class LoaderHoldsOnPath : public LoaderHolds {};

TEST_P(LoaderHoldsOnPath, TheProbeTellsWhatTheMcuRunsAndTouchesNoFlash)
{
    struct Row {
        const char* name;
        Holder holder;
        std::array<uint8_t, 4> version;
        bool answers;
        KvMcuState state;
        KV_MCU_TYPE type;
    };
    const Row rows[] = {
        {"running", Holder::None, {24, 7, 1, 0}, true, KvMcuState::Running, KV_MCU_TI},
        {"ti loader", Holder::Ti, {24, 7, 1, 0}, true, KvMcuState::TIBootLoader, KV_MCU_TI},
        {"nxp loader", Holder::Nxp, {24, 7, 1, 0}, true, KvMcuState::NXPBootLoader, KV_MCU_NXP},
        {"zero version", Holder::None, {0, 0, 0, 0}, true, KvMcuState::NoFirmware, KV_MCU_TI},
        {"erased version", Holder::None, {0xFF, 0xFF, 0xFF, 0xFF}, true, KvMcuState::NoFirmware, KV_MCU_TI},
        {"silent", Holder::None, {24, 7, 1, 0}, false, KvMcuState::NoAnswer, KV_MCU_OTHER},
    };
    // The silent board last: its refused reads stay refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshBoard(row.version);
        if (!row.answers) {
            mcu->refuseReadsAt(0x3000);
            mcu->refuseReadsAt(0x3020);
        }
        Hold(row.holder);
        ti->setFlash(0, Pattern(64, 1));
        nxp->setFlash(0, Pattern(64, 2));
        auto camera = MakeCamera(GetParam());
        KV_MCU_TYPE type = KV_MCU_OTHER;
        EXPECT_EQ(KvMcuRecoveryProbe(camera.get()).State(type), row.state);
        EXPECT_EQ(type, row.type);
        // Nothing but the TI loader's ready register and the NXP loader's ping: the TI loader
        // took no frame (the application's reads are bad frames to it), the NXP loader no command.
        for (const auto& frame : ti->frames())
            EXPECT_NE(frame.ack, 0x00) << "the TI loader took a frame";
        EXPECT_TRUE(nxp->commands().empty());
        EXPECT_EQ(ti->flash(0, 64), Pattern(64, 1));
        EXPECT_EQ(nxp->flash(0, 64), Pattern(64, 2));
    }
}

// Every message the probe sends to the MCU's address, whoever answers there: the pointers of the
// type and version reads, and only when the application does not name itself, the TI loader's
// ready register and the NXP loader's ping. Nothing is ever written to a register of the
// application or a loader, which could start or stop one.
TEST_P(LoaderHoldsOnPath, TheProbeSendsTheMcuItsReadsAndTheLoadersQuestionsAlone)
{
    const Bytes type{0x30, 0x20};
    const Bytes version{0x30, 0x00};
    const Bytes tiReady{0xBB};
    const Bytes nxpPing{0x5A, 0xA6};
    struct Row {
        const char* name;
        Holder holder;
        std::array<uint8_t, 4> version;
        std::vector<Bytes> sent;
    };
    const Row rows[] = {
        {"running", Holder::None, {24, 7, 1, 0}, {type, version}},
        {"ti loader", Holder::Ti, {24, 7, 1, 0}, {type, version, tiReady}},
        {"nxp loader", Holder::Nxp, {24, 7, 1, 0}, {type, version, tiReady, nxpPing}},
        {"zero version", Holder::None, {0, 0, 0, 0}, {type, version, tiReady, nxpPing}},
        {"erased version", Holder::None, {0xFF, 0xFF, 0xFF, 0xFF}, {type, version, tiReady, nxpPing}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshBoard(row.version);
        Hold(row.holder);
        auto camera = MakeCamera(GetParam());
        mcu->clearMessagesWritten();
        KV_MCU_TYPE mcuType = KV_MCU_OTHER;
        KvMcuRecoveryProbe(camera.get()).State(mcuType);
        EXPECT_THAT(mcu->messagesWritten(), ::testing::ElementsAreArray(row.sent));
    }
}

class LoaderHoldsUpgrade : public LoaderHolds {};

TEST_P(LoaderHoldsUpgrade, AnUpgradeGoesThroughTheLoaderThatHoldsTheBoard)
{
    struct Row {
        const char* name;
        Holder holder;
        kvtest::QapuImageBuilder image;
    };
    const Row rows[] = {{"ti", Holder::Ti, TiImage()}, {"nxp", Holder::Nxp, NxpImage()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hold(row.holder);
        const Outcome run = Upgrade(GetParam(), WriteImage(row.image.build()));
        EXPECT_EQ(run.result, KV_UPGRADE_SUCCESS);
        const Bytes control = row.holder == Holder::Ti ? ti->flash(0, row.image.control.size())
                                                       : nxp->flash(0, row.image.control.size());
        EXPECT_EQ(control, row.image.control);
        mcu->setBootLoaderMode(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LoaderHoldsOnPath, ::testing::Values(Path::Usb256, Path::Mipi), ParamName);
// The headless upgrade over I2C too, whose check before the loader reads the board as the camera's does.
INSTANTIATE_TEST_SUITE_P(Paths, LoaderHoldsUpgrade, ::testing::Values(Path::Usb256, Path::Mipi, Path::Headless),
                         ParamName);

// The neighbour of a loader's answer: a board that names an MCU of another kind while no loader
// answers at its address is not written.
TEST_F(LoaderHolds, ABoardOfAnotherKindWithNoLoaderAnsweringIsNotWritten)
{
    UseTi();
    mcu->setMcuType(2);
    ti->setFlash(0, Pattern(16, 4));

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(TiImage().build())).result, KV_UPGRADE_OTHER_ERROR);
    EXPECT_TRUE(mcu->modeRequests().empty());
    EXPECT_EQ(ti->flash(0, 16), Pattern(16, 4));
}

TEST_F(LoaderHolds, TheSectionWritesGoThroughTheTiLoaderThatHoldsTheBoard)
{
    Hold(Holder::Ti);
    auto camera = MakeCamera(Path::Usb256);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::QapuImageBuilder image = TiImage();
    image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(128, 0x5C), std::nullopt};
    kvtest::LogCapture log;

    EXPECT_EQ(upgrader.FlashProductInfo(WriteImage(image.build())), 0);
    EXPECT_EQ(ti->flash(0x1FC00, 128), Bytes(128, 0x5C));
    EXPECT_FALSE(Logged(log, "Firmware is incompatible with this device."));
    mcu->setBootLoaderMode(1);  // the loader held again: a write of the intrinsics cut short
    KvIntrinsics lens{};
    lens.w = 1920;
    lens.h = 1080;
    lens.fx = lens.fy = 1000.0f;
    EXPECT_EQ(KvQAPUFirmwareUpgrade(camera.get(), kMcu).WriteIntrinsics(lens), 0);
    EXPECT_EQ(ti->flash(0x1F800, 4), (Bytes{0x07, 0x80, 0x04, 0x38}));
}

TEST_F(LoaderHolds, TheImageCheckTakesTheLoadersKindForTheBoards)
{
    struct Row {
        const char* name;
        Holder holder;
        kvtest::QapuImageBuilder image;
        std::string problem;  // empty: taken
    };
    const Row rows[] = {
        {"ti image, ti loader", Holder::Ti, TiImage(), ""},
        {"nxp image, ti loader", Holder::Ti, NxpImage(),
         "Firmware is incompatible with this device: the image's MCU is NXP, DRO-AR0234's is TI (its boot loader "
         "answers)"},
        {"nxp image, nxp loader", Holder::Nxp, NxpImage(), ""},
        {"ti image, nxp loader", Holder::Nxp, TiImage(),
         "Firmware is incompatible with this device: the image's MCU is TI, DRO-AR0234's is NXP (its boot loader "
         "answers)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hold(row.holder);
        auto camera = MakeCamera(Path::Usb256);
        KvFirmwareImageInfo info;
        KvFirmwareImageCheck::CheckDataForMcuBoard(*camera, row.image.build(), info);
        EXPECT_EQ(info.problem, row.problem);
        mcu->setBootLoaderMode(0);
    }
}

}  // namespace
