// The FX20 combined image: checksum, layout, round trip, limits, file kinds and refused images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "BridgeRig.h"
#include "firmware/KvFX20Crc32.h"
#include "firmware/KvFX20ImageBuilder.h"
#include "harness/DataSegmentLimit.h"
#include "harness/DescriptorOutput.h"
#include "harness/ForkedCall.h"
#include "harness/FullFifo.h"
#include "harness/SlowReader.h"

namespace {

using bridgetest::Bytes;
using bridgetest::Pattern;
using ::testing::ElementsAre;
using ::testing::Pair;

uint32_t Crc(const Bytes& bytes)
{
    return KvFX20CalculateCRC32(bytes.data(), bytes.size());
}

uint32_t Field(const Bytes& bytes, size_t offset)
{
    // Reads a little-endian 32-bit field. The top byte is widened to uint32_t before shifting
    // because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit. The lower
    // bytes stay below 2^31 as ints.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void SetField(Bytes& bytes, size_t offset, uint32_t value)
{
    // Writes `value` little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Recomputes the head and trailer checksums after an edit.
void Seal(Bytes& image)
{
    // The head checksum covers bytes 0 to 27 and goes first. The trailer checksum covers
    // everything before the last four bytes, including the new head checksum, so reversing the
    // order would leave the trailer stale.
    SetField(image, 28, KvFX20CalculateCRC32(image.data(), 28));
    SetField(image, image.size() - 4, KvFX20CalculateCRC32(image.data(), image.size() - 4));
}

Bytes ReadAll(const std::string& path)
{
    // Returns an empty vector when the file cannot be opened.
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A builder whose messages are collected.
struct Builder {
    KvFX20ImageBuilder builder;
    // Each validation-callback call as (text, isError), in order, so tests can compare the exact
    // message sequence.
    std::vector<std::pair<std::string, bool>> messages;
    Builder()
    {
        builder.setValidationCallback([this](const std::string& text, bool error) { messages.emplace_back(text, error); });
    }
    // An empty part is not loaded, which lets the same helper build images with one part. The
    // output goes to `name`.img in the scratch folder.
    Bytes build(const Bytes& fpga, const Bytes& fx20, const std::string& name = "image")
    {
        if (!fpga.empty()) {
            EXPECT_EQ(builder.loadFpgaBitstream(bridgetest::WriteFile(name + ".bit", fpga)), Success);
        }
        if (!fx20.empty()) {
            EXPECT_EQ(builder.loadFx20Firmware(bridgetest::WriteFile(name + ".bin", fx20)), Success);
        }
        const std::string path = bridgetest::kScratch + "/" + name + ".img";
        EXPECT_EQ(builder.buildCombinedImage(path), Success);
        return ReadAll(path);
    }
};

TEST(Fx20Checksum, KnownVectorsOfTheAlteredTable)
{
    EXPECT_EQ(Crc({0x0A}), 0x32D706B3u);
    EXPECT_EQ(Crc({0x90}), 0x220D7CD9u);
    EXPECT_EQ(Crc({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    // Empty input gives 0.
    EXPECT_EQ(Crc({}), 0u);
}

TEST(Fx20Image, LayoutOfBothParts)
{
    Builder b;
    b.builder.setDeviceFamily("FX20-FAMILY-NAME-20C");
    const Bytes fpga = Pattern(100);
    const Bytes fx20 = Pattern(1000, 3);
    const Bytes image = b.build(fpga, fx20);

    // Traced size: a 64-byte head, then the FPGA section (32-byte section head plus 100 bytes,
    // padded to one 4096-byte page, 64 to 4159), then the FX20 section (32 plus 1000 bytes, padded
    // to a page, 4160 to 8255), then a 4-byte trailer: 8260.
    ASSERT_EQ(image.size(), 8260u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), (Bytes{0x30, 0x32, 0x58, 0x46, 0x00, 0x01, 0x03, 0x00}));
    // Head fields: total size 8260, FPGA offset 64, FPGA section length 132 (32+100), FX20 offset
    // 4160, FX20 section length 1032 (32+1000).
    EXPECT_EQ(Field(image, 8), 8260u);
    EXPECT_EQ(Field(image, 12), 64u);
    EXPECT_EQ(Field(image, 16), 132u);
    EXPECT_EQ(Field(image, 20), 4160u);
    EXPECT_EQ(Field(image, 24), 1032u);
    EXPECT_EQ(Field(image, 28), KvFX20CalculateCRC32(image.data(), 28));
    // The family is cut to 15 characters with a terminating zero at byte 47.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[32])), "FX20-FAMILY-NAM");
    EXPECT_EQ(image[47], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[48])).size(), 10u);
    // FPGA section head, data, 0xFF padding.
    EXPECT_EQ(Field(image, 64), 0x46504741u);
    EXPECT_EQ(Field(image, 68), 100u);
    EXPECT_EQ(Field(image, 72), Crc(fpga));
    EXPECT_EQ(Field(image, 76), 0u);
    // The FPGA section head stores 2048 here, which printBuildInfo reports as the transfer size.
    EXPECT_EQ(image[80] | image[81] << 8, 2048);
    EXPECT_EQ(image[82] | image[83] << 8, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[84])), "FPGA");
    EXPECT_EQ(Bytes(image.begin() + 96, image.begin() + 196), fpga);
    EXPECT_EQ(Bytes(image.begin() + 196, image.begin() + 4160), Bytes(3964, 0xFF));
    EXPECT_EQ(Field(image, 4160), 0x46573230u);
    // The FX20 section's start address 0x8000 and the 512 that follows it. The report prints the
    // former as "Start Address".
    EXPECT_EQ(Field(image, 4172), 0x8000u);
    EXPECT_EQ(image[4176] | image[4177] << 8, 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[4180])), "FX20 FW");
    EXPECT_EQ(Bytes(image.begin() + 4192, image.begin() + 5192), fx20);
    // The trailer sits right after the padded FX20 section and covers all 8256 bytes before it.
    EXPECT_EQ(Field(image, 8256), KvFX20CalculateCRC32(image.data(), 8256));
    EXPECT_EQ(b.builder.totalSize, 8260u);
}

