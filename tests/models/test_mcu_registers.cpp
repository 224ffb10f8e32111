// The MCU register accessor of the QAPU boards on both transports: 2-byte register addresses,
// big-endian values, the MCU at 0x48 behind a USB bridge and at the record's address on a MIPI
// board, and the AP1302 window with its 4-byte address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ModelBoards.h"
#include "models/KvDROCamera.h"
#include "models/KvMcuRegisters.h"
#include "models/KvQAPUCamera.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;

class McuRegisters : public BoardsTest {};

TEST_F(McuRegisters, WordsTravelBigEndianOverI2c)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    mcu->setSensorChipId(0x0A56);
    KvMcuRegisters& registers = camera.McuRegisters();

    uint16_t chip = 0;
    ASSERT_EQ(registers.ReadWord(0x3008, chip), 0);
    EXPECT_EQ(chip, 0x0A56);
    ASSERT_EQ(registers.WriteWord(0x3108, 0x1234), 0);
    EXPECT_EQ(mcu->word(0x3108), 0x1234);

    EXPECT_THAT(Show(bus->messages()), ElementsAre("W 48 [30 08]", "R 48 [0a 56]", "W 48 [31 08 12 34]"));
}

TEST_F(McuRegisters, WordsTravelBigEndianThroughTheTunnel)
{
    KvDROCamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(camera);
    mcu->setSensorChipId(0x0A56);
    KvMcuRegisters& registers = camera.McuRegisters();

    uint16_t chip = 0;
    ASSERT_EQ(registers.ReadWord(0x3008, chip), 0);
    EXPECT_EQ(chip, 0x0A56);
    ASSERT_EQ(registers.WriteWord(0x3108, 0x1234), 0);
    EXPECT_EQ(mcu->word(0x3108), 0x1234);

    EXPECT_THAT(Show(xu->requests()), ElementsAre("SET 6 256 [91 02 30 08 00 02]", "GET 6 256 [91 02 30 08 00 02 0a 56]",
                                                  "SET 6 256 [90 02 31 08 00 02 12 34]"));
}

// The address comes from the camera: 0x48 behind the bridge whatever the record says, the
// record's address on a MIPI board.
TEST_F(McuRegisters, DeviceAddressByInterface)
{
    cameraInfo usb = UsbRecord(KVCAM_PRODUCT_TYPE_QAPU);
    usb.i2cAddress = 0x10;
    KvDROCamera dro(usb);
    KvQAPUCamera qapu(MipiRecord(0x3C));
    EXPECT_EQ(dro.McuRegisters().DeviceAddress(), 0x48);
    EXPECT_EQ(qapu.McuRegisters().DeviceAddress(), 0x3C);
}

TEST_F(McuRegisters, SharedRegistersSetOnTheModelReadTheSameOnBothPaths)
{
    mcu->setFirmwareVersion({24, 7, 1, 0});
    mcu->setCurrentExposure(100000);
    mcu->setMcuType(1);
    KvDROCamera dro(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    KvQAPUCamera qapu(MipiRecord());
    OpenQuietly(dro);
    OpenQuietly(qapu);
    for (KvMcuRegisters* registers : {&dro.McuRegisters(), &qapu.McuRegisters()}) {
        uint8_t version[4] = {};
        ASSERT_EQ(registers->Read(0x3000, 4, version), 0);
        EXPECT_THAT(version, ElementsAre(24, 7, 1, 0));
        uint32_t exposure = 0;
        ASSERT_EQ(registers->ReadWordPair(0x312A, 0x312C, exposure), 0);
        EXPECT_EQ(exposure, 100000u);
        uint16_t type = 0xFFFF;
        ASSERT_EQ(registers->ReadWord(0x3020, type), 0);
        EXPECT_EQ(type, 0x0001);
    }
}

TEST_F(McuRegisters, WordPairsSplitUpperAndLowerHalves)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    ASSERT_EQ(camera.McuRegisters().WriteWordPair(0x310C, 0x310E, 1000000), 0);
    EXPECT_THAT(Show(bus->messages()), ElementsAre("W 48 [31 0c 00 0f]", "W 48 [31 0e 42 40]"));
}

// The lower half is written even when the upper one failed; the pair still reports the failure.
TEST_F(McuRegisters, PairWriteTriesTheLowerHalfAfterAFailedUpperHalf)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    mcu->setWord(0x310C, 0x1111);
    bus->failNext(1, EREMOTEIO);
    EXPECT_EQ(camera.McuRegisters().WriteWordPair(0x310C, 0x310E, 1000000), -1);
    EXPECT_THAT(Show(bus->messages()), ElementsAre("W 48 [31 0e 42 40]"));
    EXPECT_EQ(mcu->word(0x310C), 0x1111);
    EXPECT_EQ(mcu->word(0x310E), 0x4240);
}

TEST_F(McuRegisters, FailedReadsLeaveValuesAlone)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    bus->unplug(kMcu);
    uint16_t word = 0x5555;
    uint32_t pair = 0x66666666;
    EXPECT_EQ(camera.McuRegisters().ReadWord(0x3008, word), -1);
    EXPECT_EQ(camera.McuRegisters().ReadWordPair(0x312A, 0x312C, pair), -1);
    EXPECT_EQ(camera.McuRegisters().WriteWord(0x3108, 1), -1);
    EXPECT_EQ(word, 0x5555);
    EXPECT_EQ(pair, 0x66666666u);

    // A camera that is not open has no channel to try.
    KvDROCamera closed(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    EXPECT_EQ(closed.McuRegisters().ReadWord(0x3008, word), -1);
    EXPECT_EQ(word, 0x5555);
    EXPECT_TRUE(xu->requests().empty());
}

// The second half of a pair is read only after the first succeeded; either failing fails the pair.
TEST_F(McuRegisters, PairFailsWhenTheLowerHalfFails)
{
    mcu->setCurrentExposure(0x00010002);
    mcu->refuseReadsAt(0x312C);
    KvDROCamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(camera);
    uint32_t exposure = 7;
    EXPECT_EQ(camera.McuRegisters().ReadWordPair(0x312A, 0x312C, exposure), -1);
    EXPECT_EQ(exposure, 7u);
    const auto transactions = xu->transactions();
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_EQ(transactions[0].reg, 0x312Au);
    EXPECT_EQ(transactions[0].error, 0);
    EXPECT_EQ(transactions[1].reg, 0x312Cu);
    EXPECT_NE(transactions[1].error, 0);
}

// The window takes only the 4-byte address form: a 2-byte address in the window region is not
// acknowledged by the MCU.
TEST_F(McuRegisters, WindowRefusesTheShortAddressForm)
{
    KvQAPUCamera camera(MipiRecord());
    OpenQuietly(camera);
    uint8_t bytes[2] = {};
    EXPECT_NE(camera.GenericI2CRead(kMcu, 2, 0xF000, 2, bytes), 0);
    EXPECT_NE(camera.GenericI2CRead(kMcu, 4, 0xF0010000, 2, bytes), 0);
    EXPECT_TRUE(ap1302->accesses().empty());
    uint16_t value = 0;
    EXPECT_EQ(camera.McuRegisters().ReadAP1302(0x0000, value), 0);
    EXPECT_EQ(value, 0x0265);
}

}  // namespace
