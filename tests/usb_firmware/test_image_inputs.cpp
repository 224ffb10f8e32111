// Firmware images and boot-data files at paths that never end or never begin: a FIFO that has no
// writer (a blocking open of it waits for ever) and /dev/zero (no size, no end). Every reader of
// such a path answers at once with the failure it gives any unreadable image, its messages
// unchanged. Each call runs in a forked child with a time limit, so a reader that waits or reads
// without end fails the test instead of holding it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BridgeRig.h"
#include "KvFirmwareApi.h"
#include "kavelo-base/KvBaseFiles.h"
#include "firmware/Fx3BootImage.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "harness/ForkedCall.h"
#include "harness/LogCapture.h"

namespace {

// The errors and warnings logged, "[Function][123] " taken off.
std::vector<std::string> Complaints(const kvtest::LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& record : log.records())
        if (record.level == KV_LOG_LEVEL_ERROR || record.level == KV_LOG_LEVEL_WARN)
            out.push_back(std::regex_replace(record.message, std::regex(R"(^\[[^\]]*\]\[[0-9]+\] )"), ""));
    return out;
}

struct Reader {
    const char* name;
    std::function<int(const std::string&)> read;
    int fifoResult;  // a FIFO without a writer: an empty file
    std::vector<std::string> fifoComplaints;
    int zeroResult;  // /dev/zero
    std::vector<std::string> zeroComplaints;
};

int Fx3BootImage(const std::string& path)
{
    std::vector<uint8_t> buffer(kFx3MaxImageSize);
    int size = 0;
    return read_firmware_image(path.c_str(), buffer.data(), nullptr, &size);
}

const std::string kNoTarget = "Firmware binary or target not specified";
const std::string kUnknownType = "Failed to detect firmware type from image.";

const std::vector<Reader>& Readers()
{
    static const std::vector<Reader> readers = {
        {"KvGetBootdataHeaderV2FromFile",
         [](const std::string& path) {
             std::unique_ptr<KvHeaderV2> header;
             return KvGetBootdataHeaderV2FromFile(path, header);
         },
         -1, {"Failed to read header from file"}, -1, {"Invalid header version: 0"}},
        {"KvGetBootdataHeaderV3FromFile",
         [](const std::string& path) {
             std::unique_ptr<KvHeaderV3> header;
             return KvGetBootdataHeaderV3FromFile(path, header);
         },
         -1, {"Failed to read header from file"}, -1, {"Invalid header version: 0"}},
        // Nothing answers at bus 99: the image is read before the board is reached.
        {"KvUpgradeSensorFWByI2C",
         [](const std::string& path) { return KvUpgradeSensorFWByI2C(99, "", path, nullptr, "", 0x48); },
         KV_UPGRADE_INVALID_FIRMWARE, {"Firmware image shorter than its head: 0 bytes", kUnknownType},
         KV_UPGRADE_INVALID_FIRMWARE,
         {"Firmware image larger than an MCU's flash can take (262180 bytes): /dev/zero", kUnknownType}},
        // Without a target the FX3 upgrade ends once it has opened the image.
        {"KvUpgradeFX3FW", [](const std::string& path) { return KvUpgradeFX3FW(FW_TARGET_NONE, path, nullptr); },
         -1, {kNoTarget}, -1, {kNoTarget}},
        // Neither input begins with the FX20 magic or ":", so both go the FX3 way.
        {"KvUpgradeUSBFirmware",
         [](const std::string& path) { return KvUpgradeUSBFirmware(FW_TARGET_NONE, path, nullptr); }, -1,
         {kNoTarget}, -1, {kNoTarget}},
        // A pipe has no size to check a combined image against; /dev/zero's size is 0.
        {"KvUpgradeFX20FW", [](const std::string& path) { return KvUpgradeFX20FW(path, nullptr); }, -1,
         {"[KvFX20] Failed to load combined image: Image file not found"}, -1,
         {"[KvFX20] Failed to load combined image: Image file format invalid"}},
        {"FX20 firmware as Intel HEX",
         [](const std::string& path) { return KvFX20FirmwareUpgrade().StartFX20OnlyUpgrade(path, nullptr, true); },
         -1, {"[KvFX20] Failed to load FX20 firmware: FX20 HEX file parse error"}, -1,
         {"[KvFX20] Failed to load FX20 firmware: FX20 file exceeds maximum size"}},
        {"FX20 firmware as bytes",
         [](const std::string& path) { return KvFX20FirmwareUpgrade().StartFX20OnlyUpgrade(path, nullptr, false); },
         -1, {"[KvFX20] Failed to load FX20 firmware: FX20 file not found"}, -1,
         {"[KvFX20] Firmware validation failed"}},
        {"FPGA bitstream", [](const std::string& path) { return KvFX20FirmwareUpgrade().StartFPGAUpgrade(path, nullptr); },
         -1, {"[KvFX20] Failed to load FPGA bitstream: FPGA file not found"}, -1,
         {"[KvFX20] Firmware validation failed"}},
        // Its messages go to stderr: -4 is "no CY at the start".
        {"FX3 boot image", Fx3BootImage, -4, {}, -4, {}},
    };
    return readers;
}