TEST(Fx20Image, FirmwareAloneStartsAtTheHeadsEnd)
{
    Builder b;
    const Bytes image = b.build({}, Pattern(1000));
    // 64 head + 4096 for the FX20 section + 4 trailer = 4164. The FPGA offset and length are zero,
    // and the firmware starts right after the head at 64.
    ASSERT_EQ(image.size(), 4164u);
    EXPECT_EQ(Field(image, 12), 0u);
    EXPECT_EQ(Field(image, 16), 0u);
    EXPECT_EQ(Field(image, 20), 64u);
    // Byte 6 is 2 here against 3 in the two-part layout above.
    EXPECT_EQ(image[6], 2);
}

TEST(Fx20Image, PaddingRoundsSectionsToWholePages)
{
    KvFX20ImageBuilder builder;
    // 32+4064 is exactly one page, so no padding. One byte more needs 4095 to reach 8192. Zero
    // stays zero.
    EXPECT_EQ(builder.calculatePaddingSize(32 + 4064), 0u);
    EXPECT_EQ(builder.calculatePaddingSize(32 + 4065), 4095u);
    EXPECT_EQ(builder.calculatePaddingSize(0), 0u);
}

TEST(Fx20Image, RoundTripGivesBackBothPartsAndTheFamily)
{
    Builder writer;
    // Longer than 15 characters, so it comes back cut to "CAMERA-FAMILY-L".
    writer.builder.setDeviceFamily("CAMERA-FAMILY-LONGER-THAN-15");
    const Bytes fpga = Pattern(9000, 11);
    const Bytes fx20 = Pattern(4064, 13);
    writer.build(fpga, fx20, "round");

    Builder reader;
    ASSERT_EQ(reader.builder.loadCombinedImage(bridgetest::kScratch + "/round.img"), Success);
    EXPECT_TRUE(reader.builder.hasFpga);
    EXPECT_TRUE(reader.builder.hasFx20);
    EXPECT_EQ(reader.builder.fpgaData, fpga);
    EXPECT_EQ(reader.builder.fx20Data, fx20);
    EXPECT_EQ(reader.builder.fpgaCrc, Crc(fpga));
    EXPECT_EQ(reader.builder.fx20Size, 4064u);
    EXPECT_EQ(reader.builder.deviceFamily, "CAMERA-FAMILY-L");
    // 9000+32 = 9032 rounds up to 12288 (three pages), and 4064+32 = 4096 is one page exactly: 64
    // + 12288 + 4096 + 4 = 16452.
    EXPECT_EQ(reader.builder.totalSize, 64u + 12288u + 4096u + 4u);
    EXPECT_TRUE(reader.builder.validateAll());
    // A clean load reports exactly one message, and it is not an error.
    EXPECT_THAT(reader.messages, ElementsAre(Pair("Loaded combined image successfully", false)));

    ASSERT_EQ(reader.builder.extractFpgaBitstream(bridgetest::kScratch + "/out.bit"), Success);
    ASSERT_EQ(reader.builder.extractFx20Firmware(bridgetest::kScratch + "/out.fw"), Success);
    EXPECT_EQ(ReadAll(bridgetest::kScratch + "/out.bit"), fpga);
    EXPECT_EQ(ReadAll(bridgetest::kScratch + "/out.fw"), fx20);
}

