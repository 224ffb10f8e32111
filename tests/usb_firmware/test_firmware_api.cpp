// The USB bridge functions of the firmware family: content dispatch, program mode with the
// rediscovery of the boot device at the camera's port, and the camera checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "BridgeRig.h"
#include "KvFirmwareApi.h"
#include "camera/KvGenericCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "firmware/KvFX3FirmwareUpgradeLinux.h"
#include "harness/FakeCommand.h"
#include "harness/MakerXuModel.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace firmware_api {

using bridgetest::Bytes;
using bridgetest::CountEnding;
using bridgetest::Fx3Image;
using bridgetest::Pattern;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kHalfSecond = 500000;
constexpr uint64_t kNever = ~0ull;

// Builds a sysfs-style device path under usb1. Port "1-1" gives text that is a prefix of the path
// for "1-10" without being a folder above it, which the program-mode tests depend on.
std::string Location(const std::string& port)
{
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
}

// Takes over the base constructors only, so tests can build a UVC camera from a record and the
// three numbers used throughout this file.
class PlainUvcCamera : public KvKaveloUVCCamera {
public:
    using KvKaveloUVCCamera::KvKaveloUVCCamera;
};

// The vendor and product IDs (0x2b03, 0x1234) are the same ones OpenCamera registers on the rig's
// USB bus. An empty location is allowed and produces the unplaced camera of the program-mode
// checks.
cameraInfo UsbRecord(const std::string& location)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "DRO-AR0234";
    info.cardName = "DRO Camera";
    info.videoNode = "/dev/video0";
    info.locationPath = location;
    info.vendorId = 0x2b03;
    info.productId = 0x1234;
    return info;
}

class UsbFirmwareApi : public kvtest::TestbedTest {
protected:
    // Returns early on a skipped testbed because the rig and the models need `bed`. The node must
    // be installed before the XU model, which is installed on it.
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        rig = std::make_unique<bridgetest::BridgeRig>(bed);
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        node = kvtest::V4L2NodeModel::install(bed, 0, "DRO Camera");
        xu = kvtest::MakerXuModel::install(*node);
    }

    // The camera at `port`, open, with a clean log.
    std::shared_ptr<KvCamera> OpenCamera(const std::string& port, const std::string& location)
    {
        // An empty port adds no USB device, which is used together with an empty location to test
        // a camera without a place.
        if (!port.empty())
            rig->usb().add(port, 0x2b03, 0x1234, "5000");
        auto camera = std::make_shared<PlainUvcCamera>(UsbRecord(location), 0x48, 0x48, 0x4000);
        // Clearing the XU log, the captured log and the recorded sleeps after Open means later
        // assertions count only what the upgrade call itself requested, logged or paused for.
        EXPECT_EQ(camera->Open(), 0);
        xu->clearLog();
        log.clear();
        kvtest::clearSleeps();
        return camera;
    }

    // On the boot-loader switch the camera's USB device leaves and an FX3 boot loader comes up at
    // `port` once the library has paused for `delay` (never with kNever).
    void BootLoaderComesUpAfter(const std::string& port, uint64_t delay, uint16_t productId = 0x00F3)
    {
        // With kNever no hook is registered, so nothing ever appears at the port and discovery
        // uses up all of its retries.
        if (delay == kNever)
            return;
        // The hook runs when the XU model sees the boot-loader request. The re-enumeration is then
        // deferred until the library's recorded pauses reach `delay`, so `delay` picks the
        // discovery attempt that first sees the device.
        xu->onBootloader([this, port, delay, productId] {
            kvtest::afterSleeping(delay, [this, port, productId] {
                cameraBoot = std::make_shared<kvtest::Fx3BootLoaderModel>();
                rig->reenumerate(port, productId, cameraBoot);
            });
        });
    }

    std::unique_ptr<bridgetest::BridgeRig> rig;
    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    // Set only inside the hook, so it stays null when no boot loader came up. Tests assert that it
    // is non-null before using it.
    std::shared_ptr<kvtest::Fx3BootLoaderModel> cameraBoot;
    kvtest::LogCapture log;
    bridgetest::ProgressLog progress;
};

// One timing case. `delay` sets when the boot loader appears, `warnings` is how many "Retry n/3"
// lines are expected, and `sleeps` is the exact pause sequence. PrintTo names the case in gtest
// output.
struct ProgramModeCase {
    const char* name;
    uint64_t delay;
    int warnings;
    std::vector<uint32_t> sleeps;
    friend void PrintTo(const ProgramModeCase& c, std::ostream* os) { *os << c.name; }
};