TEST(ImageInputs, AFifoWithoutAWriterAndDevZeroAreRefusedAtOnce)
{
    const std::string fifo = bridgetest::kScratch + "/lonely.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.name);
        for (const bool zero : {false, true}) {
            SCOPED_TRACE(zero ? "/dev/zero" : "FIFO without a writer");
            const std::string path = zero ? "/dev/zero" : fifo;
            const int result = zero ? reader.zeroResult : reader.fifoResult;
            const std::vector<std::string>& complaints = zero ? reader.zeroComplaints : reader.fifoComplaints;
            const auto call = [&] {
                kvtest::LogCapture log;
                const int got = reader.read(path);
                if (got == result && Complaints(log) == complaints)
                    return 0;
                std::cerr << reader.name << " gave " << got << ":";
                for (const std::string& line : Complaints(log))
                    std::cerr << " [" << line << "]";
                std::cerr << "\n";
                return 1;
            };
            EXPECT_EQ(kvtest::RunInChild(call, std::chrono::seconds(20)), 0)
                << "1: another result or message; -1: no end within the limit";
        }
    }
    std::filesystem::remove(fifo);
}

// The one reader a program uses to read an image once: a regular file whole, anything else
// refused at once with the check's own reason, and nothing read of a file no upgrader takes.
TEST(ImageInputs, TheImageReaderTakesOnlyARegularFileOfAnImagesSize)
{
    const std::string folder = bridgetest::kScratch + "/reader";
    std::filesystem::create_directories(folder);
    const kvtest::Bytes image = {'C', 'Y', 0x1C, 0xB0, 1, 2, 3, 4};
    bridgetest::WriteFile("reader/image.img", image);
    bridgetest::WriteFile("reader/empty.img", {});
    ASSERT_EQ(mkfifo((folder + "/lonely.fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder + "/zero.img");
    bridgetest::WriteFile("reader/sparse.img", {'C', 'Y'});
    std::filesystem::resize_file(folder + "/sparse.img", 4ull << 30);
    bridgetest::WriteFile("reader/largest.img", {0x30, 0x32, 0x58, 0x46});
    std::filesystem::resize_file(folder + "/largest.img", 17309764);  // the largest combined FX20 image
    bridgetest::WriteFile("reader/past.img", {0x30, 0x32, 0x58, 0x46});
    std::filesystem::resize_file(folder + "/past.img", 17309765);  // one byte more
    // A regular file that holds more than its size says, as one that grows while it is read: a
    // /proc file sizes 0 and reads on.
    std::filesystem::create_symlink("/proc/self/status", folder + "/grows.img");
    // A regular file whose read fails: the process's memory at address 0, which nothing maps.
    std::filesystem::create_symlink("/proc/self/mem", folder + "/unreadable.img");
    struct Row {
        const char* name;
        KvImageFileReason reason;
        std::string problem;
        std::size_t size;
    };
    using R = KvImageFileReason;
    const std::vector<Row> rows = {
        {"image.img", R::None, "", image.size()},
        {"largest.img", R::None, "", 17309764},
        {"empty.img", R::Empty, "the file is empty", 0},
        {"lonely.fifo", R::NotRegular, folder + "/lonely.fifo is a FIFO, not an image file", 0},
        {"zero.img", R::NotRegular, folder + "/zero.img is a device, not an image file", 0},
        {".", R::NotRegular, folder + "/. is a directory, not an image file", 0},
        {"past.img", R::TooLarge, folder + "/past.img is 17309765 bytes, more than an image can hold (17309764 bytes)",
         0},
        {"grows.img", R::Changed, folder + "/grows.img changed while it was read", 0},
        {"sparse.img", R::TooLarge,
         folder + "/sparse.img is 4294967296 bytes, more than an image can hold (17309764 bytes)", 0},
        {"unreadable.img", R::CannotRead, "cannot read " + folder + "/unreadable.img: Input/output error", 0},
        {"absent.img", R::CannotOpen, "cannot open " + folder + "/absent.img: No such file or directory", 0},
    };
    EXPECT_EQ(KvLargestFirmwareImage(), 17309764u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto call = [&] {
            std::vector<uint8_t> bytes = {9};
            std::string problem = "stale";
            KvImageFileReason reason = KvImageFileReason::Changed;
            const bool read =
                KvReadImageFile(folder + "/" + row.name, KvLargestFirmwareImage(), bytes, reason, problem);
            const bool whole = row.size == image.size() ? bytes == image : bytes.size() == row.size;
            if (read == (row.reason == R::None) && reason == row.reason && problem == row.problem && whole)
                return 0;
            std::cerr << row.name << " gave " << read << ", reason " << static_cast<int>(reason) << ", "
                      << bytes.size() << " bytes: " << problem << "\n";
            return 1;
        };
        EXPECT_EQ(kvtest::RunInChild(call, std::chrono::seconds(20)), 0)
            << "1: another result, reason or problem; -1: no end within the limit";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
