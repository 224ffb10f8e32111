// FX3 downloads into the emulated bridge: RAM through the boot loader, I2C EEPROM and SPI flash
// through the flash programmer (loaded from "cyfxflashprog.img" when the bridge does not run it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "BridgeRig.h"
#include "KvFirmwareApi.h"
#include "firmware/CyUsbLibrary.h"
#include "harness/Sd3BootLoaderModel.h"
#include "harness/TestbedTest.h"

namespace {

using bridgetest::Bytes;
using bridgetest::CountEnding;
using bridgetest::Fx3Image;
using bridgetest::Pattern;
using bridgetest::ProgressLog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sleeps are recorded in microseconds: 1000000 is one second, and the 100000 seen below is a tenth
// of one.
constexpr uint32_t kSecond = 1000000;

class Fx3Upgrade : public bridgetest::BridgeTest {
protected:
    void SetUp() override
    {
        bridgetest::BridgeTest::SetUp();
        // Each test begins without the flash programmer image, so only tests that call
        // WriteProgrammerImage or write the file themselves can load it.
        std::remove((bridgetest::kScratch + "/fx3_images/cyfxflashprog.img").c_str());
    }

    int Upgrade(KV_FX3_FW_TARGET target, const std::string& path)
    {
        // Every call goes through the public entry point with the fixture's progress recorder.
        return KvUpgradeFX3FW(target, path, progress.callback());
    }
};

std::vector<uint16_t> Lengths(const std::vector<kvtest::UsbFsModel::Transfer>& transfers)
{
    // The wLength of each vendor transfer, in order.
    std::vector<uint16_t> lengths;
    for (const auto& transfer : transfers)
        lengths.push_back(transfer.setup.length);
    return lengths;
}

TEST_F(Fx3Upgrade, RamDownloadLeavesTheSectionsInRamAndStartsTheEntry)
{
    auto boot = rig->addBootLoader("1-1");
    const Bytes first = Pattern(5000);
    const Bytes second = Pattern(64, 9);
    // The second section starts 16 bytes below 0x40020000, so its 64 bytes cross that boundary in
    // one write.
    const auto path = bridgetest::WriteFile("ram.img", Fx3Image({{0x40000000, first}, {0x4001FFF0, second}}, 0x40000120));

    EXPECT_EQ(Upgrade(FW_TARGET_RAM, path), 0);

    EXPECT_EQ(boot->ramAt(0x40000000, first.size()), first);
    EXPECT_EQ(boot->ramAt(0x4001FFF0, second.size()), second);
    EXPECT_TRUE(boot->started());
    EXPECT_EQ(boot->entry(), 0x40000120u);
    EXPECT_EQ(boot->reboots(), 1);
    EXPECT_TRUE(boot->violations().empty());
    const auto transfers = boot->vendorTransfers();
    // The 5000 bytes split as 2048 + 2048 + 904 and the second section goes as one 64-byte write,
    // followed by a zero-length and a one-byte transfer.
    EXPECT_THAT(Lengths(transfers), ElementsAre(2048, 2048, 904, 64, 0, 1));
    // The address advances by chunk and splits into wValue (low half) and wIndex (high half).
    EXPECT_EQ(transfers[1].setup.value, 0x0800);
    EXPECT_EQ(transfers[1].setup.index, 0x4000);
    EXPECT_EQ(transfers[3].setup.value, 0xFFF0);
    EXPECT_EQ(transfers[3].setup.index, 0x4001);
    // 5008 and 5080 of 5092 bytes sent: 97 and 98, then the end.
    EXPECT_THAT(progress.values, ElementsAre(97, 98, 100));
    // Only the short pause occurs; the one-second waits of a failed device search are absent when
    // a device is found at once.
    EXPECT_THAT(kvtest::recordedSleeps(), ElementsAre(100000u));
    EXPECT_EQ(CountEnding(log, "Found 1 device(s)"), 1u);
    EXPECT_EQ(CountEnding(log, "FX3 firmware programming completed"), 1u);
}

TEST_F(Fx3Upgrade, EveryBootDeviceIsProgrammedInTurn)
{
    auto first = rig->addBootLoader("1-1");
    std::shared_ptr<kvtest::Fx3BootLoaderModel> second = std::make_shared<kvtest::Sd3BootLoaderModel>();
    // The second bridge uses the SD3 boot loader model and enumerates with product 0x0053, one of
    // the three default IDs, so the same search finds both bridges.
    rig->plugBootLoader("1-2", second, 0x0053);
    const Bytes code = Pattern(256);
    const auto path = bridgetest::WriteFile("ram.img", Fx3Image({{0x40000000, code}}));

    EXPECT_EQ(Upgrade(FW_TARGET_RAM, path), 0);

    // Each bridge got the code and was rebooted once.
    for (const auto& boot : {first, second}) {
        EXPECT_EQ(boot->ramAt(0x40000000, code.size()), code);
        EXPECT_EQ(boot->reboots(), 1);
    }
}

struct BrokenRamImage {
    const char* name;
    Bytes image;
    // Tells whether data transfers reach the boot loader before the image is refused; only the
    // checksum case sends its sections, because the mismatch is found after they are sent.
    bool dataSent;
};

void PrintTo(const BrokenRamImage& c, std::ostream* os) { *os << c.name; }

class Fx3BrokenRamImage : public Fx3Upgrade, public ::testing::WithParamInterface<BrokenRamImage> {};

TEST_P(Fx3BrokenRamImage, IsRefusedWithoutAJump)
{
    auto boot = rig->addBootLoader("1-1");
    const auto path = bridgetest::WriteFile("broken.img", GetParam().image);
    ::testing::internal::CaptureStderr();

    // Every broken RAM image gives -4, with the checksum message on stderr whatever the cause.
    EXPECT_EQ(Upgrade(FW_TARGET_RAM, path), -4);

    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error: Checksum error in firmware binary\n"), std::string::npos);
    EXPECT_FALSE(boot->started());
    EXPECT_EQ(boot->vendorTransfers().empty(), !GetParam().dataSent);
    EXPECT_EQ(CountEnding(log, "Error: FX3 firmware programming failed"), 1u);
    EXPECT_EQ(CountEnding(log, "Error: Firmware download failed unexpectedly with error code: -1 (unknown error)"), 1u);
    // Progress may move for sections already sent but never reports completion.
    EXPECT_THAT(progress.values, ::testing::Not(::testing::Contains(100)));
}

Bytes WithHugeSection()
{
    // Signature, control 0 and type 0xB0, then one section header and 16 bytes of data, with no
    // terminating section or checksum after them.
    Bytes image{'C', 'Y', 0, 0xB0};
    bridgetest::Put32(image, 0x40000001);  // 4 * 0x40000001 wraps 32 bits to 4
    bridgetest::Put32(image, 0x40000000);
    const Bytes data = Pattern(16);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// A good image of two sections cut off in the middle of the second one's data.
Bytes TruncatedHalfWay()
{
    Bytes image = Fx3Image({{0x40000000, Pattern(64)}, {0x40001000, Pattern(128, 5)}}, 0x40000000);
    image.resize(image.size() / 2 + 40);
    return image;
}

std::vector<BrokenRamImage> BrokenImages()
{
    // Shared by the RAM suite and, paired with each flash target, by the flash suite below.
    return {BrokenRamImage{"ChecksumOffByOne", Fx3Image({{0x40000000, Pattern(64)}}, 0x40000000, 0, 1), true},
            BrokenRamImage{"NoTerminatingSection", Fx3Image({{0x40000000, Pattern(64)}}, 0x40000000, 0, 0, false),
                           false},
            BrokenRamImage{"SectionLongerThanTheFile", WithHugeSection(), false},
            BrokenRamImage{"TruncatedHalfWay", TruncatedHalfWay(), false}};
}

INSTANTIATE_TEST_SUITE_P(Images, Fx3BrokenRamImage, ::testing::ValuesIn(BrokenImages()),
                         [](const auto& info) { return std::string(info.param.name); });

// The EEPROM and SPI downloads judge the image as the RAM download does, before the programmer is
// loaded: a bridge in its boot loader stays there, and a running programmer's memory is untouched.
struct FlashTarget {
    const char* name;
    KV_FX3_FW_TARGET target;
    // Each flash target returns its own code for a refused image: -2 for I2C and -3 for SPI.
    int result;
};

void PrintTo(const FlashTarget& c, std::ostream* os) { *os << c.name; }

class Fx3BrokenFlashImage : public Fx3Upgrade,
                            public ::testing::WithParamInterface<std::tuple<BrokenRamImage, FlashTarget>> {};

TEST_P(Fx3BrokenFlashImage, IsRefusedBeforeTheProgrammerIsLoadedOrAnythingIsWritten)
{
    const auto& [broken, flash] = GetParam();
    // Both a boot loader and a running programmer are present, so either path the upgrade could
    // take is watched.
    auto boot = rig->addBootLoader("1-1");
    auto running = rig->addProgrammer("1-2");
    const Bytes spiBefore = running->spi(0, 4096);
    // The programmer image exists, so a refusal here can come only from the image check.
    bridgetest::WriteProgrammerImage();
    const auto path = bridgetest::WriteFile("broken.img", broken.image);
    ::testing::internal::CaptureStderr();

    EXPECT_EQ(Upgrade(flash.target, path), flash.result);

    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error: File " + path + " does not contain valid FX3 firmware image\n"), std::string::npos);
    // No programmer was loaded into the boot loader, nothing reached the running one.
    EXPECT_TRUE(boot->ram().empty());
    EXPECT_FALSE(boot->started());
    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_TRUE(running->vendorTransfers().empty());
    // The running programmer's first EEPROM still reads as all 0xFF.
    EXPECT_EQ(running->eeprom(0), Bytes(running->eeprom(0).size(), 0xFF));
    EXPECT_TRUE(running->eepromSelects().empty());
    EXPECT_TRUE(running->erasedSectors().empty());
    EXPECT_EQ(running->spi(0, 4096), spiBefore);
    // No programmer appeared at the boot loader's port.
    EXPECT_EQ(rig->programmer("1-1"), nullptr);
    EXPECT_THAT(progress.values, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, Fx3BrokenFlashImage,
                         ::testing::Combine(::testing::ValuesIn(BrokenImages()),
                                            ::testing::Values(FlashTarget{"Eeprom", FW_TARGET_I2C, -2},
                                                              FlashTarget{"Spi", FW_TARGET_SPI, -3})),
                         [](const auto& info) {
                             // Names join the image and the target, as in ChecksumOffByOneEeprom;
                             // four images times two targets make eight cases.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

struct EepromCase {
    const char* name;
    size_t imageSize;       // whole file
    uint8_t sizeIndex;      // bits 1-3 of the control byte
    size_t eepromSize;
    std::vector<std::pair<int, size_t>> blocks;  // device select, bytes written there
    std::vector<int> progress;
};

class Fx3EepromDownload : public Fx3Upgrade, public ::testing::WithParamInterface<EepromCase> {};

// A boot image of exactly `size` bytes: one section filling it.
Bytes ImageOfSize(size_t size, uint8_t control)
{
    // Fx3Image adds 24 bytes around the data, so size must be at least 24 and, since sections hold
    // whole words, size - 24 must be a multiple of 4: 1000 gives 976 data bytes.
    return Fx3Image({{0x40000000, Pattern(size - 24)}}, 0x40000000, control);
}

TEST_P(Fx3EepromDownload, LoadsTheProgrammerAndWritesEveryDevice)
{
    const EepromCase& c = GetParam();
    auto boot = rig->addBootLoader("1-1");
    // Each EEPROM device on the programmer holds eepromSize bytes.
    rig->setProgrammerEeprom(c.eepromSize);
    bridgetest::WriteProgrammerImage();
    // sizeIndex goes into bits 1-3 of the control byte.
    const Bytes image = ImageOfSize(c.imageSize, static_cast<uint8_t>(c.sizeIndex << 1));
    const auto path = bridgetest::WriteFile("eeprom.img", image);

    ASSERT_EQ(Upgrade(FW_TARGET_I2C, path), 0);

    // The boot loader ran the programmer, which came back at the port and was rebooted.
    EXPECT_TRUE(boot->started());
    auto programmer = rig->programmer("1-1");
    ASSERT_NE(programmer, nullptr);
    EXPECT_TRUE(programmer->violations().empty());
    EXPECT_EQ(programmer->reboots(), 1);
    Bytes padded = image;
    // The EEPROM receives the image padded with zeros to whole 64-byte blocks: 3000 becomes 3008,
    // split 1024 + 1024 + 960 over selects 0, 1 and 2.
    padded.resize((image.size() + 63) / 64 * 64, 0);
    size_t offset = 0;
    std::vector<int> selects;
    // Each expected block is the next slice of the padded image, checked on the device it went to.
    for (const auto& block : c.blocks) {
        const Bytes stored = programmer->eeprom(block.first);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + block.second),
                  Bytes(padded.begin() + offset, padded.begin() + offset + block.second))
            << "device " << block.first;
        offset += block.second;
        selects.push_back(block.first);
    }
    // Together the blocks cover the padded image exactly.
    EXPECT_EQ(offset, padded.size());
    EXPECT_THAT(programmer->eepromSelects(), ElementsAreArray(selects));
    EXPECT_THAT(progress.values, ElementsAreArray(c.progress));
    // One pause before the programmer is looked for, one before the reboot.
    EXPECT_THAT(kvtest::recordedSleeps(), ElementsAre(kSecond, 100000u));
}

// In the last case, 70000 bytes pad to 70016; on 128 KiB devices (index 7) the first 65536 go
// under select 0 and the remaining 4480 under select 4.
INSTANTIATE_TEST_SUITE_P(
    Images, Fx3EepromDownload,
    ::testing::Values(EepromCase{"OneSmallDevice", 1000, 0, 1024, {{0, 1024}}, {0, 100}},
                      EepromCase{"ThreeDevices", 3000, 0, 1024, {{0, 1024}, {1, 1024}, {2, 960}}, {0, 33, 67, 100}},
                      // The select is 3 bits wide: eight devices are all there are.
                      EepromCase{"EightDevices",
                                 8192,
                                 0,
                                 1024,
                                 {{0, 1024}, {1, 1024}, {2, 1024}, {3, 1024}, {4, 1024}, {5, 1024}, {6, 1024}, {7, 1024}},
                                 {0, 12, 24, 37, 49, 61, 74, 86, 100}},
                      // 128 KiB devices take their upper 64 KiB under select k + 4.
                      EepromCase{"LargeDeviceInTwoParts", 70000, 7, 131072, {{0, 65536}, {4, 4480}}, {0, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// An image that needs a ninth device of the size its control byte names would go to selects no
// device answers to (or, where the select is masked, over its own head): refused before the
// programmer is loaded, both bridges left as they were.
struct BeyondEightDevices {
    const char* name;
    size_t imageSize;
    uint8_t sizeIndex;
};

void PrintTo(const BeyondEightDevices& c, std::ostream* os) { *os << c.name; }

class Fx3EepromBeyondEightDevices : public Fx3Upgrade, public ::testing::WithParamInterface<BeyondEightDevices> {};

TEST_P(Fx3EepromBeyondEightDevices, IsRefusedBeforeTheProgrammerIsLoaded)
{
    const BeyondEightDevices& c = GetParam();
    auto boot = rig->addBootLoader("1-1");
    auto running = rig->addProgrammer("1-2");
    bridgetest::WriteProgrammerImage();
    // Each size needs more than eight devices: 10240 is ten 1 KiB devices, 8196 is 4 bytes past 8
    // * 1024, and 131076 is 4 bytes past 8 * 16384 (index 4 gives 16 KiB).
    const auto path = bridgetest::WriteFile("eeprom.img", ImageOfSize(c.imageSize, static_cast<uint8_t>(c.sizeIndex << 1)));
    ::testing::internal::CaptureStderr();

    // The code is -2, the same as for an I2C image that fails validation.
    EXPECT_EQ(Upgrade(FW_TARGET_I2C, path), -2);

    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error: File " + path + " does not contain valid FX3 firmware image\n"), std::string::npos);
    EXPECT_TRUE(boot->ram().empty());
    EXPECT_FALSE(boot->started());
    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_TRUE(running->vendorTransfers().empty());
    EXPECT_TRUE(running->eepromSelects().empty());
    EXPECT_EQ(rig->programmer("1-1"), nullptr);
    EXPECT_THAT(progress.values, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, Fx3EepromBeyondEightDevices,
                         // Sections hold whole words: 4 bytes past eight devices is the least.
                         ::testing::Values(BeyondEightDevices{"TenKiBOnOneKiBDevices", 10240, 0},
                                           BeyondEightDevices{"FourBytesPastEightOneKiBDevices", 8196, 0},
                                           BeyondEightDevices{"FourBytesPastEightSixteenKiBDevices", 131076, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The programmer itself takes no select above 7.
TEST_F(Fx3Upgrade, TheProgrammerRefusesADeviceSelectAboveSeven)
{
    auto programmer = rig->addProgrammer("1-1");
    // cyusb_open returns the number of devices found; the programmer is the only one.
    ASSERT_GT(cyusb_open(), 0);
    CyUsbHandle handle = cyusb_gethandle(0);
    uint8_t data[16] = {};

    // With wValue 7 the 0xBA write moves all 16 bytes; with 8, both the 0xBA write and the 0xBB
    // read fail.
    EXPECT_EQ(cyusb_control_transfer(handle, 0x40, 0xBA, 7, 0, data, sizeof(data), 5000), 16);
    EXPECT_LT(cyusb_control_transfer(handle, 0x40, 0xBA, 8, 0, data, sizeof(data), 5000), 0);
    EXPECT_LT(cyusb_control_transfer(handle, 0xC0, 0xBB, 8, 0, data, sizeof(data), 5000), 0);
    cyusb_close();

    // Only select 7 was used, and each refused request counts as one violation.
    EXPECT_THAT(programmer->eepromSelects(), ElementsAre(7));
    EXPECT_EQ(programmer->violations().size(), 2u);
}

// Loading the programmer closes the device list: the walk ends with the bridge that now runs it,
// and a second boot loader is neither programmed nor handed the programmer.
TEST_F(Fx3Upgrade, TheWalkEndsAfterTheProgrammerIsLoaded)
{
    // Two boot loaders on different ports; the upgrade takes whichever the device list gives
    // first.
    std::map<std::string, std::shared_ptr<kvtest::Fx3BootLoaderModel>> boots{{"1-1", rig->addBootLoader("1-1")},
                                                                            {"1-2", rig->addBootLoader("1-2")}};
    bridgetest::WriteProgrammerImage();
    const Bytes image = ImageOfSize(1000, 0);
    const auto path = bridgetest::WriteFile("eeprom.img", image);

    ASSERT_EQ(Upgrade(FW_TARGET_I2C, path), 0);

    // Whichever bridge the list named first runs the programmer; the other was left alone.
    const std::string loaded = boots["1-1"]->started() ? "1-1" : "1-2";
    const std::string other = loaded == "1-1" ? "1-2" : "1-1";
    EXPECT_TRUE(boots[loaded]->started());
    auto programmer = rig->programmer(loaded);
    ASSERT_NE(programmer, nullptr);
    const Bytes stored = programmer->eeprom(0);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 1000), image);
    EXPECT_THAT(programmer->eepromSelects(), ElementsAre(0));
    EXPECT_EQ(programmer->reboots(), 1);
    // The identity, one block written and read back, the reboot: nothing programmed twice.
    EXPECT_EQ(programmer->vendorTransfers().size(), 4u);
    EXPECT_TRUE(boots[other]->vendorTransfers().empty());
    EXPECT_TRUE(boots[other]->ram().empty());
    EXPECT_EQ(rig->programmer(other), nullptr);
}

TEST_F(Fx3Upgrade, RunningProgrammerIsUsedAsItIs)
{
    auto programmer = rig->addProgrammer("1-1");
    // Index 2 gives 4096-byte devices, so the 2000-byte image fits on select 0.
    const Bytes image = ImageOfSize(2000, 2 << 1);
    const auto path = bridgetest::WriteFile("eeprom.img", image);
    ::testing::internal::CaptureStdout();

    ASSERT_EQ(Upgrade(FW_TARGET_I2C, path), 0);

    // stdout is flushed so that buffered output reaches the capture.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Info: Trying to download flash programmer to RAM"), std::string::npos);
    EXPECT_NE(out.find("Info: Found FX3 flash programmer\n"), std::string::npos);
    EXPECT_NE(out.find("Info: I2C programming completed\n"), std::string::npos);
    Bytes stored = programmer->eeprom(0);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 2000), image);
    EXPECT_EQ(programmer->reboots(), 1);
    // No one-second wait: with a programmer already running, none is loaded or searched for.
    EXPECT_THAT(kvtest::recordedSleeps(), ElementsAre(100000u));
}

TEST_F(Fx3Upgrade, SpiDownloadErasesTheSectorsItWrites)
{
    auto programmer = rig->addProgrammer("1-1");
    // The 70000 bytes pad to the next multiple of 256: 274 * 256 = 70144.
    const Bytes image = ImageOfSize(70000, 0);
    const auto path = bridgetest::WriteFile("spi.img", image);

    ASSERT_EQ(Upgrade(FW_TARGET_SPI, path), 0);

    EXPECT_TRUE(programmer->violations().empty());
    // Only the sectors that the 70144 bytes touch, 0 and 1, are erased.
    EXPECT_THAT(programmer->erasedSectors(), ElementsAre(0u, 1u));
    Bytes expected = image;
    expected.resize(70144, 0);  // the next multiple of 256 bytes
    EXPECT_EQ(programmer->spi(0, expected.size()), expected);
    EXPECT_EQ(programmer->spi(expected.size(), 16), Bytes(16, 0xFF));
    // Two busy answers and the ready one per sector, each followed by a second's pause.
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>({kSecond, kSecond, kSecond, kSecond, kSecond, kSecond, 100000}));
    ASSERT_GE(progress.values.size(), 4u);
    EXPECT_THAT(std::vector<int>(progress.values.begin(), progress.values.begin() + 3), ElementsAre(0, 15, 32));
    EXPECT_EQ(progress.values.back(), 100);
    // Progress only rises.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_EQ(programmer->reboots(), 1);
}

TEST_F(Fx3Upgrade, SpiFlashThatStaysBusyFailsTheErase)
{
    auto programmer = rig->addProgrammer("1-1");
    // Status reads answer busy longer than the ten polls the erase waits for.
    programmer->setBusyReads(100);
    const auto path = bridgetest::WriteFile("spi.img", ImageOfSize(1000, 0));
    ::testing::internal::CaptureStderr();

    EXPECT_EQ(Upgrade(FW_TARGET_SPI, path), -4);

    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error: Timed out on SPI status read\nError: Failed to erase SPI flash\n"), std::string::npos);
    // Ten one-second polls, then the erase gives up, and no reboot follows.
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(10, kSecond));
    EXPECT_EQ(programmer->reboots(), 0);
}

TEST_F(Fx3Upgrade, WriteProtectedMemoryFailsTheDownload)
{
    struct Case {
        KV_FX3_FW_TARGET target;
        int result;
        const char* errors;
    };
    // I2C fails at the read-back check with -3 and SPI at the write with -1; in neither case does
    // a reboot follow.
    for (const Case& c : {Case{FW_TARGET_I2C, -3,
                               "Error: Failed to read expected data from I2C EEPROM\nError: Read-verify from I2C EEPROM failed\n"},
                          Case{FW_TARGET_SPI, -1, "Error: Write to SPI flash failed\nError: SPI write failed\n"}}) {
        // The second round reuses the programmer added in the first, still write-protected, rather
        // than adding another at the same port.
        auto programmer = rig->programmer("1-1") ? rig->programmer("1-1") : rig->addProgrammer("1-1");
        programmer->setWriteProtected(true);
        const auto path = bridgetest::WriteFile("protected.img", ImageOfSize(1000, 0));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Upgrade(c.target, path), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(programmer->reboots(), 0);
    }
}

// A bridge that leaves while a program's control transfer is under way (its firmware started and
// it enumerates again): usbfs still hands out the URB the device completed, then answers ENODEV,
// so that libusb's transfer ends instead of waiting for a collection that never succeeds.
TEST_F(Fx3Upgrade, ABridgeThatLeavesStillHandsOutTheUrbItCompleted)
{
    auto boot = rig->addBootLoader("1-1");
    // The test drives usbfs directly through the rig's device node, with no library in between.
    const int fd = ::open(rig->usb().node("1-1").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // GET_DESCRIPTOR of string 0: the languages, four bytes.
    unsigned char buffer[8 + 4] = {0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 4, 0};
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.buffer = buffer;
    urb.buffer_length = sizeof buffer;
    // The buffer holds the 8-byte setup packet (0x80 device-to-host, request 6, wValue 0x0300 for
    // string index 0, wLength 4) followed by room for the 4 data bytes.
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0) << std::strerror(errno);
    // The device leaves after the URB is submitted but before it is reaped.
    boot->leave();
    void* reaped = nullptr;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << std::strerror(errno);
    EXPECT_EQ(reaped, &urb);
    EXPECT_EQ(urb.status, 0);
    EXPECT_EQ(urb.actual_length, 4);
    errno = 0;
    // Once the completed URB has been handed out, both reaping and submitting fail with ENODEV.
    EXPECT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
    EXPECT_EQ(errno, ENODEV);
    errno = 0;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &urb), -1);
    EXPECT_EQ(errno, ENODEV);
    ::close(fd);
}

TEST_F(Fx3Upgrade, ShortRamWriteFailsTheDownload)
{
    auto boot = rig->addBootLoader("1-1");
    // A single submission fails with EIO; the stderr shows it hit a RAM write, and the download
    // stops with -3 before any start.
    boot->failNext(1, EIO, kvtest::RequestMatch(USBDEVFS_SUBMITURB));
    const auto path = bridgetest::WriteFile("ram.img", ImageOfSize(100, 0));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Upgrade(FW_TARGET_RAM, path), -3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: Vendor write to FX3 RAM failed\nError: Failed to download data to FX3 RAM\n");
    EXPECT_FALSE(boot->started());
}

TEST_F(Fx3Upgrade, MissingProgrammerImageFailsBeforeTheBootLoaderIsTouched)
{
    auto boot = rig->addBootLoader("1-1");
    const auto path = bridgetest::WriteFile("eeprom.img", ImageOfSize(1000, 0));
    ::testing::internal::CaptureStderr();

    // Without the programmer image, the I2C download returns -1 and leaves the boot loader's RAM
    // empty.
    EXPECT_EQ(Upgrade(FW_TARGET_I2C, path), -1);

    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error: Failed to find cyfxflashprog.img file\n"), std::string::npos);
    EXPECT_TRUE(boot->ram().empty());
    EXPECT_EQ(CountEnding(log, "Error: Firmware download failed unexpectedly with error code: -1 (unknown error)"), 1u);
}

// The programmer image runs, but no flash programmer answers afterwards: five looks a second apart,
// then the download gives up; nothing is written and nothing goes to a handle of the closed list.
TEST_F(Fx3Upgrade, ProgrammerThatNeverAnswersFailsAfterFiveLooks)
{
    auto boot = rig->addBootLoader("1-1");
    // A 256-byte image that the boot loader runs but that never answers as a programmer.
    bridgetest::WriteFile("fx3_images/cyfxflashprog.img", Fx3Image({{0x40000000, Pattern(256)}}, 0x40000000));
    const auto path = bridgetest::WriteFile("eeprom.img", ImageOfSize(1000, 0));
    ::testing::internal::CaptureStderr();

    EXPECT_EQ(Upgrade(FW_TARGET_I2C, path), -1);

    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: Failed to get handle to flash programmer\nError: FX3 flash programmer not found\n");
    EXPECT_TRUE(boot->started());
    EXPECT_EQ(rig->programmer("1-1"), nullptr);
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(5, kSecond));
    // The identity is asked once before the load and once at each look; no EEPROM request, no reboot.
    std::vector<int> requests;
    // Skipping the 0xA0 RAM writes leaves only identity requests: 1 + 5 = 6.
    for (const auto& transfer : boot->vendorTransfers())
        if (transfer.setup.request != 0xA0)
            requests.push_back(transfer.setup.request);
    EXPECT_EQ(requests, std::vector<int>(6, 0xB0));
    EXPECT_EQ(boot->reboots(), 0);
    EXPECT_EQ(CountEnding(log, "Error: Firmware download failed unexpectedly with error code: -1 (unknown error)"), 1u);
}

TEST_F(Fx3Upgrade, NoBootDeviceAfterFiveTries)
{
    const auto path = bridgetest::WriteFile("ram.img", ImageOfSize(100, 0));

    // The result is -19, which is -ENODEV on Linux, after five searches.
    EXPECT_EQ(Upgrade(FW_TARGET_RAM, path), -19);

    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(CountEnding(log, "No devices found, attempt " + std::to_string(attempt) + " of 5"), 1u);
    // Five one-second pauses, one after each failed search, the last included.
    EXPECT_EQ(kvtest::recordedSleeps(), std::vector<uint32_t>(5, kSecond));
}

TEST_F(Fx3Upgrade, TargetOutsideTheKnownOnesStopsAtTheFirstBootDevice)
{
    auto boot = rig->addBootLoader("1-1");
    const auto path = bridgetest::WriteFile("ram.img", ImageOfSize(100, 0));

    // 4 is cast in from outside the named targets; the result, -22, is -EINVAL on Linux, and the
    // boot device gets no transfer.
    EXPECT_EQ(Upgrade(static_cast<KV_FX3_FW_TARGET>(4), path), -22);

    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_EQ(CountEnding(log, "Error: Invalid target specified"), 1u);
}

TEST_F(Fx3Upgrade, RequestsThatCannotStartAreRefusedBeforeUsb)
{
    auto boot = rig->addBootLoader("1-1");
    const auto path = bridgetest::WriteFile("ram.img", ImageOfSize(100, 0));

    // An empty path and FW_TARGET_NONE give the same message, hence the count of 2.
    EXPECT_EQ(Upgrade(FW_TARGET_RAM, ""), -1);
    EXPECT_EQ(Upgrade(FW_TARGET_NONE, path), -1);
    EXPECT_EQ(Upgrade(FW_TARGET_RAM, bridgetest::kScratch + "/missing.img"), -1);

    EXPECT_EQ(CountEnding(log, "Firmware binary or target not specified"), 2u);
    EXPECT_EQ(CountEnding(log, "Cannot open firmware file '" + bridgetest::kScratch + "/missing.img': No such file or directory"), 1u);
    // None of the three calls sent anything to the boot loader.
    EXPECT_TRUE(boot->log().requests().empty());
}

TEST_F(Fx3Upgrade, EmptyProgressCallbackIsNeverCalled)
{
    auto boot = rig->addBootLoader("1-1");
    const auto path = bridgetest::WriteFile("ram.img", ImageOfSize(3000, 0));

    // With an empty std::function for progress, a 3000-byte RAM download still finishes and
    // starts.
    EXPECT_EQ(KvUpgradeFX3FW(FW_TARGET_RAM, path, std::function<void(int)>()), 0);
    EXPECT_TRUE(boot->started());
}

}  // namespace

namespace {

TEST_F(Fx3Upgrade, HandleFromBeforeCloseIsRefused)
{
    auto boot = rig->addBootLoader("1-1");
    // There is one boot loader, so only index 0 has a handle.
    ASSERT_EQ(cyusb_open(), 1);
    const CyUsbHandle old = cyusb_gethandle(0);
    ASSERT_TRUE(old);
    EXPECT_FALSE(cyusb_gethandle(1));
    EXPECT_EQ(cyusb_getproduct(old), 0x00F3);
    cyusb_close();

    // After close, the old handle fails transfers and vendor queries return -1, even once the
    // library is open again.
    uint8_t byte = 0;
    EXPECT_LT(cyusb_control_transfer(old, 0x40, 0xA0, 0, 0, &byte, 1, 1000), 0);
    EXPECT_EQ(cyusb_getvendor(old), -1);
    // Nor after the library is open again.
    ASSERT_EQ(cyusb_open(), 1);
    EXPECT_LT(cyusb_control_transfer(old, 0x40, 0xA0, 0, 0, &byte, 1, 1000), 0);
    // Opening by vendor and product finds the 0x00F3 boot loader; 0x4720 matches no device and
    // gives kErrorNoDevice.
    EXPECT_EQ(cyusb_open(0x04B4, 0x00F3), 1);
    EXPECT_EQ(cyusb_open(0x04B4, 0x4720), CyUsbLibrary::kErrorNoDevice);
    cyusb_close();
    // None of the attempts on the stale handle reached the device.
    EXPECT_TRUE(boot->vendorTransfers().empty());
}

}  // namespace

namespace {

// The boot loader takes RAM writes of up to 2048 bytes; a longer one is a protocol fault and is
// not stored.
TEST_F(Fx3Upgrade, BootLoaderRefusesRamWritesAboveTheCap)
{
    auto boot = rig->addBootLoader("1-1");
    ASSERT_EQ(cyusb_open(), 1);
    const CyUsbHandle handle = cyusb_gethandle(0);
    Bytes data = Pattern(2052);

    // The address splits as wIndex 0x4000 (high half) and wValue (low half): 2048 bytes at
    // 0x40000000 are stored, and 2052 bytes at 0x40001000 are refused.
    EXPECT_EQ(cyusb_control_transfer(handle, 0x40, 0xA0, 0x0000, 0x4000, data.data(), 2048, 1000), 2048);
    EXPECT_LT(cyusb_control_transfer(handle, 0x40, 0xA0, 0x1000, 0x4000, data.data(), 2052, 1000), 0);
    cyusb_close();

    // RAM holds only the first write; the refused one left 0x40001000 at zero and recorded one
    // violation.
    EXPECT_EQ(boot->ram().size(), 2048u);
    EXPECT_EQ(boot->ramAt(0x40001000, 4), Bytes(4, 0));
    EXPECT_EQ(boot->violations().size(), 1u);
}

}  // namespace