using Writer = std::function<KvFX20BuildResult(KvFX20ImageBuilder&, const std::string&)>;

// The builder's three output files.
const struct {
    const char* name;
    Writer write;
} kOutputs[] = {
    {"combined image", [](KvFX20ImageBuilder& b, const std::string& path) { return b.buildCombinedImage(path); }},
    {"FPGA bitstream", [](KvFX20ImageBuilder& b, const std::string& path) { return b.extractFpgaBitstream(path); }},
    {"FX20 firmware", [](KvFX20ImageBuilder& b, const std::string& path) { return b.extractFx20Firmware(path); }},
};

// An output path that is a FIFO: without a reader the open fails at once; a reader that goes while
// the bytes wait fails the write, which is reported, instead of killing the process with SIGPIPE.
// Each call runs in a child with a time limit.
TEST(Fx20Image, OutputFifosFailInsteadOfHoldingOrKilling)
{
    Builder b;
    b.build(Pattern(9000, 11), Pattern(4064, 13), "fifo");
    const std::string path = bridgetest::kScratch + "/out.fifo";
    for (const auto& output : kOutputs) {
        SCOPED_TRACE(output.name);
        {
            // First case: a reader opens the FIFO and leaves while the bytes wait. The write runs
            // in a child with a 30-second limit, so a hang or a SIGPIPE death shows as -1 instead
            // of stopping the test.
            kvtest::FullFifo fifo(path);
            ASSERT_TRUE(fifo.ready());
            fifo.start(kvtest::FullFifo::Reader::kGoes, std::chrono::seconds(20));
            EXPECT_EQ(kvtest::RunInChild(
                          [&] {
                              fifo.closeInChild();
                              b.messages.clear();
                              const KvFX20BuildResult result = output.write(b.builder, path);
                              // Passes only on OutputWriteError with exactly one error message,
                              // "Failed to write", which tells a failed write apart from a failed
                              // open.
                              return result == OutputWriteError &&
                                             b.messages == decltype(b.messages){{"Failed to write output file: " + path,
                                                                                 true}}
                                         ? 0
                                         : 1;
                          },
                          std::chrono::seconds(30)),
                      0)
                << "reader goes. 1: another result or message; -1: killed, or no end within the limit";
            bool opened = false;
            bool closed = false;
            fifo.finish(opened, closed);
            // The reader must have opened the FIFO, so this case really reached the write and not
            // the open.
            EXPECT_TRUE(opened);
        }
        std::filesystem::remove(path);

        // Second case: a FIFO with no reader at all. The open must fail at once with the "create"
        // message instead of waiting.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(kvtest::RunInChild(
                      [&] {
                          b.messages.clear();
                          const KvFX20BuildResult result = output.write(b.builder, path);
                          return result == OutputWriteError &&
                                         b.messages ==
                                             decltype(b.messages){{"Failed to create output file: " + path, true}}
                                     ? 0
                                     : 1;
                      },
                      std::chrono::seconds(20)),
                  0)
            << "no reader. 1: another result or message; -1: killed, or no end within the limit";
        std::filesystem::remove(path);
    }
}

