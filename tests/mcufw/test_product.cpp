// The product check: the MCU's sensor check polled until it clears, the sensor and colour from
// the chip and customer IDs, the family from the MCU type and the IMU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;

namespace {

// Tests how CheckProduct polls the MCU's sensor check and then names the board from the sensor
// chip ID, the customer ID, the MCU type and whether an IMU answers at 0x6A, plus the version and
// type reads. Each test builds a camera for one transport path and a KvQAPUFirmwareUpgrade on kMcu
// over it. The fixture seeds the shared IMU model once, after the base set-up, and tests plug or
// unplug it as they need.
class Product : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        // A skipped base leaves no test bed, so the IMU model is left unseeded.
        if (IsSkipped())
            return;
        imu->set(0x0F, 0x22);
    }
    // One shared model lets the same IMU be plugged at 0x6A on both the bus and the tunnel.
    std::shared_ptr<kvtest::RegisterChip> imu = std::make_shared<kvtest::RegisterChip>(1);
};

TEST_F(Product, NamesTheBoardFromItsSensorMcuAndImu)
{
    struct Case {
        const char* name;
        uint8_t mcuType;
        bool imu;
        uint16_t chip;
        uint16_t customer;
        const char* product;
        const char* color;
    };
    const Case cases[] = {
        {"TI board", 0, true, 0x0A56, 0x0432, "QAPU-AR0234", "M"},
        {"NXP board with IMU", 1, true, 0x0356, 0x0412, "QAPE-AR0144", "C"},
        {"NXP board without IMU", 1, false, 0x2557, 0x0412, "QAPU-AR0821", "C"},
        {"unknown customer", 0, false, 0x0153, 0x7777, "QAPU-AR1335", "C"},
    };
    for (Path path : {Path::Usb256, Path::Mipi}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(PathName(path)) + " " + c.name);
            mcu->setMcuType(c.mcuType);
            mcu->setSensorChipId(c.chip);
            mcu->setSensorCustomId(c.customer);
            mcu->setCheckPolls(3);
            // Every case plugs or unplugs on both transports, so no IMU state from an earlier case
            // or path carries over.
            if (c.imu) {
                bus->plug(0x6A, imu);
                xu->plug(0x6A, imu);
            } else {
                bus->unplug(0x6A);
                xu->unplug(0x6A);
            }
            auto camera = MakeCamera(path);
            KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
            // Cleared after the upgrader is built, so Waits sees only the sleeps of CheckProduct
            // itself.
            kvtest::clearSleeps();
            std::string product, color;

            ASSERT_EQ(upgrader.CheckProduct(product, color), 0);
            EXPECT_EQ(product, c.product);
            EXPECT_EQ(color, c.color);
            // 500 ms to start, then 200 ms after each of the two polls that still read busy.
            EXPECT_EQ(Waits(100000), (std::vector<uint32_t>{500000, 200000, 200000}));
            EXPECT_EQ(mcu->word(0x3006), 0);
        }
    }
}

TEST_F(Product, GivesUpAfterNineteenPolls)
{
    // Zero polls means the check never clears: 500 ms plus 19 × 200 ms, 4.3 s in all, then
    // failure.
    mcu->setCheckPolls(0);
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;
    std::string product = "before", color = "before";

    EXPECT_EQ(upgrader.CheckProduct(product, color), -1);
    std::vector<uint32_t> expected{500000};
    expected.insert(expected.end(), 19, 200000);
    EXPECT_EQ(Waits(100000), expected);
    size_t failures = 0;
    for (const std::string& m : log.messages())
        failures += m.find("Check SID status fail, error = 0x0001") != std::string::npos;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(product, "before");
}

TEST_F(Product, AnUnknownSensorLeavesTheOutputsAlone)
{
    // The test relies on 0x1234 not being a chip ID CheckProduct maps to a sensor.
    mcu->setSensorChipId(0x1234);
    auto camera = MakeCamera(Path::Usb512);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    kvtest::LogCapture log;
    std::string product = "before", color = "before";

    EXPECT_EQ(upgrader.CheckProduct(product, color), -1);
    EXPECT_EQ(product, "before");
    EXPECT_EQ(color, "before");
    bool unknown = false;
    for (const std::string& m : log.messages())
        unknown |= m.find("Unknown sensor chip") != std::string::npos;
    EXPECT_TRUE(unknown);
}

TEST_F(Product, TheVersionAndTypeComeFromTheMcu)
{
    auto camera = MakeCamera(Path::Mipi);
    KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
    std::string version;
    KV_MCU_TYPE type = KV_MCU_OTHER;

    mcu->setFirmwareVersion({24, 7, 100, 0});
    mcu->setMcuType(1);
    EXPECT_EQ(upgrader.GetQAPUFirmwareVersion(version), 0);
    // Each field is padded to two digits, so 7 becomes "07" and 0 becomes "00", while 100 keeps
    // all three digits.
    EXPECT_EQ(version, "24.07.100.00");
    EXPECT_EQ(upgrader.GetMCUType(type), 0);
    EXPECT_EQ(type, KV_MCU_NXP);

    // With the MCU gone, the version read still returns 0 and gives zeros, but the type read fails
    // and leaves the earlier type untouched.
    bus->unplug(kMcu);
    EXPECT_EQ(upgrader.GetQAPUFirmwareVersion(version), 0);
    EXPECT_EQ(version, "00.00.00.00");
    EXPECT_EQ(upgrader.GetMCUType(type), -1);
    EXPECT_EQ(type, KV_MCU_NXP);
}

}  // namespace
