// Bridge images judged without a device (FX3 boot images, FX20 combined images and Intel HEX
// firmware), the FX20 in program mode among the listed devices, and the upgrades of the one bridge
// at a location: the other bridges stay untouched, and an image the check refuses never reaches one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BridgeRig.h"
#include "KvDeviceApi.h"
#include "KvFirmwareApi.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "harness/FakeCommand.h"
#include "harness/TestbedTest.h"

namespace {
namespace bridge_image_check {

using bridgetest::Bytes;
using bridgetest::Fx3Image;
using bridgetest::Pattern;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

// Builds the sysfs location path for a port on bus 1; locationPath values and log texts below are
// compared against it character for character.
std::string Location(const std::string& port)
{
    return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
}

// Reads the whole file back as bytes; a file that cannot be opened yields an empty vector, since
// the stream iterators then produce nothing.
Bytes ReadBack(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A combined image of the given parts (either may be empty: left out), as bytes.
Bytes Combined(const Bytes& fpga, const Bytes& fx20)
{
    // A fresh builder per call, so parts from an earlier call never leak into this image; the part
    // files and combined.img are rewritten on each call under the same scratch names.
    KvFX20ImageBuilder builder;
    if (!fpga.empty())
        builder.loadFpgaBitstream(bridgetest::WriteFile("part.bit", fpga));
    if (!fx20.empty())
        builder.loadFx20Firmware(bridgetest::WriteFile("part.fw", fx20));
    const std::string path = bridgetest::kScratch + "/combined.img";
    // A failed build is recorded as a test failure, but whatever the file holds is still returned,
    // so later comparisons fail too.
    EXPECT_EQ(builder.buildCombinedImage(path), Success);
    return ReadBack(path);
}

// Flips the lowest bit of one byte; the offset must lie inside the image, as operator[] does not
// check it. The table uses offset 100 and offset 9, which the check reports as different CRC
// mismatches.
Bytes Flipped(Bytes bytes, size_t offset)
{
    bytes[offset] ^= 0x01;
    return bytes;
}

// Truncates to the given length; a length past the end would pad with zero bytes instead.
Bytes Cut(Bytes bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One image and everything the check must say of it. `file` empty with `directory` set: the path
// is a directory.
struct ImageCase {
    const char* name;
    std::function<Bytes()> file;
    // 0 accepted, 1 recognised but refused, -1 not recognised or unreadable, as the rows below use
    // it.
    int result;
    // Compared as an int against info.kind; the rows pair 1 with "FX3", 2 with "FX20" and 0 with
    // no kind name.
    int kind;
    const char* kindName;
    const char* product;
    const char* fpgaPart;
    // 0 in the rows refused before their parts are known; 60 for the truncated FX3 image, which is
    // its cut length.
    uint64_t writeSize;
    bool checksumsHold;
    // Empty where no target takes the image; when one target is ruled out, the text names it and
    // the reason.
    const char* destination;
    const char* problem;  // the beginning of it
    bool directory = false;
};

// gtest finds this PrintTo by argument lookup; printing only the name keeps failure messages free
// of the std::function and the long strings.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// The code payload of every FX3 image in these tests; RAM read-backs compare against it, so it
// must stay the same for the whole run.
const Bytes kCode = Pattern(64);

// The table is rebuilt on each call, and each file lambda builds its bytes only when called, so
// ValuesIn at registration writes no scratch files and each test sees images built anew.
std::vector<ImageCase> BridgeImages()
{
    return {
        {"Fx3Good", [] { return Fx3Image({{0x40000000, kCode}}); }, 0, 1, "FX3", "", "", 88, true,
         "FX3 RAM, I2C EEPROM or SPI flash", ""},
        {"Fx3BrokenChecksum", [] { return Fx3Image({{0x40000000, kCode}}, 0x40000100, 0, 1); }, 1, 1, "FX3", "", "",
         88, false, "FX3 RAM, I2C EEPROM or SPI flash", "Checksum error in firmware binary: 0x"},
        {"Fx3Truncated", [] { return Cut(Fx3Image({{0x40000000, kCode}}), 60); }, 1, 1, "FX3", "", "", 60, false,
         "FX3 RAM, I2C EEPROM or SPI flash",
         "Checksum error in firmware binary: the image ends inside a section or before its terminating section"},
        {"Fx3WithoutCode", [] { return Fx3Image({{0x40000000, kCode}}, 0x40000100, 0x01); }, 1, 1, "FX3", "", "", 0,
         false, "FX3 RAM, I2C EEPROM or SPI flash", "Image does not contain executable code"},
        // 9000 bytes need nine EEPROM devices of 1 KiB: the other targets still take it.
        {"Fx3TooLargeForItsEeprom", [] { return Fx3Image({{0x40000000, Pattern(8976)}}); }, 0, 1, "FX3", "", "", 9000,
         true, "FX3 RAM or SPI flash (not the I2C EEPROM: Image of 9000 bytes needs more than 8 EEPROM devices of 1024 "
               "bytes)",
         ""},
        {"Fx20Combined", [] { return Combined(Pattern(70000), Pattern(1000, 5)); }, 0, 2, "FX20", "FX3G2",
         "FPGA bitstream, 70000 bytes", 71000, true, "FX20 FPGA bitstream flash and FX20 firmware RAM", ""},
        {"Fx20FirmwareAlone", [] { return Combined({}, Pattern(1000, 5)); }, 0, 2, "FX20", "FX3G2", "", 1000, true,
         "FX20 firmware RAM", ""},
        {"Fx20BrokenChecksum", [] { return Flipped(Combined(Pattern(70000), Pattern(1000, 5)), 100); }, 1, 2, "FX20",
         "", "", 0, false, "", "Failed to load combined image: Image CRC mismatch"},
        {"Fx20BrokenHeadChecksum", [] { return Flipped(Combined(Pattern(70000), Pattern(1000, 5)), 9); }, 1, 2,
         "FX20", "", "", 0, false, "", "Failed to load combined image: Image CRC mismatch (Header CRC mismatch)"},
        {"Fx20Truncated", [] { return Cut(Combined(Pattern(70000), Pattern(1000, 5)), 50); }, 1, 2, "FX20", "", "",
         0, false, "", "Failed to load combined image: Image file format invalid (Image file too small)"},
        {"Fx20FirmwareTooShort", [] { return Combined({}, Pattern(100)); }, 1, 2, "FX20", "FX3G2", "", 100, true,
         "FX20 firmware RAM", "Firmware validation failed (FX20 firmware of 100 bytes, fewer than 512)"},
        {"Fx20IntelHex", [] { return Text(bridgetest::HexFile(0x8000, Pattern(600))); }, 0, 2, "FX20", "", "", 600,
         true, "FX20 firmware RAM", ""},
        {"Fx20IntelHexBrokenChecksum",
         [] { return Text(":0100000000FE\n" + bridgetest::HexFile(0x8000, Pattern(600))); }, 1, 2, "FX20", "", "", 0,
         false, "", "Failed to load FX20 firmware: FX20 HEX file parse error (Checksum error at line 1)"},
        {"Empty", [] { return Bytes(); }, -1, 0, "", "", "", 0, false, "", "the file is empty"},
        {"Unknown", [] { return Text("not firmware at all, just words"); }, -1, 0, "", "", "", 0, false, "",
         "not a firmware image the library knows"},
        {"Directory", nullptr, -1, 0, "", "", "", 0, false, "", "", true},
    };
}

// create_directories does nothing when the folder exists, so repeated calls return the same
// directory; file cases are written under their own name, and calling c.file() again rebuilds the
// bytes.
std::string PathOf(const ImageCase& c)
{
    if (c.directory) {
        const std::string folder = bridgetest::kScratch + "/a-folder.img";
        std::filesystem::create_directories(folder);
        return folder;
    }
    return bridgetest::WriteFile(std::string(c.name) + ".img", c.file());
}

class BridgeImageCheck : public ::testing::TestWithParam<ImageCase> {};

// Runs one table case through the path form and then, except for the directory, through the bytes
// form; every field of the result is compared, so a new field in KvFirmwareImageInfo needs a
// column here and in the table.
TEST_P(BridgeImageCheck, SaysWhatTheImageIsAndWhetherAnUpgradeTakesIt)
{
    const ImageCase& c = GetParam();
    const std::string path = PathOf(c);
    KvFirmwareImageInfo info;
    // Preset so the check must overwrite the problem, including clearing it on success.
    info.problem = "stale";

    EXPECT_EQ(KvCheckFirmwareImage(path, info), c.result);

    EXPECT_EQ(static_cast<int>(info.kind), c.kind);
    EXPECT_EQ(info.kindName, c.kindName);
    EXPECT_EQ(info.product, c.product);
    EXPECT_EQ(info.fpgaPart, c.fpgaPart);
    // No bridge image carries an MCU name or a version.
    EXPECT_EQ(info.mcu, "");
    EXPECT_EQ(info.version, "");
    // The size on disk: 0 for the directory, otherwise the length of the bytes, which a second
    // build reproduces exactly.
    EXPECT_EQ(info.fileSize, c.directory ? 0u : c.file().size());
    EXPECT_EQ(info.writeSize, c.writeSize);
    EXPECT_EQ(info.checksumsHold, c.checksumsHold);
    EXPECT_EQ(info.destination, c.destination);
    // The directory message holds the whole path, so it is compared whole; other problems are
    // matched by the beginning the table keeps.
    if (c.directory) {
        EXPECT_EQ(info.problem, path + " is a directory, not an image file");
    } else {
        EXPECT_THAT(info.problem, StartsWith(c.problem));
    }
    // Ties the two results together: success exactly when no problem is left.
    EXPECT_EQ(info.problem.empty(), c.result == 0);

    // The same bytes handed over directly are judged alike.
    if (!c.directory) {
        KvFirmwareImageInfo data;
        EXPECT_EQ(KvCheckFirmwareImageData(c.file(), data), c.result);
        EXPECT_EQ(data.kind, info.kind);
        EXPECT_EQ(data.kindName, info.kindName);
        EXPECT_EQ(data.product, info.product);
        EXPECT_EQ(data.fpgaPart, info.fpgaPart);
        EXPECT_EQ(data.fileSize, info.fileSize);
        EXPECT_EQ(data.writeSize, info.writeSize);
        EXPECT_EQ(data.checksumsHold, info.checksumsHold);
        EXPECT_EQ(data.destination, info.destination);
        EXPECT_EQ(data.problem, info.problem);
    }
}

// The case name becomes the test name suffix, so names must be unique and only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Images, BridgeImageCheck, ::testing::ValuesIn(BridgeImages()),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading blocks until a writer appears, so the check has to judge the file
// type before opening it, or this test would hang.
TEST(BridgeImageCheckInputs, FifoAndMissingFileAreRefusedUnread)
{
    const std::string fifo = bridgetest::kScratch + "/image.fifo";
    // mkfifo fails if image.fifo is left over from an aborted run; the ASSERT stops the test then.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    KvFirmwareImageInfo info;
    EXPECT_EQ(KvCheckFirmwareImage(fifo, info), -1);
    EXPECT_EQ(info.problem, fifo + " is a FIFO, not an image file");
    EXPECT_EQ(KvCheckFirmwareImage(bridgetest::kScratch + "/none.img", info), -1);
    // Only the beginning is fixed; the system's reason for the failed open follows it.
    EXPECT_THAT(info.problem, StartsWith("cannot open " + bridgetest::kScratch + "/none.img: "));
    std::filesystem::remove(fifo);
}

TEST(BridgeImageCheckInputs, HugeFileIsRefusedByItsSize)
{
    // A sparse file of 1 GiB that begins as a combined image: refused without being loaded.
    const std::string path = bridgetest::WriteFile("huge.img", Bytes{0x30, 0x32, 0x58, 0x46});
    // resize_file extends the file with a hole, so it reports 1073741824 bytes without filling the
    // disk; only the four head bytes are real.
    std::filesystem::resize_file(path, 1u << 30);
    KvFirmwareImageInfo info;
    // 1 rather than -1: the head is recognised as FX20, and the size alone refuses it, before
    // anything is loaded.
    EXPECT_EQ(KvCheckFirmwareImage(path, info), 1);
    EXPECT_EQ(info.kindName, "FX20");
    EXPECT_EQ(info.fileSize, 1u << 30);
    EXPECT_THAT(info.problem, StartsWith("Failed to load combined image: Image file format invalid (Image file too "
                                         "large: 1073741824 bytes"));
    std::filesystem::remove(path);
}

// A sparse file of 1 GiB of each kind: refused by its size, unread, in the words of the upgrade
// its head names.
TEST(BridgeImageCheckInputs, HugeFilesOfEveryKindAreRefusedInTheirUpgradesWords)
{
    struct Row {
        const char* name;
        Bytes head;
        int result;
        const char* kindName;
        const char* version;
        std::string problem;
    };
    // One scratch file serves every row; resize_file sets its size exactly, whatever the previous
    // row left there.
    const std::string path = bridgetest::kScratch + "/huge.bin";
    // Each limit in the texts is far below 1073741824 (for HEX, 8388608). The last row shows that
    // size alone does not make a file known: an unrecognised head still yields -1 and no kind
    // name.
    const std::vector<Row> rows = {
        {"FX3", {'C', 'Y', 0x1C, 0xB0}, 1, "FX3", "", "File size exceeds maximum firmware image size"},
        {"Intel HEX", {':', '0', '2', '0'}, 1, "FX20", "",
         "Failed to load FX20 firmware: FX20 file exceeds maximum size (FX20 HEX file too large: 1073741824 bytes "
         "(max: 8388608))"},
        {"MCU", {24, 8, 1, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 5, 0, 0}, 1, "MCU", "24.08.01.00",
         "Firmware image larger than an MCU's flash can take (262180 bytes): " + path},
        {"QAPO boot data", {3}, 1, "QAPO boot data", "", "Invalid firmware size: 1073741824 bytes (valid range: 1 ~ 131072)"},
        {"nothing known", {0}, -1, "", "", "not a firmware image the library knows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the head is written; resizing then zero-fills the rest past it.
        bridgetest::WriteFile("huge.bin", row.head);
        std::filesystem::resize_file(path, 1u << 30);
        KvFirmwareImageInfo info;
        EXPECT_EQ(KvCheckFirmwareImage(path, info), row.result);
        EXPECT_EQ(info.kindName, row.kindName);
        EXPECT_EQ(info.version, row.version);
        EXPECT_EQ(info.fileSize, 1u << 30);
        EXPECT_EQ(info.problem, row.problem);
    }
    std::filesystem::remove(path);
}

// A USB camera of the maker that is never opened: the bridge judgement reads its record alone.
class RecordOnlyCamera : public KvKaveloUVCCamera {
public:
    // The record alone is given; the camera is never opened, so the check must decide from it.
    explicit RecordOnlyCamera(uint16_t productId) : KvKaveloUVCCamera(Record(productId), 0x48, 0x48) {}

    static cameraInfo Record(uint16_t productId)
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        // 0x00E1 gets the name the tests pair with an FX20 bridge; any other id gets the one
        // paired with an FX3.
        info.productName = productId == 0x00E1 ? "DRO-5" : "DRO-AR0234";
        info.videoNode = "/dev/video0";
        info.vendorId = 0x04B4;
        info.productId = productId;
        return info;
    }
};

class BridgeImageForCamera : public kvtest::TestbedTest {
protected:
    kvtest::FakeCommand udevadm{"udevadm", ""};
};

// One info is reused for all calls, so each call must reset problem: the empty problem after the
// first call proves it.
TEST_F(BridgeImageForCamera, TakesOnlyTheCamerasOwnBridge)
{
    const std::string fx3 = bridgetest::WriteFile("fx3.img", Fx3Image({{0x40000000, kCode}}));
    const std::string fx20 = bridgetest::WriteFile("fx20.img", Combined({}, Pattern(1000, 5)));
    auto onFx3 = std::make_shared<RecordOnlyCamera>(0x1234);
    auto onFx20 = std::make_shared<RecordOnlyCamera>(0x00E1);
    KvFirmwareImageInfo info;

    EXPECT_EQ(KvCheckFirmwareImageForCamera(onFx3, fx3, info), 0);
    EXPECT_EQ(info.problem, "");
    EXPECT_EQ(KvCheckFirmwareImageForCamera(onFx20, fx20, info), 0);
    // 1 for a valid image on the wrong bridge; the problem names the camera's product and both
    // bridge kinds.
    EXPECT_EQ(KvCheckFirmwareImageForCamera(onFx20, fx3, info), 1);
    EXPECT_EQ(info.problem, "DRO-5 runs on an FX20 bridge, not an FX3");
    EXPECT_EQ(KvCheckFirmwareImageForCamera(onFx3, fx20, info), 1);
    EXPECT_EQ(info.problem, "DRO-AR0234 runs on an FX3 bridge, not an FX20");
    // A null camera is -1, the code used for input that cannot be judged at all.
    EXPECT_EQ(KvCheckFirmwareImageForCamera(nullptr, fx3, info), -1);
    EXPECT_EQ(info.problem, "no camera");
}

// A file too large for any upgrade is judged for a camera as it is alone: refused by its size in
// the words of the upgrade its head names, not taken for an unknown file.
TEST_F(BridgeImageForCamera, AHugeFileIsRefusedForTheCameraAsItIsAlone)
{
    const std::string path = bridgetest::WriteFile("huge.img", Bytes{0x30, 0x32, 0x58, 0x46});
    std::filesystem::resize_file(path, 1u << 30);
    KvFirmwareImageInfo alone;
    KvFirmwareImageInfo forCamera;
    // The size refusal must win over a bridge-kind verdict for the camera, and its words must
    // equal those of the standalone check.
    EXPECT_EQ(KvCheckFirmwareImage(path, alone), 1);
    EXPECT_EQ(KvCheckFirmwareImageForCamera(std::make_shared<RecordOnlyCamera>(0x00E1), path, forCamera), 1);
    EXPECT_EQ(forCamera.kindName, "FX20");
    EXPECT_EQ(forCamera.problem, alone.problem);
    std::filesystem::remove(path);
}

// ---- The bridges attached ----

class BridgeAtLocation : public bridgetest::BridgeTest {};

TEST_F(BridgeAtLocation, Fx20InProgramModeIsListedButNotOfferedAsAnFx3BootDevice)
{
    rig->addBootLoader("1-1");
    rig->addFx20("1-2");

    std::vector<cameraInfo> devices;
    // Both the boot loader and the FX20 are listed; the FX20 is then found by its location, as the
    // order is not relied on.
    ASSERT_EQ(KvEnumerateCypressDevices(devices), 2);
    const auto fx20 = std::find_if(devices.begin(), devices.end(),
                                   [](const cameraInfo& d) { return d.locationPath == Location("1-2"); });
    ASSERT_NE(fx20, devices.end());
    EXPECT_EQ(fx20->productId, 0x00E1);
    EXPECT_EQ(fx20->cardName, "FX20");
    EXPECT_EQ(fx20->serialNumber, "FX20-0001");
    KvCypressDeviceType type = KvCypressDeviceType::None;
    // Empty strings: the product id alone must classify the FX20.
    EXPECT_TRUE(KvClassifyCypressDevice(fx20->productId, "", "", type));
    EXPECT_EQ(type, KvCypressDeviceType::FX20Programmer);
    EXPECT_EQ(KvGetCypressDeviceTypeName(type), "FX20 Programmer");

    std::vector<std::pair<std::string, std::string>> boot;
    // Discovery offers only the boot loader, so the FX20 in program mode is not mistaken for an
    // FX3 boot device.
    ASSERT_EQ(KvDiscoverFX3Devices(boot), 1);
    EXPECT_THAT(boot, ElementsAre(Pair("FX3 BootLoader", Location("1-1"))));
}

TEST_F(BridgeAtLocation, Fx20RunningACameraIsNotInProgramMode)
{
    // This FX20 is added through the USB table with a camera model attached, not as a programmer,
    // so it must be left out of the listing.
    rig->usb().add("1-1", 0x04B4, 0x00E1, "5000", {0x0E, 0x0E});
    rig->attach(rig->usb().node("1-1"), std::make_shared<kvtest::Fx20Model>());
    rig->addFx20("1-2");

    std::vector<cameraInfo> devices;
    ASSERT_EQ(KvEnumerateCypressDevices(devices), 1);
    EXPECT_EQ(devices[0].locationPath, Location("1-2"));
    const std::string image = bridgetest::WriteFile("fx20.img", Combined({}, Pattern(1000, 5)));
    // -1 for a location that holds no suitable device, with one log line naming the location.
    EXPECT_EQ(KvUpgradeFX20FWAtLocation(Location("1-1"), image, nullptr), -1);
    EXPECT_EQ(bridgetest::CountEnding(log, "No FX20 in program mode at " + Location("1-1")), 1u);
}

TEST_F(BridgeAtLocation, OnlyTheFx3AtTheLocationIsProgrammed)
{
    auto first = rig->addBootLoader("1-1");
    auto second = rig->addBootLoader("1-2");
    // Unlike kCode's table image, this one passes a second argument to Fx3Image, as every image
    // actually programmed in these tests does.
    const std::string path = bridgetest::WriteFile("good.img", Fx3Image({{0x40000000, kCode}}, 0x40000000));

    // RAM target at 1-2 only; the boot loader at 1-1 must see no request at all.
    ASSERT_EQ(KvUpgradeFX3FWAtLocation(Location("1-2"), FW_TARGET_RAM, path, progress.callback()), 0);

    EXPECT_EQ(second->ramAt(0x40000000, kCode.size()), kCode);
    EXPECT_TRUE(second->started());
    // Exactly one reboot after the RAM download.
    EXPECT_EQ(second->reboots(), 1);
    EXPECT_TRUE(first->vendorTransfers().empty());
    EXPECT_TRUE(first->ram().empty());
    EXPECT_FALSE(first->started());
    EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(BridgeAtLocation, OnlyTheFx3AtTheLocationTakesTheProgrammerAndTheEepromImage)
{
    auto first = rig->addBootLoader("1-1");
    rig->addBootLoader("1-2");
    // Provides the programmer image the I2C path loads first; after the upgrade a programmer
    // exists at 1-2 and none at 1-1.
    bridgetest::WriteProgrammerImage();
    const Bytes image = Fx3Image({{0x40000000, kCode}}, 0x40000000);
    const std::string path = bridgetest::WriteFile("good.img", image);

    ASSERT_EQ(KvUpgradeFX3FWAtLocation(Location("1-2"), FW_TARGET_I2C, path, nullptr), 0);

    ASSERT_NE(rig->programmer("1-2"), nullptr);
    // The EEPROM is larger than the image, so only its first image.size() bytes are compared.
    EXPECT_EQ(Cut(rig->programmer("1-2")->eeprom(0), image.size()), image);
    EXPECT_EQ(rig->programmer("1-1"), nullptr);
    EXPECT_TRUE(first->vendorTransfers().empty());
    EXPECT_TRUE(first->ram().empty());
}

TEST_F(BridgeAtLocation, OnlyTheFx20AtTheLocationIsProgrammed)
{
    auto first = rig->addFx20("1-1");
    auto second = rig->addFx20("1-2");
    const Bytes fpga = Pattern(70000);
    const Bytes firmware = Pattern(1000, 5);
    const std::string path = bridgetest::WriteFile("fx20.img", Combined(fpga, firmware));

    ASSERT_EQ(KvUpgradeFX20FWAtLocation(Location("1-2"), path, progress.callback()), 0);

    // The bitstream is expected from flash offset 0, the firmware in the firmware store, and one
    // start.
    EXPECT_EQ(second->flash(0, fpga.size()), fpga);
    EXPECT_EQ(second->firmware(firmware.size()), firmware);
    EXPECT_EQ(second->starts(), 1);
    EXPECT_TRUE(second->violations().empty());
    EXPECT_TRUE(first->vendorTransfers().empty());
    EXPECT_TRUE(first->erasedSectors().empty());
    EXPECT_EQ(first->starts(), 0);
}

TEST_F(BridgeAtLocation, Fx20TakesIntelHexFirmwareAtItsLocation)
{
    auto fx20 = rig->addFx20("1-3");
    const Bytes firmware = Pattern(600, 9);
    const std::string path = bridgetest::WriteText("fw.txt", bridgetest::HexFile(0x8000, firmware));

    ASSERT_EQ(KvUpgradeFX20FWAtLocation(Location("1-3"), path, nullptr), 0);

    EXPECT_EQ(fx20->firmware(firmware.size()), firmware);
    // An Intel HEX file carries no bitstream, so no flash sector is erased.
    EXPECT_TRUE(fx20->erasedSectors().empty());
    EXPECT_EQ(fx20->starts(), 1);
}

TEST_F(BridgeAtLocation, NoDeviceOfTheKindThereIsAFailureThatTouchesNothing)
{
    auto boot = rig->addBootLoader("1-1");
    auto fx20 = rig->addFx20("1-2");
    const std::string fx3Image = bridgetest::WriteFile("good.img", Fx3Image({{0x40000000, kCode}}, 0x40000000));
    const std::string fx20Image = bridgetest::WriteFile("fx20.img", Combined({}, Pattern(1000, 5)));

    // Each wrong location fails with -1 and its own log line; -2 is kept for refused images, as
    // the next test expects.
    EXPECT_EQ(KvUpgradeFX3FWAtLocation(Location("1-3"), FW_TARGET_RAM, fx3Image, nullptr), -1);
    EXPECT_EQ(bridgetest::CountEnding(log, "No FX3 boot device at " + Location("1-3")), 1u);
    EXPECT_EQ(KvUpgradeFX3FWAtLocation(Location("1-2"), FW_TARGET_RAM, fx3Image, nullptr), -1);
    EXPECT_EQ(bridgetest::CountEnding(log, "The device at " + Location("1-2") +
                                               " is an FX20 Programmer, not an FX3 boot device"),
              1u);
    EXPECT_EQ(KvUpgradeFX20FWAtLocation(Location("1-1"), fx20Image, nullptr), -1);
    EXPECT_EQ(bridgetest::CountEnding(log, "The device at " + Location("1-1") +
                                               " is an FX3 BootLoader, not an FX20 in program mode"),
              1u);
    // An empty location is refused before any device is looked up.
    EXPECT_EQ(KvUpgradeFX20FWAtLocation("", fx20Image, nullptr), -1);
    EXPECT_EQ(bridgetest::CountEnding(log, "No location path given"), 1u);

    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_TRUE(fx20->vendorTransfers().empty());
}

// Every image the check refuses, or takes as the other bridge's, is refused by the upgrade at a
// location before any request reaches a bridge: the boot loader's RAM, the running programmer's
// EEPROM and SPI flash and the FX20's bitstream flash stay as they were.
TEST_F(BridgeAtLocation, ImagesTheCheckRefusesNeverReachABridge)
{
    auto boot = rig->addBootLoader("1-1");
    auto programmer = rig->addProgrammer("1-2");
    auto fx20 = rig->addFx20("1-3");
    bridgetest::WriteProgrammerImage();
    // Snapshots before the loop; the final expectations compare against them.
    const Bytes eeprom = programmer->eeprom(0);
    const Bytes spi = programmer->spi(0, 4096);
    const Bytes flash = fx20->flash(0, 4096);

    // The table's images, written afresh, including the directory.
    for (const ImageCase& c : BridgeImages()) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c);
        KvFirmwareImageInfo info;
        const int judged = KvCheckFirmwareImage(path, info);
        // Images the check accepts as FX3 are not tried on the FX3 bridges, since they would
        // really program them; every other image must be refused with -2 for both the RAM and the
        // SPI target.
        if (judged != 0 || info.kind != KvFirmwareImageKind::FX3) {
            EXPECT_EQ(KvUpgradeFX3FWAtLocation(Location("1-1"), FW_TARGET_RAM, path, nullptr), -2);
            EXPECT_EQ(KvUpgradeFX3FWAtLocation(Location("1-2"), FW_TARGET_SPI, path, nullptr), -2);
        }
        // Likewise, only images not accepted as FX20 are tried on the FX20.
        if (judged != 0 || info.kind != KvFirmwareImageKind::FX20) {
            EXPECT_EQ(KvUpgradeFX20FWAtLocation(Location("1-3"), path, nullptr), -2);
        }
    }

    EXPECT_TRUE(boot->vendorTransfers().empty());
    EXPECT_TRUE(boot->ram().empty());
    EXPECT_TRUE(programmer->vendorTransfers().empty());
    EXPECT_EQ(programmer->eeprom(0), eeprom);
    EXPECT_EQ(programmer->spi(0, 4096), spi);
    EXPECT_TRUE(fx20->vendorTransfers().empty());
    EXPECT_EQ(fx20->flash(0, 4096), flash);
}

// The bytes forms write what the path forms write for a file holding those bytes: the path form
// to the bridge at 1-1, the bytes form to its twin at 1-2.
TEST_F(BridgeAtLocation, TheBytesFormsWriteWhatThePathFormsWrite)
{
    const Bytes fx3 = Fx3Image({{0x40000000, kCode}}, 0x40000000);
    const std::string fx3Path = bridgetest::WriteFile("good.img", fx3);
    auto pathBoot = rig->addBootLoader("1-1");
    auto dataBoot = rig->addBootLoader("1-2");
    // The path form programs 1-1 first, so the twin at 1-2 can be compared with it.
    ASSERT_EQ(KvUpgradeFX3FWAtLocation(Location("1-1"), FW_TARGET_RAM, fx3Path, nullptr), 0);
    ASSERT_EQ(KvUpgradeFX3FWAtLocationFromData(Location("1-2"), FW_TARGET_RAM, fx3, progress.callback()), 0);
    EXPECT_EQ(dataBoot->ramAt(0x40000000, kCode.size()), kCode);
    // The whole RAM is compared, not only the code region, so the two forms must write nothing
    // different anywhere.
    EXPECT_EQ(dataBoot->ram(), pathBoot->ram());
    EXPECT_TRUE(dataBoot->started());
    EXPECT_EQ(progress.values.back(), 100);

    struct Fx20Case {
        const char* name;
        Bytes image;
        Bytes fpga;
        Bytes firmware;
    };
    const Bytes firmware = Pattern(1000, 5);
    const std::vector<Fx20Case> cases = {
        {"combined image", Combined(Pattern(70000), firmware), Pattern(70000), firmware},
        {"Intel HEX", [&] {
             const std::string text = bridgetest::HexFile(0x8000, firmware);
             return Bytes(text.begin(), text.end());
         }(), {}, firmware},
    };
    // Each case takes a fresh pair of FX20s: 1-3 and 1-4 for the combined image, then 1-5 and 1-6
    // for the HEX file.
    int port = 3;
    for (const Fx20Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pathPort = "1-" + std::to_string(port++);
        const std::string dataPort = "1-" + std::to_string(port++);
        auto byPath = rig->addFx20(pathPort);
        auto byData = rig->addFx20(dataPort);
        // fx20.img is rewritten for each case, so the path form reads only this case's image.
        ASSERT_EQ(KvUpgradeFX20FWAtLocation(Location(pathPort), bridgetest::WriteFile("fx20.img", c.image), nullptr), 0);
        ASSERT_EQ(KvUpgradeFX20FWAtLocationFromData(Location(dataPort), c.image, nullptr), 0);
        EXPECT_EQ(byData->firmware(firmware.size()), firmware);
        EXPECT_EQ(byData->firmware(firmware.size()), byPath->firmware(firmware.size()));
        // Compared over 70000 bytes even for HEX, where both flashes must stay alike untouched.
        EXPECT_EQ(byData->flash(0, 70000), byPath->flash(0, 70000));
        if (!c.fpga.empty()) {
            EXPECT_EQ(byData->flash(0, c.fpga.size()), c.fpga);
        }
        EXPECT_EQ(byData->starts(), 1);
    }
    // A refused image reaches no bridge, in the judge's words.
    EXPECT_EQ(KvUpgradeFX3FWAtLocationFromData(Location("1-2"), FW_TARGET_RAM, Cut(fx3, 60), nullptr),
              KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_EQ(bridgetest::CountEnding(log, "the image given is refused: Checksum error in firmware binary: the image "
                                           "ends inside a section or before its terminating section"),
              1u);
}

// The path forms read the file once: another image renamed over it once the upgrade has begun
// (at a line it logs after the judgement and before the device is written) does not reach a bridge.
TEST_F(BridgeAtLocation, ThePathFormsReadTheImageOnce)
{
    const Bytes otherCode = Pattern(64, 7);
    const Bytes firstFx3 = Fx3Image({{0x40000000, kCode}}, 0x40000000);
    const Bytes otherFx3 = Fx3Image({{0x40000000, otherCode}}, 0x40000000);
    const Bytes firmware = Pattern(1000, 5);
    const Bytes firstFx20 = Combined({}, firmware);
    const Bytes otherFx20 = Combined({}, Pattern(1000, 6));
    auto atLocation = rig->addBootLoader("1-1");
    auto fx20 = rig->addFx20("1-3");
    struct Row {
        const char* name;
        const char* cue;
        Bytes first;
        Bytes other;
        std::function<int(const std::string& path)> upgrade;
        std::function<bool()> holdsFirst;
    };
    const std::vector<Row> rows = {
        {"FX3 at a location", "Found 1 device(s)", firstFx3, otherFx3,
         [](const std::string& path) { return KvUpgradeFX3FWAtLocation(Location("1-1"), FW_TARGET_RAM, path, nullptr); },
         [&] { return atLocation->ramAt(0x40000000, kCode.size()) == kCode; }},
        {"FX20 at a location", "[KvFX20] Starting firmware upgrade from", firstFx20, otherFx20,
         [](const std::string& path) { return KvUpgradeFX20FWAtLocation(Location("1-3"), path, nullptr); },
         [&] { return fx20->firmware(firmware.size()) == firmware; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both files are rewritten for each row, as the rename of the previous row consumed them.
        const std::string path = bridgetest::WriteFile("image.img", row.first);
        const std::string other = bridgetest::WriteFile("other.img", row.other);
        int result = 0;
        {
            // Renames other over path when the cue appears in the log; the cue is a line logged
            // after the judgement and before the device is written.
            bridgetest::SwapOnLog swap(row.cue, other, path);
            result = row.upgrade(path);
            // Proves the rename happened during the upgrade; otherwise the row would prove
            // nothing.
            EXPECT_TRUE(swap.swapped());
        }
        EXPECT_EQ(result, 0);
        // The device must hold the first image's bytes, read once before the rename.
        EXPECT_TRUE(row.holdsFirst());
        std::filesystem::remove(path);
    }
}

}  // namespace bridge_image_check
}  // namespace
