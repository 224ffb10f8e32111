// kavelo firmware upgrade --i2c BUS --subdev PATH: the MCU of a MIPI board on I2C bus 4 (address
// 0x48, sensor sub-device /dev/v4l-subdev0 named "qapu 4-0048", boot-loader mode on its control
// 0x982900) written without discovery, with the flash of its TI boot loader read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KaveloRun.h"
#include "demo/FirmwareImages.h"
#include "demo/FirmwareSamples.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/DeviceSpec.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerMcuModel.h"
#include "harness/TestbedTest.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/V4L2NodeModel.h"

namespace {

using ::testing::HasSubstr;
using kvtest::Bytes;
using kvtest::FirmwareSample;
using kvtest::FirmwareSamples;

// The bus number and address together give the sysfs name used below: bus 4 and address 0x48
// become "4-0048". A write of kBslControl on the sub-device is what puts the modelled MCU into
// boot-loader mode.
constexpr uint8_t kMcu = 0x48;
constexpr int kBus = 4;
constexpr uint32_t kBslControl = 0x982900;
constexpr const char* kSubdev = "/dev/v4l-subdev0";

// Evaluated once, before any test runs. The fake GStreamer plugins are installed only when
// KAVELO_BUILD_DIR is set, and SetUp fails every test when this is false.
const bool kFakeGst = [] {
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;
    kvtest::UseFakeGstPlugins();
    return true;
}();

// Unlike a road lookup, this takes a sample's file name, so callers pass
// FirmwareSamples::find(...).file.
std::string SamplePath(const std::string& file)
{
    return std::string(KAVELO_SAMPLES) + "/" + file;
}

class KaveloFirmwareI2c : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
        mcu->setMcuType(0);
        mcu->setFirmwareVersion({24, 7, 1, 1});
        mcu->attachBootLoader(ti);
        bus = kvtest::I2cBusModel::install(bed, kBus);
        bus->plug(kMcu, mcu);
        kvtest::DeviceSpec spec;
        // The path places the sub-device under the adapter's "4-0048" client. The name attribute
        // ends in a newline, as a sysfs file reads.
        spec.sysfsPath = bus->adapterPath() + "/4-0048/video4linux/v4l-subdev0";
        spec.subsystem = "video4linux";
        spec.devnode = kSubdev;
        spec.major = kvtest::V4L2NodeModel::kV4l2Major;
        // Minor 128 must match the V4L2NodeModel built with 128 below.
        spec.minor = 128;
        spec.attributes = {{"name", "qapu 4-0048\n"}};
        bed.addDevice(spec);
        subdev = std::make_shared<kvtest::V4L2NodeModel>(128);
        kvtest::V4L2NodeModel::Control control;
        control.id = kBslControl;
        control.max = 1;
        control.name = "Boot Loader Mode";
        subdev->addControl(control);
        // The listener holds its own copy of the MCU pointer. A write of the boot-loader control
        // passes its value to setBootLoaderMode, and every other control id is ignored.
        auto board = mcu;
        subdev->setControlListener([board](uint32_t id, int32_t value) {
            if (id == kBslControl)
                board->setBootLoaderMode(static_cast<uint8_t>(value));
        });
        bed.attach(kSubdev, subdev);
    }

    // Runs in the test's temporary folder and checks only for a timeout or a signal, so each
    // caller judges the status itself.
    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments)
    {
        kavelotest::RunOptions options;
        options.workingFolder = ::testing::TempDir();
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // Reads the whole flash so a refused write can be compared byte for byte with the flash before
    // it.
    Bytes flash() const { return ti->flash(0, kvtest::TiBootLoaderModel::kFlashSize); }

    std::shared_ptr<kvtest::MakerMcuModel> mcu = std::make_shared<kvtest::MakerMcuModel>();
    std::shared_ptr<kvtest::TiBootLoaderModel> ti = std::make_shared<kvtest::TiBootLoaderModel>();
    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::V4L2NodeModel> subdev;
};

TEST_F(KaveloFirmwareI2c, TheBoardsMcuIsWrittenWithoutDiscovery)
{
    const std::vector<std::string> road = {"--i2c", "4", "--subdev", kSubdev, "--yes"};
    const Bytes before = flash();
    // Each flawed sample must be refused with status 4 and leave the flash unchanged.
    for (const char* flaw : {"truncated", "bad-checksum"}) {
        SCOPED_TRACE(flaw);
        std::vector<std::string> arguments = {"firmware", "upgrade",
                                              SamplePath(FirmwareSamples::find("mcu-ti", flaw).file)};
        arguments.insert(arguments.end(), road.begin(), road.end());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_THAT(result.err, HasSubstr("nothing was written"));
        EXPECT_EQ(flash(), before);
    }
    // A sub-device that does not exist is refused with status 4, before any boot-loader mode
    // request reaches the MCU.
    const auto missing = kavelo({"firmware", "upgrade", SamplePath(FirmwareSamples::find("mcu-ti").file), "--i2c", "4",
                                 "--subdev", "/dev/v4l-subdev9", "--yes"});
    EXPECT_EQ(missing.status, 4) << missing.err;
    EXPECT_THAT(missing.err, HasSubstr("no sub-device /dev/v4l-subdev9"));
    EXPECT_TRUE(mcu->modeRequests().empty());

    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    std::vector<std::string> arguments = {"firmware", "upgrade", SamplePath(good.file)};
    arguments.insert(arguments.end(), road.begin(), road.end());
    const auto result = kavelo(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("road:     the MCU over I2C on the MIPI board, through its boot loader"));
    EXPECT_THAT(result.err, HasSubstr("locked:   I2C bus 4 and /dev/v4l-subdev0"));
    EXPECT_EQ(result.out, "wrote MCU firmware to the board on I2C bus 4 (/dev/v4l-subdev0)\n");
    // The flash at the boot-data address must equal the good sample's bytes from its boot-data
    // offset onward, 125 + 1024 = 1149 of them.
    const std::size_t length = 125 + 1024;
    const std::size_t bootData = kvtest::FirmwareImages::mcuBootDataOffset(kvtest::McuKind::Ti);
    EXPECT_EQ(ti->flash(kvtest::FirmwareImages::kBootDataAddress, length),
              Bytes(good.bytes.begin() + static_cast<std::ptrdiff_t>(bootData),
                    good.bytes.begin() + static_cast<std::ptrdiff_t>(bootData + length)));
}

}  // namespace
