// A QAPO boot-data image judged for a DRA camera: the product its EEPROM's header names now
// decides, read without a write; and the upgrade refusing what the check refuses before the
// EEPROM is erased.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DraBoard.h"
#include "KvFirmwareApi.h"
#include "bootdata/FileScratch.h"
#include "bootdata/QapoImages.h"
#include "harness/QapuImageBuilder.h"

namespace {

using namespace dratest;
using bootdatatest::QapoImage;

// Fixture: SetUp writes QAPO-AR0234-C boot data to the EEPROM and keeps its first 4096 bytes, so
// each test can show the check or upgrade left them unchanged.
class QapoImageForCamera : public DraBoard {
protected:
    void SetUp() override
    {
        DraBoard::SetUp();
        if (IsSkipped())
            return;
        eeprom->fill(0, QapoImage("QAPO-AR0234-C"));
        before = eeprom->memory(0, 4096);
    }

    // Writes the image to a scratch file and passes that path, since the check reads from a file
    // rather than from memory.
    int Check(const std::shared_ptr<KvCamera>& camera, const Bytes& image, KvFirmwareImageInfo& info)
    {
        return KvCheckFirmwareImageForCamera(camera, scratch.write("image.bin", image), info);
    }

    bootdatatest::FileScratch scratch;
    Bytes before;
};

TEST_F(QapoImageForCamera, TakesBootDataOfTheSensorItHolds)
{
    std::shared_ptr<KvCamera> camera = OpenCamera();
    KvFirmwareImageInfo info;

    EXPECT_EQ(Check(camera, QapoImage("QAPO-AR0234-C"), info), 0);
    EXPECT_EQ(info.problem, "");
    // The header holds QAPO-AR0234-C, yet the plain QAPO-AR0234 image passes; a different sensor
    // (AR0144) or colour kind (-M) fails with 1, and the problem text names both products.
    EXPECT_EQ(Check(camera, QapoImage("QAPO-AR0234"), info), 0);
    EXPECT_EQ(Check(camera, QapoImage("QAPO-AR0144-C"), info), 1);
    EXPECT_EQ(info.problem, "the image is made for QAPO-AR0144-C, DRA-AR0234 holds boot data of QAPO-AR0234-C");
    EXPECT_EQ(Check(camera, QapoImage("QAPO-AR0234-M"), info), 1);
    EXPECT_EQ(info.problem, "the image is made for QAPO-AR0234-M, DRA-AR0234 holds boot data of QAPO-AR0234-C");

    kvtest::QapuImageBuilder mcuImage;
    // An image built for an MCU is refused outright on this camera.
    EXPECT_EQ(Check(camera, mcuImage.build(), info), 1);
    EXPECT_EQ(info.problem, "DRA-AR0234 has no MCU");

    // The check only reads: no write is recorded, and the bytes still equal the SetUp snapshot.
    EXPECT_TRUE(eeprom->writes().empty());
    EXPECT_EQ(eeprom->memory(0, 4096), before);
}

TEST_F(QapoImageForCamera, ABlankEepromTellsNoProduct)
{
    // Overwrites SetUp's header with 0xFF before the camera opens; with no product named, even an
    // AR0144 image passes.
    eeprom->fill(0, Bytes(4096, 0xFF));
    std::shared_ptr<KvCamera> camera = OpenCamera();
    KvFirmwareImageInfo info;
    EXPECT_EQ(Check(camera, QapoImage("QAPO-AR0144-C"), info), 0);
}

TEST_F(QapoImageForCamera, UpgradeRefusesACutImageBeforeTheErase)
{
    auto camera = OpenCamera();
    Bytes cut = QapoImage("QAPO-AR0234-C");
    // Cutting the image to 300 bytes makes it invalid.
    cut.resize(300);
    const std::string path = scratch.write("cut.bin", cut);
    KvFirmwareImageInfo info;
    // Confirms the standalone check refuses the cut image, so the upgrade's refusal below comes
    // from the image itself.
    ASSERT_EQ(KvCheckFirmwareImage(path, info), 1);

    EXPECT_EQ(camera->UpgradeSensorFW(path, [](int) {}), KV_UPGRADE_INVALID_FIRMWARE);

    // Refused before the erase: no EEPROM write happens at all.
    EXPECT_TRUE(eeprom->writes().empty());
    EXPECT_EQ(eeprom->memory(0, 4096), before);
}

}  // namespace