// The caller's own descriptors as output paths, as `3>image.img`, bash's >(…) and `... /dev/stdout
// | consumer` give them: a pipe gets the bytes, and a file gets them in place of what it held.
TEST(Fx20Image, TheCallersDescriptorsTakeEveryOutput)
{
    Builder b;
    const Bytes fpga = Pattern(9000, 11);
    const Bytes fx20 = Pattern(4064, 13);
    const Bytes image = b.build(fpga, fx20, "held");
    const Bytes expected[] = {image, fpga, fx20};
    const std::string file = bridgetest::kScratch + "/held.out";
    // Every output is checked in every descriptor form, both as a pipe and as a regular file. The
    // extractions must give back exactly the loaded parts, and the combined image exactly what
    // `build` wrote.
    for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
        for (const auto& form : kvtest::DescriptorForms()) {
            for (const auto kind : {kvtest::DescriptorKind::kPipe, kvtest::DescriptorKind::kFile}) {
                SCOPED_TRACE(std::string(kOutputs[i].name) + " to " + form.path +
                             (kind == kvtest::DescriptorKind::kPipe ? " pipe" : " file"));
                std::string received;
                EXPECT_EQ(kvtest::WriteThroughDescriptor(
                              form, kind, file,
                              [&](const std::string& path) { return kOutputs[i].write(b.builder, path) == Success; },
                              received),
                          0);
                EXPECT_EQ(Bytes(received.begin(), received.end()), expected[i]);
            }
        }
    }
    std::filesystem::remove(file);
}

// More than a pipe holds (a bitstream of 1 MiB) to a reader that takes its time: every output waits
// for it, on a FIFO at the path and on a pipe handed over as /dev/fd/N, and every byte arrives.
TEST(Fx20Image, ASlowReaderOfAFullPipeGetsEveryByte)
{
    Builder b;
    // 1 MiB, more than a pipe holds, so the writer has to wait for the slow reader.
    const Bytes fpga = Pattern(1u << 20, 11);
    const Bytes fx20 = Pattern(4064, 13);
    const Bytes image = b.build(fpga, fx20, "slow");
    const Bytes expected[] = {image, fpga, fx20};
    const std::string path = bridgetest::kScratch + "/slow.fifo";
    for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(kOutputs[i].name) + (fifo ? " to a FIFO" : " to a pipe"));
            kvtest::SlowReader reader = fifo ? kvtest::SlowReader::Fifo(path) : kvtest::SlowReader::Pipe();
            ASSERT_TRUE(reader.ready());
            reader.start(getpid(), expected[i].size(), std::chrono::seconds(5), std::chrono::seconds(60));
            // In the pipe case the output path is /dev/fd/N naming the reader's write end. In the
            // FIFO case it is the FIFO's own path.
            EXPECT_EQ(kOutputs[i].write(b.builder, fifo ? path : "/dev/fd/" + std::to_string(reader.writeEnd())),
                      Success);
            reader.closeWriteEnd();
            bool blocked = false;
            const std::string received = reader.finish(blocked);
            // Proves the write actually blocked, so the test did not pass with everything fitting
            // in the buffer.
            EXPECT_TRUE(blocked) << "the write never waited for the reader";
            EXPECT_TRUE(Bytes(received.begin(), received.end()) == expected[i])
                << received.size() << " bytes of " << expected[i].size();
            std::filesystem::remove(path);
        }
    }
}