class ProgramMode : public UsbFirmwareApi, public ::testing::WithParamInterface<ProgramModeCase> {};

// The camera sits at 1-10; a boot loader at 1-1 (whose path is a prefix of the camera's text, but
// not a folder above it) must neither be matched nor programmed.
TEST_P(ProgramMode, FindsTheBootDeviceAtTheCamerasPortOnly)
{
    const ProgramModeCase& c = GetParam();
    // The decoy boot loader at 1-1, whose path text is a prefix of the camera's path at 1-10.
    auto other = rig->addBootLoader("1-1");
    auto camera = OpenCamera("1-10", Location("1-10"));
    BootLoaderComesUpAfter("1-10", c.delay);
    const Bytes code = Pattern(512);
    const auto path = bridgetest::WriteFile("ram.img", Fx3Image({{0x40000000, code}}));

    const int result = KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, path, progress.callback());

    // Exactly one XU request is expected, the switch itself (selector 2, data {1}). The retries of
    // discovery must not send the switch again.
    ASSERT_EQ(xu->requests().size(), 1u);
    EXPECT_EQ(xu->requests()[0].selector, 2);
    EXPECT_EQ(xu->requests()[0].data, Bytes{1});
    EXPECT_TRUE(other->vendorTransfers().empty());
    // Retry lines up to `c.warnings` appear once each and the rest never appear. For
    // AtTheThirdLook, 1/3 and 2/3 are logged once and 3/3 not at all.
    for (int retry = 1; retry <= 3; ++retry)
        EXPECT_EQ(log.count("Retry " + std::to_string(retry) + "/3 to discover FX3 device location, waiting 500ms..."),
                  retry <= c.warnings ? 1u : 0u);
    // Traced for AtTheThirdLook (delay 1200000): a first 500000 pause, the first look fails, retry
    // 1 pauses to 1000000, the second look fails, retry 2 pauses to 1500000 which passes the
    // delay, the third look finds the device, and a 100000 pause follows.
    EXPECT_THAT(kvtest::recordedSleeps(), ElementsAreArray(c.sleeps));
    if (c.delay == kNever) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(CountEnding(log, "FX3 device not found for location path: " + Location("1-10")), 1u);
        return;
    }
    EXPECT_EQ(result, 0);
    ASSERT_NE(cameraBoot, nullptr);
    // The RAM image must land at its load address in the camera's boot loader, and that loader
    // must be started.
    EXPECT_EQ(cameraBoot->ramAt(0x40000000, code.size()), code);
    EXPECT_TRUE(cameraBoot->started());
    EXPECT_EQ(log.count("Found FX3 location path: " + Location("1-10")), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, ProgramMode,
    ::testing::Values(ProgramModeCase{"AtTheFirstLook", 0, 0, {kHalfSecond, 100000}},
                      ProgramModeCase{"AtTheThirdLook", 1200000, 2, {kHalfSecond, kHalfSecond, kHalfSecond, 100000}},
                      ProgramModeCase{"Never", kNever, 3, {kHalfSecond, kHalfSecond, kHalfSecond, kHalfSecond}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another bridge already runs the flash programmer. The camera's boot loader loads its own and the
// EEPROM image goes to the programmer that came up at the camera's port, not to the other one.
TEST_F(UsbFirmwareApi, ProgramModeWritesTheEepromOfTheCamerasBridgeOnly)
{
    // A programmer is already running at 1-3. The camera's own programmer comes up at 1-10 only
    // after the hook re-enumerates it there as a boot loader.
    auto other = rig->addProgrammer("1-3");
    auto camera = OpenCamera("1-10", Location("1-10"));
    xu->onBootloader([this] {
        kvtest::afterSleeping(0, [this] {
            cameraBoot = std::make_shared<kvtest::Fx3BootLoaderModel>();
            rig->reenumerateAsBootLoader("1-10", cameraBoot);
        });
    });
    // Writes the programmer image that the camera's boot loader is given before the EEPROM image.
    bridgetest::WriteProgrammerImage();
    const Bytes image = Fx3Image({{0x40000000, Pattern(1000)}});
    const auto path = bridgetest::WriteFile("eeprom.img", image);

    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_I2C, path, progress.callback()), 0);

    ASSERT_NE(cameraBoot, nullptr);
    EXPECT_TRUE(cameraBoot->started());
    // Looked up by the camera's port, so the EEPROM checks below concern only the programmer that
    // appeared there.
    auto programmer = rig->programmer("1-10");
    ASSERT_NE(programmer, nullptr);
    const Bytes stored = programmer->eeprom(0);
    // Only the first image.size() bytes of EEPROM 0 are compared, since the stored contents may be
    // longer than the image.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(image.size())), image);
    EXPECT_EQ(programmer->reboots(), 1);
    EXPECT_TRUE(other->eepromSelects().empty());
    EXPECT_EQ(other->reboots(), 0);
}

// The boot loader at the camera's port is listed by its strings, but the device library does not
// open its product ID; the other bridge it does open is not the camera's, so nothing is programmed
// and the upgrade must not report success.
TEST_F(UsbFirmwareApi, ProgramModeFailsWhenTheBootDeviceAtThePortIsNotOpened)
{
    auto other = rig->addBootLoader("1-1");
    auto camera = OpenCamera("1-10", Location("1-10"));
    // Product ID 0x00F0 instead of the default 0x00F3 makes the boot loader at the port one that
    // the device library does not open.
    BootLoaderComesUpAfter("1-10", 0, 0x00F0);
    const auto path = bridgetest::WriteFile("ram.img", Fx3Image({{0x40000000, Pattern(64)}}));

    // Discovery still finds the location path, but no device at it can be opened. The call must
    // return this error code instead of 0.
    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, path, progress.callback()), -19);

    EXPECT_EQ(log.count("Found FX3 location path: " + Location("1-10")), 1u);
    ASSERT_NE(cameraBoot, nullptr);
    EXPECT_TRUE(cameraBoot->vendorTransfers().empty());
    EXPECT_TRUE(other->vendorTransfers().empty());
    EXPECT_EQ(CountEnding(log, "No devices found"), 1u);
    EXPECT_EQ(CountEnding(log, "FX3 firmware programming completed"), 0u);
    // No progress value at all is reported when nothing was programmed.
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(UsbFirmwareApi, ProgramModeNeedsALocationAndACameraThatSwitches)
{
    // Both port and location are empty, and the missing location is caught before any XU request
    // is sent.
    auto unplaced = OpenCamera("", "");
    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(unplaced, FW_TARGET_RAM, "x.img", nullptr), -1);
    EXPECT_EQ(CountEnding(log, "Camera location path is empty"), 1u);
    EXPECT_TRUE(xu->requests().empty());

    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(nullptr, FW_TARGET_RAM, "x.img", nullptr), -1);
    EXPECT_TRUE(log.contains("KvUpgradeUSBFirmwareWithProgramMode: Invalid Camera Pointer"));

    // A generic camera cannot take the switch, so the failure is logged under its product name. No
    // sleep is recorded because discovery never starts.
    auto generic = std::make_shared<KvGenericCamera>(UsbRecord(Location("1-3")));
    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(generic, FW_TARGET_RAM, "x.img", nullptr), -1);
    EXPECT_TRUE(log.contains("DRO-AR0234: Cannot Support this Function: KvGotoUSBProgramMode"));
    EXPECT_EQ(CountEnding(log, "Failed to switch camera to USB program mode"), 1u);
    EXPECT_TRUE(kvtest::recordedSleeps().empty());
}

