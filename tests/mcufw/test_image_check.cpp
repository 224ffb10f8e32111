// MCU firmware images and product-information files judged without a board, then against a
// board whose identity registers say which MCU and sensor it carries; and the upgrade refusing
// every image the check refuses before the board enters its loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "KvFirmwareApi.h"
#include "Upgrades.h"

namespace {
namespace image_check {

// Every field of a judgement, one line each, to compare two judgements whole.
std::string Judgement(const KvFirmwareImageInfo& info)
{
    return std::to_string(static_cast<int>(info.kind)) + "\n" + info.kindName + "\n" + info.mcu + "\n" + info.version +
           "\n" + info.product + "\n" + info.fpgaPart + "\n" + std::to_string(info.fileSize) + "\n" +
           std::to_string(info.writeSize) + "\n" + (info.checksumsHold ? "hold" : "do not hold") + "\n" +
           info.destination + "\n" + info.problem;
}

using namespace mcutest;
using ::testing::StartsWith;

// A version-3 boot-data header naming `product`, its two sums right (or the total off by one).
Bytes BootData(const std::string& product, bool sumsHold = true)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.contentOffset = 125;
    std::strncpy(header.productName, product.c_str(), sizeof(header.productName));
    Bytes bytes(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + 125);
    uint32_t sum = 0;
    for (size_t i = 0; i <= 100; ++i)
        sum += bytes[i];
    bytes[101] = static_cast<uint8_t>(sum % 0xFFFF);
    bytes[102] = static_cast<uint8_t>((sum % 0xFFFF) >> 8);
    sum = 0;
    for (size_t i = 0; i <= 122; ++i)
        sum += bytes[i];
    const uint32_t total = sum % 0xFFFF + (sumsHold ? 0 : 1);
    bytes[123] = static_cast<uint8_t>(total);
    bytes[124] = static_cast<uint8_t>(total >> 8);
    bytes.resize(125 + 32, 0x5C);
    return bytes;
}

kvtest::QapuImageBuilder TiImage(const std::string& product = "QAPU-AR0234", bool sumsHold = true)
{
    kvtest::QapuImageBuilder image;
    image.bootData = BootData(product, sumsHold);
    return image;
}

kvtest::QapuImageBuilder NxpImage(const std::string& product = "QAPE-AR0234-C")
{
    kvtest::QapuImageBuilder image = kvtest::QapuImageBuilder::nxp();
    image.bootData = BootData(product);
    return image;
}

// A product-information file: no firmware sections, the record at the MCU's product section.
Bytes ProductFile(uint32_t address, uint32_t length, size_t dataBytes)
{
    Bytes bytes(20, 0);
    kvtest::appendLittleEndian32(bytes, address);
    kvtest::appendLittleEndian32(bytes, length);
    const Bytes data = Pattern(dataBytes, 0x44);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

struct McuImageCase {
    const char* name;
    std::function<Bytes()> file;
    int result;
    int kind;
    const char* kindName;
    const char* mcu;
    const char* version;
    const char* product;
    uint64_t writeSize;
    bool checksumsHold;
    const char* destination;
    const char* problem;  // the beginning of it
};

void PrintTo(const McuImageCase& c, std::ostream* os) { *os << c.name; }

std::vector<McuImageCase> McuImages()
{
    // The default TI image: 64 control bytes at 0, 157 boot-data bytes at 0x10000, 241 bytes.
    return {
        {"TiGood", [] { return TiImage().build(); }, 0, 3, "MCU", "TI", "24.07.01.00", "QAPU-AR0234", 221, true,
         "TI MCU flash: control section at 0x00000000, boot data at 0x00010000", ""},
        {"NxpGood", [] { return NxpImage().build(); }, 0, 3, "MCU", "NXP", "24.07.01.00", "QAPE-AR0234-C", 0x840 + 157,
         true, "NXP MCU flash: control section at 0x00000000, boot data at 0x00010000", ""},
        // The header sums are the boot data's own business: the upgrade takes the image.
        {"TiHeaderSumsBroken", [] { return TiImage("QAPU-AR0234", false).build(); }, 0, 3, "MCU", "TI",
         "24.07.01.00", "QAPU-AR0234", 221, false,
         "TI MCU flash: control section at 0x00000000, boot data at 0x00010000", ""},
        {"Truncated", [] { return kvtest::QapuImageBuilder::truncated(TiImage().build(), 150); }, 1, 3, "MCU", "",
         "24.07.01.00", "", 0, false, "", "Firmware image sections runs past its end: 241 bytes needed, 150 held"},
        {"ForNoMcu",
         [] {
             kvtest::QapuImageBuilder image = TiImage();
             image.product = kvtest::QapuImageBuilder::Record{0x2000, Bytes(16, 0xAB), std::nullopt};
             return image.build();
         },
         1, 3, "MCU", "", "24.07.01.00", "QAPU-AR0234", 221, true,
         "an unknown MCU flash: control section at 0x00000000, boot data at 0x00010000",
         "Failed to detect firmware type from image."},
        {"NxpControlShortOfItsEntry",
         [] {
             kvtest::QapuImageBuilder image = NxpImage();
             image.control = Bytes(0x400, 0xC0);
             return image.build();
         },
         1, 3, "MCU", "NXP", "24.07.01.00", "QAPE-AR0234-C", 0x400 + 157, true,
         "NXP MCU flash: control section at 0x00000000, boot data at 0x00010000",
         "Firmware image control section (0x00000000+0x400) does not reach the entry point 0x00000800"},
        {"ProductTi", [] { return ProductFile(0x1FC00, 0x400, 0x400); }, 0, 5, "product information", "TI", "", "",
         0x400, true, "TI MCU product-information section at 0x0001FC00", ""},
        {"ProductNxp", [] { return ProductFile(0x3FC00, 0x10, 0x10); }, 0, 5, "product information", "NXP", "", "",
         0x10, true, "NXP MCU product-information section at 0x0003FC00", ""},
        {"ProductTruncated", [] { return ProductFile(0x1FC00, 0x400, 0x300); }, 1, 5, "product information", "", "",
         "", 0, false, "", "Firmware image product record runs past its end: 1052 bytes needed, 796 held"},
        {"ProductTooLarge", [] { return ProductFile(0x1FC00, 0x401, 0x401); }, 1, 5, "product information", "TI", "",
         "", 0x401, true, "TI MCU product-information section at 0x0001FC00",
         "The product information record (0x0001fc00, 0x401 bytes) is not the section at 0x0001fc00 of at most 0x400 "
         "bytes."},
        {"ProductEmpty", [] { return ProductFile(0x1FC00, 0, 0); }, 1, 5, "product information", "TI", "", "", 0,
         true, "TI MCU product-information section at 0x0001FC00", "The binary file can't find product information."},
    };
}

class McuImageCheck : public ::testing::TestWithParam<McuImageCase> {
protected:
    void TearDown() override { std::filesystem::remove(path); }
    std::string path = ::testing::TempDir() + "mcufw-check-" + std::to_string(::getpid()) + ".bin";
};

TEST_P(McuImageCheck, SaysWhatTheImageIsAndWhetherAnUpgradeTakesIt)
{
    const McuImageCase& c = GetParam();
    const Bytes bytes = c.file();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    KvFirmwareImageInfo info;

    EXPECT_EQ(KvCheckFirmwareImage(path, info), c.result);

    EXPECT_EQ(static_cast<int>(info.kind), c.kind);
    EXPECT_EQ(info.kindName, c.kindName);
    EXPECT_EQ(info.mcu, c.mcu);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.product, c.product);
    EXPECT_EQ(info.fpgaPart, "");
    EXPECT_EQ(info.fileSize, bytes.size());
    EXPECT_EQ(info.writeSize, c.writeSize);
    EXPECT_EQ(info.checksumsHold, c.checksumsHold);
    EXPECT_EQ(info.destination, c.destination);
    EXPECT_THAT(info.problem, StartsWith(c.problem));
    EXPECT_EQ(info.problem.empty(), c.result == 0);

    // The same bytes handed over directly are judged alike.
    KvFirmwareImageInfo data;
    EXPECT_EQ(KvCheckFirmwareImageData(bytes, data), c.result);
    EXPECT_EQ(Judgement(data), Judgement(info));
}

INSTANTIATE_TEST_SUITE_P(Images, McuImageCheck, ::testing::ValuesIn(McuImages()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- On a board ----

class McuImageForBoard : public McuBoardTest {
protected:
    void SetUp() override
    {
        McuBoardTest::SetUp();
        if (IsSkipped())
            return;
        mcu->setSensorChipId(0x0A56);  // AR0234
        mcu->setWord(0x300A, 0x0432);  // monochrome
    }

    std::shared_ptr<KvCamera> Board(Path path) { return std::shared_ptr<KvCamera>(MakeCamera(path).release()); }

    int Check(Path path, const Bytes& image, KvFirmwareImageInfo& info)
    {
        return KvCheckFirmwareImageForCamera(Board(path), WriteImage(image), info);
    }
};

TEST_F(McuImageForBoard, TakesAnImageForItsMcuAndSensor)
{
    UseTi();
    ti->setFlash(0, Bytes(0x100, 0x5A));
    KvFirmwareImageInfo info;
    for (Path path : {Path::Usb256, Path::Mipi}) {
        SCOPED_TRACE(PathName(path));
        EXPECT_EQ(Check(path, TiImage("QAPU-AR0234").build(), info), 0);
        EXPECT_EQ(info.problem, "");
        EXPECT_EQ(Check(path, TiImage("QAPU-AR0234-M").build(), info), 0);
        EXPECT_EQ(Check(path, ProductFile(0x1FC00, 0x400, 0x400), info), 0);
    }
    // Nothing was written: no boot-loader request, no check started, the loader never spoken to.
    EXPECT_TRUE(mcu->modeRequests().empty());
    EXPECT_EQ(ti->flash(0, 0x100), Bytes(0x100, 0x5A));
}

TEST_F(McuImageForBoard, RefusesAnotherMcuSensorOrColour)
{
    UseTi();
    KvFirmwareImageInfo info;
    EXPECT_EQ(Check(Path::Mipi, NxpImage("QAPE-AR0234").build(), info), 1);
    EXPECT_EQ(info.problem, "Firmware is incompatible with this device: the image's MCU is NXP, QAPU-AR0234-C's is TI");
    EXPECT_EQ(Check(Path::Mipi, TiImage("QAPU-AR0144").build(), info), 1);
    EXPECT_EQ(info.problem, "the image is made for QAPU-AR0144, QAPU-AR0234-C carries the sensor AR0234 (M)");
    EXPECT_EQ(Check(Path::Usb256, TiImage("QAPU-AR0234-C").build(), info), 1);
    EXPECT_EQ(info.problem, "the image is made for QAPU-AR0234-C, DRO-AR0234 carries the sensor AR0234 (M)");
    EXPECT_EQ(Check(Path::Mipi, ProductFile(0x3FC00, 0x10, 0x10), info), 1);
    EXPECT_EQ(info.problem, "Firmware is incompatible with this device.");
    EXPECT_TRUE(mcu->modeRequests().empty());
}

TEST_F(McuImageForBoard, NxpBoardTakesNxpImages)
{
    UseNxp();
    KvFirmwareImageInfo info;
    EXPECT_EQ(Check(Path::Usb256, NxpImage("QAPE-AR0234").build(), info), 0);
    EXPECT_EQ(Check(Path::Usb256, ProductFile(0x3FC00, 0x10, 0x10), info), 0);
    EXPECT_EQ(Check(Path::Usb256, TiImage().build(), info), 1);
    EXPECT_EQ(info.problem, "Firmware is incompatible with this device: the image's MCU is TI, DRO-AR0234's is NXP");
}

// An image the check refuses is refused by the upgrade on every path before the board enters its
// loader: the flash keeps what it held.
TEST_F(McuImageForBoard, UpgradeRefusesWhatTheCheckRefuses)
{
    UseTi();
    ti->setFlash(0, Bytes(0x1000, 0x5A));
    for (const McuImageCase& c : McuImages()) {
        if (c.result == 0 || c.kind != 3)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = WriteImage(c.file(), std::string(c.name) + ".bin");
        for (Path board : {Path::Usb256, Path::Mipi}) {
            auto camera = MakeCamera(board);
            KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
            EXPECT_EQ(upgrader.UpgradeSensorFW(path, nullptr), KV_UPGRADE_INVALID_FIRMWARE);
        }
        EXPECT_EQ(KvUpgradeSensorFWByI2C(kBus, kSubdev, path, nullptr, "", 0), KV_UPGRADE_INVALID_FIRMWARE);
    }
    for (const McuImageCase& c : McuImages()) {
        if (c.result == 0 || c.kind != 5)
            continue;
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera(Path::Mipi);
        KvQAPUFirmwareUpgrade upgrader(camera.get(), kMcu);
        EXPECT_EQ(upgrader.FlashProductInfo(WriteImage(c.file(), std::string(c.name) + ".bin")), -1);
    }
    EXPECT_TRUE(mcu->modeRequests().empty());
    EXPECT_EQ(ti->flash(0, 0x1000), Bytes(0x1000, 0x5A));
}

}  // namespace image_check
}  // namespace