// Another user's file planted in a sticky world-writable folder is not an output: the open is
// refused and the file keeps its bytes. The folder owner's file there is written.
TEST(Fx20Image, OutputFilesPlantedInSharedStickyFoldersAreRefused)
{
    // Making files owned by uid 65534 needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "files of other users need root";
    Builder b;
    b.build(Pattern(9000, 11), Pattern(4064, 13), "planted");
    const std::string shared = bridgetest::kScratch + "/shared";
    const std::string path = shared + "/out.img";
    const std::string old = "a file of another user";
    for (const auto& output : kOutputs) {
        SCOPED_TRACE(output.name);
        // Owner 0 gives a root-owned sticky folder holding a file of uid 65534, and that file is
        // refused. Owner 65534 makes the file the folder owner's, and it is written.
        for (const uid_t folderOwner : {0u, 65534u}) {
            ASSERT_TRUE(std::filesystem::create_directory(shared));
            ASSERT_EQ(chown(shared.c_str(), folderOwner, folderOwner), 0);
            ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
            bridgetest::WriteFile("shared/out.img", Bytes(old.begin(), old.end()));
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            b.messages.clear();
            const bool refused = folderOwner == 0;
            EXPECT_EQ(output.write(b.builder, path), refused ? OutputWriteError : Success);
            if (refused) {
                EXPECT_THAT(b.messages, ElementsAre(Pair("Failed to create output file: " + path, true)));
                // The refused file keeps its old bytes, so the open failed before anything was
                // truncated or written.
                EXPECT_EQ(ReadAll(path), Bytes(old.begin(), old.end()));
            } else {
                EXPECT_NE(ReadAll(path), Bytes(old.begin(), old.end()));
            }
            std::filesystem::remove_all(shared);
        }
    }
}

TEST(Fx20Image, SmallestImagesAndRefusals)
{
    // The smallest image: a 64-byte head plus the 4-byte trailer, with only the magic set and both
    // checksums sealed. It loads with neither part and still validates.
    Bytes empty(68, 0);
    SetField(empty, 0, KvFX20ImageBuilder::kMagic);
    Seal(empty);
    Builder b;
    EXPECT_EQ(b.builder.loadCombinedImage(bridgetest::WriteFile("empty.img", empty)), Success);
    EXPECT_FALSE(b.builder.hasFpga || b.builder.hasFx20);
    EXPECT_TRUE(b.builder.validateAll());

    struct Case {
        const char* name;
        Bytes image;
        KvFX20BuildResult result;
        const char* message;
    };
    // One byte short of the smallest image.
    Bytes small(empty.begin(), empty.begin() + 67);
    Bytes magic = empty;
    // The magic is changed and the image resealed, so only the magic check can reject it.
    magic[0] = ':';
    Seal(magic);
    Bytes head = empty;
    // Flips a bit of the stored head checksum without resealing.
    head[28] ^= 1;
    Bytes trailer = empty;
    // Flips a bit of the trailer checksum.
    trailer[67] ^= 1;
    const std::vector<Case> cases{{"small", small, ImageFileInvalid, "Image file too small"},
                                  {"magic", magic, ImageFileInvalid, "Invalid image magic number"},
                                  {"head", head, ImageCrcMismatch, "Header CRC mismatch"},
                                  {"trailer", trailer, ImageCrcMismatch, "Image CRC mismatch"}};
    for (const auto& c : cases) {
        Builder reader;
        EXPECT_EQ(reader.builder.loadCombinedImage(bridgetest::WriteFile(std::string(c.name) + ".img", c.image)), c.result)
            << c.name;
        EXPECT_THAT(reader.messages, ElementsAre(Pair(c.message, true))) << c.name;
    }
    Builder reader;
    EXPECT_EQ(reader.builder.loadCombinedImage(bridgetest::kScratch + "/missing.img"), ImageFileNotFound);
}

TEST(Fx20Image, SectionChecksumMismatchKeepsWhatWasRead)
{
    Builder writer;
    Bytes image = writer.build(Pattern(64), Pattern(600), "crc");
    // Offset 101 is byte 5 of the FPGA data (64 head + 32 section head + 5). Resealing keeps the
    // head and trailer checksums right, so only the section checksum fails.
    image[64 + 32 + 5] ^= 0xFF;
    Seal(image);
    Builder reader;
    EXPECT_EQ(reader.builder.loadCombinedImage(bridgetest::WriteFile("crc.img", image)), ImageCrcMismatch);
    EXPECT_THAT(reader.messages, ElementsAre(Pair("FPGA data CRC mismatch", true)));
    // The FPGA data stays loaded after its checksum fails, and loading stops before the FX20
    // section.
    EXPECT_TRUE(reader.builder.hasFpga);
    EXPECT_FALSE(reader.builder.hasFx20);
}