TEST_F(UsbFirmwareApi, SwitchFailureOfTheBridgeIsReported)
{
    auto camera = OpenCamera("1-1", Location("1-1"));
    // Makes the node fail with EPIPE, so the bridge's switch request fails and the upgrade reports
    // that the camera did not switch.
    node->failNext(1, EPIPE);
    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, "x.img", nullptr), -1);
    EXPECT_TRUE(log.contains("UVC: Enter Bootloader Mode Fail"));
    EXPECT_EQ(CountEnding(log, "Failed to switch camera to USB program mode"), 1u);
}

TEST_F(UsbFirmwareApi, ProgramModeSwitchAndItsDeprecatedName)
{
    auto camera = OpenCamera("1-1", Location("1-1"));
    // Both the current and the deprecated name send the switch, which gives two XU requests.
    EXPECT_EQ(KvGotoUSBProgramMode(camera), 0);
    EXPECT_EQ(KvGotoFX3ProgramMode(camera), 0);
    ASSERT_EQ(xu->requests().size(), 2u);
    EXPECT_EQ(xu->requests()[1].selector, 2);

    log.clear();
    // The deprecated name logs its notice first and then forwards, so the null-pointer message
    // comes from KvGotoUSBProgramMode, in this order.
    EXPECT_EQ(KvGotoFX3ProgramMode(nullptr), -1);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("KvGotoFX3ProgramMode is deprecated, use KvGotoUSBProgramMode instead"), std::string::npos);
    EXPECT_EQ(messages[1], "KvGotoUSBProgramMode: Invalid Camera Pointer");
}