TEST(Fx20Image, PartLimits)
{
    Builder b;
    // Exactly 16 MiB is accepted and one byte more is refused.
    EXPECT_EQ(b.builder.loadFpgaBitstream(bridgetest::WriteFile("max.bit", Bytes(16777216, 0x11))), Success);
    EXPECT_EQ(b.builder.loadFpgaBitstream(bridgetest::WriteFile("over.bit", Bytes(16777217, 0x11))), FpgaFileTooLarge);
    EXPECT_EQ(b.builder.fpgaSize, 16777216u);  // the earlier part stays
    // Exactly 512 KiB is accepted and one byte more is refused.
    EXPECT_EQ(b.builder.loadFx20Firmware(bridgetest::WriteFile("max.bin", Bytes(524288, 0x22))), Success);
    EXPECT_EQ(b.builder.loadFx20Firmware(bridgetest::WriteFile("over.bin", Bytes(524289, 0x22))), Fx20FileTooLarge);
    EXPECT_EQ(b.messages.back(), std::make_pair(std::string("FX20 firmware too large: 524289 bytes (max: 524288)"), true));
    EXPECT_EQ(b.builder.loadFpgaBitstream(bridgetest::kScratch + "/none.bit"), FpgaFileNotFound);
    EXPECT_EQ(b.builder.loadFx20Firmware(bridgetest::kScratch + "/none.bin"), Fx20FileNotFound);
    // A missing file is reported as not found whatever its extension, .hex included.
    EXPECT_EQ(b.builder.loadFx20Firmware(bridgetest::kScratch + "/none.hex"), Fx20FileNotFound);
}

// The size is taken first: both parts at their limits make the largest image, 17,309,764 bytes,
// which loads; a byte more, or 1 GiB, is refused without being loaded.
TEST(Fx20Image, AFileLargerThanTheLargestImageOrPartIsRefusedUnread)
{
    Builder writer;
    Bytes largest = writer.build(Bytes(16777216, 0x11), Bytes(524288, 0x22), "largest");
    // 16777216+32 rounds up to 16781312 (4097 pages) and 524288+32 to 528384 (129 pages): 64 +
    // 16781312 + 528384 + 4 = 17309764.
    ASSERT_EQ(largest.size(), 17309764u);
    Builder reader;
    EXPECT_EQ(reader.builder.loadCombinedImage(bridgetest::kScratch + "/largest.img"), Success);
    EXPECT_EQ(reader.builder.fpgaSize, 16777216u);
    EXPECT_EQ(reader.builder.fx20Size, 524288u);

    largest.push_back(0);
    const std::string over = bridgetest::WriteFile("over.img", largest);
    // Frees the large buffer before the data segment is limited.
    largest.clear();
    largest.shrink_to_fit();
    const std::string huge = bridgetest::WriteFile("huge.img", Bytes(68, 0));
    // A zero-filled 68-byte file extended to 1 GiB.
    ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0);  // sparse: no disk is used
    // With the data segment capped at 256 MiB, a load that read the 1 GiB file into memory could
    // not succeed, so a clean refusal shows the size was checked first.
    kvtest::limitDataSegment(256u << 20);
    struct Case {
        std::string path;
        const char* message;
    };
    const std::vector<Case> cases{{over, "Image file too large: 17309765 bytes (max: 17309764)"},
                                  {huge, "Image file too large: 1073741824 bytes (max: 17309764)"}};
    for (const auto& c : cases) {
        Builder refused;
        EXPECT_EQ(refused.builder.loadCombinedImage(c.path), ImageFileInvalid) << c.path;
        EXPECT_THAT(refused.messages, ElementsAre(Pair(c.message, true)));
        EXPECT_FALSE(refused.builder.hasFpga || refused.builder.hasFx20);
    }

    // The parts' own files are refused by their size as well, unread.
    Builder parts;
    EXPECT_EQ(parts.builder.loadFpgaBitstream(huge), FpgaFileTooLarge);
    EXPECT_EQ(parts.builder.loadFx20Firmware(huge, false), Fx20FileTooLarge);
    EXPECT_THAT(parts.messages, ElementsAre(Pair("FPGA bitstream too large: 1073741824 bytes (max: 16777216)", true),
                                            Pair("FX20 firmware too large: 1073741824 bytes (max: 524288)", true)));
    EXPECT_FALSE(parts.builder.hasFpga || parts.builder.hasFx20);
    std::vector<uint8_t> bytes;
    // The raw reader also refuses the file by its size, and the output vector stays empty.
    EXPECT_EQ(parts.builder.loadBinaryFile(huge, bytes), 3);
    EXPECT_TRUE(bytes.empty());
}

TEST(Fx20Image, ValidationThresholds)
{
    KvFX20ImageBuilder builder;
    // An empty builder validates as true.
    EXPECT_TRUE(builder.validateAll());
    // Each load replaces the earlier part. FPGA bitstreams under 16 bytes fail validation, and so
    // do FX20 firmwares under 512 bytes.
    builder.loadFpgaBitstream(bridgetest::WriteFile("15.bit", Bytes(15, 1)));
    EXPECT_FALSE(builder.validateFpgaBitstream());
    EXPECT_FALSE(builder.validateAll());
    builder.loadFpgaBitstream(bridgetest::WriteFile("16.bit", Bytes(16, 1)));
    EXPECT_TRUE(builder.validateFpgaBitstream());
    builder.loadFx20Firmware(bridgetest::WriteFile("511.bin", Bytes(511, 1)));
    EXPECT_FALSE(builder.validateFx20Firmware());
    builder.loadFx20Firmware(bridgetest::WriteFile("512.bin", Bytes(512, 1)));
    EXPECT_TRUE(builder.validateAll());
}

TEST(Fx20Image, NothingToBuildOrExtract)
{
    Builder b;
    EXPECT_EQ(b.builder.buildCombinedImage(bridgetest::kScratch + "/nothing.img"), ImageFileInvalid);
    EXPECT_EQ(b.builder.extractFpgaBitstream(bridgetest::kScratch + "/x.bit"), FpgaFileInvalid);
    EXPECT_EQ(b.builder.extractFx20Firmware(bridgetest::kScratch + "/x.fw"), Fx20FileInvalid);
    // Each call logs its own error, in call order.
    EXPECT_THAT(b.messages, ElementsAre(Pair("No firmware data to build", true), Pair("No FPGA data to extract", true),
                                        Pair("No FX20 data to extract", true)));
    b.build({}, Pattern(512));
    // Once there is data, a path in a missing folder fails at the write stage.
    EXPECT_EQ(b.builder.buildCombinedImage(bridgetest::kScratch + "/no/such/folder.img"), OutputWriteError);
}

TEST(Fx20Image, FileKindsAndResultTexts)
{
    // Extensions match case-insensitively and only the last one counts. "hex" has no dot, and
    // "fw." has an empty extension.
    for (const char* path : {"fw.HEX", "a/b.ihx", "x.IHex"})
        EXPECT_TRUE(KvFX20ImageBuilder::isHexFile(path)) << path;
    for (const char* path : {"fw.hex.bak", "build.d/fw", "hex", "fw."})
        EXPECT_FALSE(KvFX20ImageBuilder::isHexFile(path)) << path;
    for (const char* path : {"a.BIN", "b.bit", "c.img"})
        EXPECT_TRUE(KvFX20ImageBuilder::isBinFile(path)) << path;
    EXPECT_FALSE(KvFX20ImageBuilder::isBinFile("c.img.gz"));
    EXPECT_EQ(KvFX20ImageBuilder::buildResultToString(Success), "Success");
    EXPECT_EQ(KvFX20ImageBuilder::buildResultToString(Fx20HexParseError), "FX20 HEX file parse error");
    EXPECT_EQ(KvFX20ImageBuilder::buildResultToString(MemoryAllocationError), "Memory allocation error");
    // Values outside the enum, above or below its range, map to "Unknown error".
    EXPECT_EQ(KvFX20ImageBuilder::buildResultToString(static_cast<KvFX20BuildResult>(16)), "Unknown error");
    EXPECT_EQ(KvFX20ImageBuilder::buildResultToString(static_cast<KvFX20BuildResult>(-1)), "Unknown error");
}