TEST_F(UsbFirmwareApi, UpgraderSwitchesAnOpenCameraOnly)
{
    auto open = OpenCamera("1-1", Location("1-1"));
    KvFX3FirmwareUpgradeLinux upgrade;
    EXPECT_EQ(upgrade.GotoFX3ProgramMode(static_cast<KvGenericCamera*>(open.get())), 0);
    ASSERT_EQ(xu->requests().size(), 1u);
    EXPECT_EQ(xu->requests()[0].selector, 2);
    EXPECT_EQ(xu->requests()[0].data, Bytes{1});

    // Never opened. The upgrader refuses it with -1, and the request count stays at the one from
    // the open camera.
    PlainUvcCamera closed(UsbRecord(Location("1-1")), 0x48, 0x48, 0x4000);
    EXPECT_EQ(upgrade.GotoFX3ProgramMode(&closed), -1);
    EXPECT_EQ(xu->requests().size(), 1u);
}

TEST_F(UsbFirmwareApi, UsbFirmwareVersionOfMakerUsbCamerasOnly)
{
    auto camera = OpenCamera("1-1", Location("1-1"));
    std::string version;
    EXPECT_EQ(KvGetUSBFirmwareVersion(camera, version), 0);
    // The version text comes from the maker XU model.
    EXPECT_EQ(version, "24.07.01.00");

    // A MIPI record on a generic camera: the version query and the switch are both refused.
    cameraInfo mipi = UsbRecord("");
    mipi.interfaceType = INTERFACE_MIPI_CSI2;
    auto generic = std::make_shared<KvGenericCamera>(mipi);
    EXPECT_EQ(KvGetUSBFirmwareVersion(generic, version), -1);
    EXPECT_TRUE(log.contains("DRO-AR0234: Cannot Support this Function: KvGetUSBFirmwareVersion"));
    EXPECT_EQ(KvGotoUSBProgramMode(generic), -1);
    EXPECT_EQ(KvGetUSBFirmwareVersion(nullptr, version), -1);
    EXPECT_TRUE(log.contains("KvGetUSBFirmwareVersion: Invalid Camera Pointer"));
}

// Which bridge a file goes to is decided by its content.
class UsbFirmwareDispatch : public UsbFirmwareApi {
protected:
    // Puts an FX20 at 1-1 and an FX3 boot loader at 1-2, so each dispatch test can check that the
    // bridge not chosen received nothing.
    void SetUp() override
    {
        UsbFirmwareApi::SetUp();
        if (IsSkipped())
            return;
        fx20 = rig->addFx20("1-1");
        boot = rig->addBootLoader("1-2");
    }

    std::shared_ptr<kvtest::Fx20Model> fx20;
    std::shared_ptr<kvtest::Fx3BootLoaderModel> boot;
};

TEST_F(UsbFirmwareDispatch, CombinedImageGoesToTheFx20WhateverTheTarget)
{
    // Builds a combined image with only the FX20 firmware part. SPI is passed as the target, and
    // dispatch ignores it for this content.
    KvFX20ImageBuilder builder;
    const Bytes firmware = Pattern(600);
    builder.loadFx20Firmware(bridgetest::WriteFile("fw.bin", firmware));
    const std::string path = bridgetest::kScratch + "/combined.bin";
    ASSERT_EQ(builder.buildCombinedImage(path), Success);

    EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_SPI, path, progress.callback()), 0);

    EXPECT_EQ(fx20->firmware(firmware.size()), firmware);
    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_EQ(CountEnding(log, "Detected FX20 combined image format (Magic: 0x46583230)"), 1u);
    EXPECT_EQ(CountEnding(log, "Using FX20 upgrade path (target parameter ignored)"), 1u);
}

TEST_F(UsbFirmwareDispatch, IntelHexGoesToTheFx20AsFirmwareWhateverItsName)
{
    // The file holds Intel HEX text under an .img name, so only its content can send it to the
    // FX20.
    const Bytes firmware = Pattern(600, 4);
    const std::string path = bridgetest::WriteText("firmware.img", bridgetest::HexFile(0x00100000, firmware));

    EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_RAM, path, progress.callback()), 0);

    EXPECT_EQ(fx20->firmware(firmware.size()), firmware);
    // A HEX firmware is loaded and started once without erasing any flash sector.
    EXPECT_TRUE(fx20->erasedSectors().empty());
    EXPECT_EQ(fx20->starts(), 1);
    EXPECT_TRUE(boot->vendorTransfers().empty());
    // The firmware transfer's own values: chunk 0 of 2, its end, then the upgrade's end.
    EXPECT_THAT(progress.values, ElementsAre(85, 100, 100));
    EXPECT_EQ(CountEnding(log, "Detected Intel HEX format (FX20 firmware)"), 1u);
    EXPECT_TRUE(log.contains("[KvFX20] Starting FX20-only upgrade: " + path));
}