TEST(Fx20Image, BuildReportLines)
{
    Builder b;
    b.build(Pattern(100), Pattern(1000), "report");
    ::testing::internal::CaptureStdout();
    b.builder.printBuildInfo();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string equals(40, '=');
    const std::string hyphens(40, '-');
    // Formatted as eight uppercase hex digits, as the report prints it.
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08X", Crc(Pattern(100)));
    // "FX3G2" is reported as the family because none was set on this builder.
    const std::string expected = equals + "\n         Build Information              \n" + equals + "\n" +
                                 "Device Family:     FX3G2\n" + hyphens + "\nFPGA Bitstream:\n  File:            " +
                                 bridgetest::kScratch + "/report.bit\n  Size:            100 bytes\n  CRC32:           0x" +
                                 crc + "\n  Transfer Size:   2048 bytes\n" + hyphens;
    // Only the report's opening is compared in full. The later lines are found by searching.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_NE(out.find("  Start Address:   0x8000\n"), std::string::npos);
    EXPECT_NE(out.find("Output Image:\n  File:            " + bridgetest::kScratch + "/report.img\n  Total Size:      8260 bytes\n" + equals + "\n"),
              std::string::npos);
}

// Images whose checksums are right but whose sections point outside the file: refused, never read.
TEST(Fx20Image, SectionsOutsideTheFileAreRefused)
{
    Builder writer;
    const Bytes good = writer.build(Pattern(64), Pattern(600), "bounds");
    struct Case {
        const char* name;
        size_t field;
        uint32_t value;
    };
    // Each case changes one field and reseals, so only the bounds checks can reject it.
    // FpgaHeadCutByTheEnd leaves 20 bytes, less than the 32-byte section head. The wrapping values
    // would overflow a 32-bit offset plus length.
    const std::vector<Case> cases{
        {"FpgaOffsetPastTheEnd", 12, 0x7FFFFFF0},
        {"FpgaOffsetWrapping", 12, 0xFFFFFFF0},
        {"FpgaHeadCutByTheEnd", 12, static_cast<uint32_t>(good.size() - 20)},
        {"FpgaLengthPastTheEnd", 64 + 4, 0x00100000},
        {"FpgaLengthAboveTheLimit", 64 + 4, 0x01000001},
        {"FpgaLengthWrapping", 64 + 4, 0xFFFFFFE0},
        {"Fx20OffsetWrapping", 20, 0xFFFFFFFF},
        {"Fx20LengthAboveTheLimit", 4160 + 4, 0x00080001},
        {"Fx20LengthPastTheEnd", 4160 + 4, 0x00001000},
    };
    for (const auto& c : cases) {
        Bytes image = good;
        SetField(image, c.field, c.value);
        Seal(image);
        Builder reader;
        EXPECT_EQ(reader.builder.loadCombinedImage(bridgetest::WriteFile("bounds.img", image)), ImageFileInvalid) << c.name;
        ASSERT_FALSE(reader.messages.empty());
        // Only the last message is checked, and it must be an error.
        EXPECT_TRUE(reader.messages.back().second) << c.name;
    }
}

// Every truncation of a small valid image is refused.
TEST(Fx20Image, EveryTruncationIsRefused)
{
    Builder writer;
    // 64 head + one page for each section + 4 trailer = 8260, and every length from 0 to 8259 is
    // tried.
    const Bytes good = writer.build(Pattern(20), Pattern(512), "cut");
    for (size_t length = 0; length < good.size(); ++length) {
        Builder reader;
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(reader.builder.loadCombinedImage(bridgetest::WriteFile("cut.img", cut)), Success) << length;
    }
}

}  // namespace