TEST_F(UsbFirmwareDispatch, AnythingElseGoesToTheFx3WithTheTarget)
{
    const Bytes code = Pattern(64);
    const std::string image = bridgetest::WriteFile("boot.img", Fx3Image({{0x40000000, code}}));

    EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_RAM, image, progress.callback()), 0);
    EXPECT_EQ(boot->ramAt(0x40000000, code.size()), code);
    EXPECT_TRUE(fx20->vendorTransfers().empty());
    EXPECT_EQ(CountEnding(log, "Using FX3 upgrade path"), 1u);

    // Three bytes, even starting with ":", are not enough for a HEX file.
    EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_RAM, bridgetest::WriteText("short.hex", ":01"), nullptr), -2);
    EXPECT_EQ(CountEnding(log, "Using FX3 upgrade path"), 2u);
    EXPECT_TRUE(fx20->vendorTransfers().empty());
}

// The file is read once: another image renamed over it once the kind is told (at the line that
// names the upgrade path) does not reach a bridge.
TEST_F(UsbFirmwareDispatch, TheImageIsReadOnceWhateverBecomesOfTheFile)
{
    const Bytes code = Pattern(64);
    const Bytes firmware = Pattern(600);
    // `first` is written at the path, `other` is renamed over it when `cue` is logged, and
    // `holdsFirst` checks that the bridge received the bytes of `first`.
    struct Row {
        const char* name;
        Bytes first;
        Bytes other;
        const char* cue;
        std::function<bool()> holdsFirst;
    };
    const std::string hex = bridgetest::HexFile(0x00100000, firmware);
    const std::string otherHex = bridgetest::HexFile(0x00100000, Pattern(600, 3));
    const std::vector<Row> rows = {
        {"FX3", Fx3Image({{0x40000000, code}}), Fx3Image({{0x40000000, Pattern(64, 2)}}), "Using FX3 upgrade path",
         [&] { return boot->ramAt(0x40000000, code.size()) == code; }},
        {"Intel HEX", Bytes(hex.begin(), hex.end()), Bytes(otherHex.begin(), otherHex.end()),
         "Using FX20 upgrade path", [&] { return fx20->firmware(firmware.size()) == firmware; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = bridgetest::WriteFile("image.img", row.first);
        const std::string other = bridgetest::WriteFile("other.img", row.other);
        {
            // Scoped to this one upgrade call. `swapped()` confirms that the rename really
            // happened, so a pass cannot come from a swap that never fired.
            bridgetest::SwapOnLog swap(row.cue, other, path);
            EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_RAM, path, nullptr), 0);
            EXPECT_TRUE(swap.swapped());
        }
        EXPECT_TRUE(row.holdsFirst());
        // The path now holds the other image, so it is removed before the next row writes its own.
        std::filesystem::remove(path);
    }
}

TEST_F(UsbFirmwareDispatch, MissingFileStartsNothing)
{
    const std::string path = bridgetest::kScratch + "/absent.img";
    EXPECT_EQ(KvUpgradeUSBFirmware(FW_TARGET_RAM, path, progress.callback()), -1);
    EXPECT_EQ(CountEnding(log, "Failed to open firmware file: " + path), 1u);
    // A file that cannot be opened fails before any request reaches either bridge.
    EXPECT_TRUE(fx20->log().requests().empty());
    EXPECT_TRUE(boot->log().requests().empty());
}

TEST_F(UsbFirmwareDispatch, IndexOfTheFx3UpgradeIsNotUsed)
{
    const Bytes code = Pattern(64);
    const std::string image = bridgetest::WriteFile("boot.img", Fx3Image({{0x40000000, code}}));
    // Index 7 with a single boot loader still programs that loader, so the index plays no part in
    // choosing the device.
    EXPECT_EQ(KvUpgradeFX3FWByIndex(7, FW_TARGET_RAM, image, nullptr), 0);
    EXPECT_EQ(boot->ramAt(0x40000000, code.size()), code);
}

}  // namespace firmware_api
}  // namespace
