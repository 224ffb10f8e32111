// Writing a boot-data image into the QAPO board's EEPROM through a DRA camera: the erase, the
// 128-byte pages over the two device addresses, progress, the unique ID taken from the sensor and
// both header checksums, checked over what the EEPROM finally holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DraBoard.h"
#include "KvFirmwareApi.h"
#include "bootdata/FileScratch.h"
#include "firmware/KvQAPOFirmwareUpgrade.h"
#include "harness/DataSegmentLimit.h"
#include "harness/FifoFeeder.h"
#include "harness/ForkedCall.h"
#include "harness/SleepLog.h"

namespace {

using namespace dratest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::size_t kEeprom = 131072;
constexpr std::size_t kHeader = 125;
// Sensor fuse words at 0x3800 + 0, 2, ... 14; the unique ID begins with the word at + 14, so the
// fuse-ID bytes of this unit read 00 01 02 ... 0F.
const std::vector<uint16_t> kFuseWords = {0x0E0F, 0x0C0D, 0x0A0B, 0x0809, 0x0607, 0x0405, 0x0203, 0x0001};
const Bytes kUnitFuseId = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// A boot-data image of `size` bytes beginning with a programmed header of `version` that carries
// the fuse ID F0 .. FF of the unit the image was made on.
Bytes BootDataImage(std::size_t size, uint8_t version = 3)
{
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    KvHeaderV3 header{};
    header.headerVersion = version;
    for (uint8_t i = 0; i < 16; ++i)
        header.sensorFuseId[i] = static_cast<uint8_t>(0xF0 + i);
    std::strcpy(header.productName, "QAPO-AR0234-C");
    header.fixChecksum = 0x1234;
    if (size > 0)
        std::memcpy(image.data(), &header, std::min(size, kHeader));
    return image;
}

uint16_t ByteSum(const Bytes& bytes, std::size_t count)
{
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint16_t>(sum % 0xFFFF);
}

uint16_t LittleEndian(const Bytes& bytes, std::size_t offset)
{
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

class QapoUpgrade : public DraBoard {
protected:
    void SetUp() override
    {
        DraBoard::SetUp();
        if (IsSkipped())
            return;
        ap1302->setRegister(0x6002, 0xFFFF);
        ap1302->setFuseId(0x20, 0x3800, kFuseWords);
    }

    // Requests the predicate picks fail as a stalled control; the rest reach the board.
    void FailRequests(std::function<bool(const uvc_xu_control_query&, const std::vector<uint8_t>&)> fails)
    {
        auto model = xu;
        node->setExtensionUnitHandler([model, fails](const uvc_xu_control_query& query, std::vector<uint8_t>& data) {
            if (fails(query, data))
                return EPIPE;
            return model->handle(query, data);
        });
    }

    // The `nth` (from 1) tunnel write to `device` at `reg` fails.
    void FailTunnelWrite(uint8_t device, uint16_t reg, int nth)
    {
        auto seen = std::make_shared<int>(0);
        FailRequests([=](const uvc_xu_control_query& q, const std::vector<uint8_t>& d) {
            const bool match = q.selector == 6 && q.query == UVC_SET_CUR && d[0] == (device << 1) &&
                               ((d[2] << 8) | d[3]) == reg;
            return match && ++*seen == nth;
        });
    }

    // The `nth` (from 1) tunnel read fails.
    void FailTunnelRead(int nth)
    {
        auto seen = std::make_shared<int>(0);
        FailRequests([=](const uvc_xu_control_query& q, const std::vector<uint8_t>&) {
            return q.selector == 6 && q.query == UVC_GET_CUR && ++*seen == nth;
        });
    }

    int Upgrade(KvDRACamera& camera, const Bytes& image, const std::string& path = "")
    {
        return camera.UpgradeSensorFW(path.empty() ? scratch.write("bootdata.bin", image) : path,
                                      [this](int p) { progress.push_back(p); });
    }

    bootdatatest::FileScratch scratch;
    std::vector<int> progress;
};

// ---- The image written, page by page ----

struct PageCase {
    std::size_t size;
    std::size_t pages;
    std::vector<int> progressStart;  // the first progress reports
    int progressBeforeLast;          // the report of the second-to-last page; -1 for a single page
    uint8_t lastDevice;
    uint16_t lastRegister;
    std::size_t lastLength;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class QapoUpgradePages : public QapoUpgrade, public ::testing::WithParamInterface<PageCase> {};

TEST_P(QapoUpgradePages, EepromHoldsTheImageWithThisUnitsFuseIdAndFreshChecksums)
{
    const PageCase& c = GetParam();
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(c.size);

    ASSERT_EQ(Upgrade(*camera, image), KV_UPGRADE_SUCCESS);

    // The erase comes first: 1024 pages of 0xFF in ascending order over both halves.
    const auto writes = eeprom->writes();
    ASSERT_EQ(writes.size(), 1024 + c.pages + 8 + 2);
    for (std::size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(writes[i].address, i * 128) << i;
        ASSERT_EQ(writes[i].data, Bytes(128, 0xFF)) << i;
    }
    // Then the image in 128-byte pages from offset 0.
    for (std::size_t p = 0; p < c.pages; ++p) {
        const std::size_t length = std::min<std::size_t>(128, c.size - p * 128);
        ASSERT_EQ(writes[1024 + p].address, p * 128) << p;
        ASSERT_EQ(writes[1024 + p].data, Slice(image, p * 128, length)) << p;
    }
    // The last page went to the device and register of its half.
    std::vector<kvtest::MakerXuModel::Transaction> pageWrites;
    for (const auto& t : xu->transactions())
        if (!t.read && (t.address == 0x54 || t.address == 0x55))
            pageWrites.push_back(t);
    const auto& last = pageWrites.at(1024 + c.pages - 1);
    EXPECT_EQ(last.address, c.lastDevice);
    EXPECT_EQ(last.reg, c.lastRegister);
    EXPECT_EQ(last.length, c.lastLength);

    ASSERT_EQ(progress.size(), c.pages);
    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + static_cast<std::ptrdiff_t>(c.progressStart.size())),
              c.progressStart);
    if (c.progressBeforeLast >= 0) {
        EXPECT_EQ(progress[c.pages - 2], c.progressBeforeLast);
    }
    EXPECT_EQ(progress.back(), 100);

    // The final EEPROM: the image, this unit's fuse ID at 5..20, both checksums over what it holds.
    const Bytes memory = eeprom->memory(0, kEeprom);
    EXPECT_EQ(Slice(memory, 5, 16), kUnitFuseId);
    EXPECT_EQ(LittleEndian(memory, 101), ByteSum(memory, 101));
    EXPECT_EQ(LittleEndian(memory, 123), ByteSum(memory, 123));
    Bytes expected = image;
    std::copy(kUnitFuseId.begin(), kUnitFuseId.end(), expected.begin() + 5);
    std::copy(memory.begin() + 101, memory.begin() + 103, expected.begin() + 101);
    std::copy(memory.begin() + 123, memory.begin() + 125, expected.begin() + 123);
    expected.resize(kEeprom, 0xFF);
    EXPECT_TRUE(memory == expected);

    EXPECT_THAT(Messages(), ::testing::IsSupersetOf({"[UpgradeSensorFW] Start to clean sensor.",
                                                     "[UpgradeSensorFW] Clean sensor done.",
                                                     "[UpgradeSensorFW] Get Unique Sensor ID: "
                                                     "000102030405060708090A0B0C0D0E0F",
                                                     "[UpgradeSensorFW] DownloadBootdata Completed."}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QapoUpgradePages,
                         ::testing::Values(PageCase{128, 1, {100}, -1, 0x54, 0x0000, 128},
                                           PageCase{256, 2, {49, 100}, 49, 0x54, 0x0080, 128},
                                           PageCase{300, 3, {33, 66, 100}, 66, 0x54, 0x0100, 44},
                                           PageCase{131072, 1024, {0}, 98, 0x55, 0xFF80, 128}));

TEST_F(QapoUpgrade, FuseIdAndChecksumsGoToTheirHeaderRegisters)
{
    auto camera = OpenCamera();
    ASSERT_EQ(Upgrade(*camera, BootDataImage(300)), 0);

    std::vector<std::string> headerWrites;
    for (const auto& t : xu->transactions())
        if (!t.read && t.address == 0x54 && t.length == 2)
            headerWrites.push_back(std::to_string(t.reg) + " [" + kvtest::toHex(t.data) + "]");
    const Bytes memory = eeprom->memory(0, 125);
    const std::string fix = kvtest::toHex(Slice(memory, 101, 2));
    const std::string total = kvtest::toHex(Slice(memory, 123, 2));
    EXPECT_THAT(headerWrites, ElementsAre("5 [00 01]", "7 [02 03]", "9 [04 05]", "11 [06 07]", "13 [08 09]",
                                          "15 [0a 0b]", "17 [0c 0d]", "19 [0e 0f]", "101 [" + fix + "]",
                                          "123 [" + total + "]"));
}

// The header just written holds the fuse ID of another unit: the ID is read from the sensor,
// after which the header is read back one second later.
TEST_F(QapoUpgrade, TheFuseIdComesFromTheSensorAndTheHeaderIsReadBackAfterOneSecond)
{
    auto camera = OpenCamera();
    ASSERT_EQ(Upgrade(*camera, BootDataImage(300)), 0);

    std::vector<std::pair<uint8_t, uint16_t>> fuseReads;
    for (const auto& t : ap1302->transfers())
        if (!t.write && t.reg >= 0x3800 && t.reg <= 0x380E)
            fuseReads.emplace_back(t.sensor, t.reg);
    EXPECT_EQ(fuseReads.size(), 8u);
    const auto sleeps = kvtest::recordedSleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), 1000000u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000000u), 1);
}

TEST_F(QapoUpgrade, AVersionTwoHeaderIsWrittenAsItIs)
{
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(300, 2);
    ASSERT_EQ(Upgrade(*camera, image), 0);

    Bytes expected = image;
    expected.resize(kEeprom, 0xFF);
    EXPECT_TRUE(eeprom->memory(0, kEeprom) == expected);
    EXPECT_EQ(eeprom->writes().size(), 1024u + 3u);
    EXPECT_THAT(kvtest::recordedSleeps(), IsEmpty());
    EXPECT_TRUE(ap1302->transfers().empty());
}

// ---- Images refused before anything is erased ----

struct RefusedCase {
    const char* name;
    std::size_t size;  // written to the file; kNoFile for none
    std::string message;
    uint8_t version = 3;  // the image's first byte
};
constexpr std::size_t kNoFile = ~std::size_t{0};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class QapoUpgradeRefused : public QapoUpgrade, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(QapoUpgradeRefused, LeavesTheEepromUntouched)
{
    const RefusedCase& c = GetParam();
    const Bytes before = BootDataImage(kEeprom);
    eeprom->fill(0, before);
    auto camera = OpenCamera();
    const std::string path =
        c.size == kNoFile ? scratch.path("missing.bin") : scratch.write("image.bin", BootDataImage(c.size, c.version));

    EXPECT_EQ(camera->UpgradeSensorFW(path, [this](int p) { progress.push_back(p); }), KV_UPGRADE_INVALID_FIRMWARE);

    EXPECT_THAT(eeprom->writes(), IsEmpty());
    EXPECT_TRUE(eeprom->memory(0, kEeprom) == before);
    EXPECT_THAT(xu->requests(), IsEmpty());
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Images, QapoUpgradeRefused,
    ::testing::Values(
        RefusedCase{"Missing", kNoFile, "[UpgradeSensorFW] Failed to open firmware file"},
        RefusedCase{"Empty", 0, "[UpgradeSensorFW] Invalid firmware size: 0 bytes (valid range: 1 ~ 131072)"},
        RefusedCase{"Oversized", 131073,
                    "[UpgradeSensorFW] Invalid firmware size: 131073 bytes (valid range: 1 ~ 131072)"},
        RefusedCase{"ShorterThanItsHeader", 124,
                    "[UpgradeSensorFW] Firmware of 124 bytes is shorter than its version-3 boot-data header (125 bytes)"},
        RefusedCase{"ShorterThanAVersionTwoHeader", 143,
                    "[UpgradeSensorFW] Firmware of 143 bytes is shorter than its version-2 boot-data header (144 bytes)",
                    2},
        RefusedCase{"OneByte", 1,
                    "[UpgradeSensorFW] Firmware of 1 bytes is shorter than its version-3 boot-data header (125 bytes)"},
        RefusedCase{"HeaderVersionZero", 4096, "[UpgradeSensorFW] Invalid boot-data header version: 0", 0},
        RefusedCase{"HeaderVersionOne", 4096, "[UpgradeSensorFW] Invalid boot-data header version: 1", 1},
        RefusedCase{"UnknownHeaderVersion", 4096, "[UpgradeSensorFW] Invalid boot-data header version: 4", 4},
        RefusedCase{"ErasedLookingHeader", 4096, "[UpgradeSensorFW] Invalid boot-data header version: 255", 0xFF}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A file of 1 GiB is refused by its size: it is never loaded, so a process that could not hold it
// refuses it all the same.
TEST_F(QapoUpgrade, AHugeFileIsRefusedWithoutBeingLoaded)
{
    const std::string path = scratch.write("huge.bin", BootDataImage(300));
    ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);  // sparse: no disk is used
    kvtest::limitDataSegment(256u << 20);
    auto camera = OpenCamera();

    EXPECT_EQ(Upgrade(*camera, {}, path), KV_UPGRADE_INVALID_FIRMWARE);

    EXPECT_THAT(eeprom->writes(), IsEmpty());
    EXPECT_THAT(xu->requests(), IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre("[UpgradeSensorFW] Invalid firmware size: 1073741824 bytes (valid range: 1 ~ "
                                        "131072)"));
}

// A path without a size is read up to one byte past the EEPROM, 131,073 bytes, and no further:
// /dev/zero is refused by that count, so is a pipe that never ends; a pipe that ends sooner gives
// its image, and one without a writer is an empty image at once.
TEST_F(QapoUpgrade, APathWithoutASizeIsReadOnlyUpToTheBound)
{
    ::signal(SIGPIPE, SIG_IGN);
    auto camera = OpenCamera();
    const std::string tooMuch = "[UpgradeSensorFW] Invalid firmware size: 131073 bytes (valid range: 1 ~ 131072)";

    EXPECT_EQ(Upgrade(*camera, {}, "/dev/zero"), KV_UPGRADE_INVALID_FIRMWARE);
    EXPECT_THAT(Messages(), ElementsAre(tooMuch));

    log.clear();
    const std::string endless = scratch.path("endless.fifo");
    ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
    {
        const Bytes image = BootDataImage(300);
        kvtest::FifoFeeder pipe(endless, std::string(image.begin(), image.end()), true);
        ASSERT_TRUE(pipe.waiting());
        EXPECT_EQ(Upgrade(*camera, {}, endless), KV_UPGRADE_INVALID_FIRMWARE);
        const std::size_t written = pipe.join();
        EXPECT_GE(written, 131073u);
        EXPECT_LE(written, 131073u + 2 * 4096) << "what the pipe holds besides what was read";
    }
    EXPECT_THAT(Messages(), ElementsAre(tooMuch));
    EXPECT_THAT(eeprom->writes(), IsEmpty());
    EXPECT_THAT(xu->requests(), IsEmpty());

    const std::string ending = scratch.path("ending.fifo");
    ASSERT_EQ(::mkfifo(ending.c_str(), 0600), 0);
    const Bytes image = BootDataImage(300, 2);
    {
        kvtest::FifoFeeder pipe(ending, std::string(image.begin(), image.end()), false);
        ASSERT_TRUE(pipe.waiting());
        EXPECT_EQ(Upgrade(*camera, {}, ending), KV_UPGRADE_SUCCESS);
    }
    EXPECT_EQ(eeprom->memory(0, 300), image);

    // Run in a child with a time limit: an open that waits for a writer fails the test instead of
    // holding it.
    log.clear();
    const std::string lonely = scratch.path("lonely.fifo");
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    const std::vector<std::string> empty = {
        "[UpgradeSensorFW] Invalid firmware size: 0 bytes (valid range: 1 ~ 131072)"};
    EXPECT_EQ(kvtest::RunInChild(
                  [&] {
                      const int result = Upgrade(*camera, {}, lonely);
                      return result == KV_UPGRADE_INVALID_FIRMWARE && Messages() == empty ? 0 : 1;
                  },
                  std::chrono::seconds(20)),
              0)
        << "1: another result or message; -1: no end within the limit";
}

// ---- Failures on the way ----

TEST_F(QapoUpgrade, AnEraseThatStopsHalfWayGivesEraseFail)
{
    xu->unplug(0x55);
    eeprom->fill(0, Bytes(kEeprom, 0x5A));
    auto camera = OpenCamera();

    EXPECT_EQ(Upgrade(*camera, BootDataImage(300)), KV_UPGRADE_ERASE_FAIL);

    EXPECT_EQ(eeprom->writes().size(), 512u);
    EXPECT_TRUE(eeprom->memory(0, 0x10000) == Bytes(0x10000, 0xFF));
    EXPECT_TRUE(eeprom->memory(0x10000, 0x10000) == Bytes(0x10000, 0x5A));
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre("[UpgradeSensorFW] Start to clean sensor.", "UVC: Generic I2C Write Fail",
                                        "[UpgradeSensorFW] Failed to clean sensor."));
}

TEST_F(QapoUpgrade, AFailedPageEndsTheUpgradeWithProgramFail)
{
    FailTunnelWrite(0x54, 0x0080, 2);  // the first write there belongs to the erase
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(300);

    EXPECT_EQ(Upgrade(*camera, image), KV_UPGRADE_PROGRAM_FAIL);

    EXPECT_THAT(progress, ElementsAre(33));
    Bytes expected(kEeprom, 0xFF);
    std::copy(image.begin(), image.begin() + 128, expected.begin());
    EXPECT_TRUE(eeprom->memory(0, kEeprom) == expected);
    EXPECT_THAT(Messages(), ::testing::Not(::testing::Contains("[UpgradeSensorFW] DownloadBootdata Completed.")));
}

struct LateFailure {
    const char* name;
    int failedRead;  // tunnel read that fails, counted from 1 after the page writes
    int result;
    std::vector<int> progress;
    std::vector<std::string> lastMessages;
};

void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.name; }

class QapoUpgradeLate : public QapoUpgrade, public ::testing::WithParamInterface<LateFailure> {};

// The pages stay written; the operation ends with the case's result. A 300-byte image is read back
// in three pages before the header is looked at.
TEST_P(QapoUpgradeLate, FailedReadsAfterThePagesEndTheUpgrade)
{
    FailTunnelRead(GetParam().failedRead);
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(300);
    EXPECT_EQ(Upgrade(*camera, image), GetParam().result);

    EXPECT_EQ(progress, GetParam().progress);
    EXPECT_EQ(Slice(eeprom->memory(0, 300), 128, 172), Slice(image, 128, 172));
    const auto messages = Messages();
    ASSERT_GE(messages.size(), GetParam().lastMessages.size());
    EXPECT_THAT(std::vector<std::string>(messages.end() - static_cast<std::ptrdiff_t>(GetParam().lastMessages.size()),
                                         messages.end()),
                ElementsAreArray(GetParam().lastMessages));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, QapoUpgradeLate,
    ::testing::Values(
        LateFailure{"PageReadBack",
                    2,
                    KV_UPGRADE_PROGRAM_FAIL,
                    {33, 66},
                    {"UVC: Generic I2C Read Fail", "[UpgradeSensorFW] Failed to read back the page at 0x00080"}},
        LateFailure{"HeaderVersion",
                    4,
                    KV_UPGRADE_OTHER_ERROR,
                    {33, 66, 100},
                    {"[UpgradeSensorFW] Clean sensor done.", "UVC: Generic I2C Read Fail"}},
        LateFailure{"HeaderReadBack",
                    5,
                    KV_UPGRADE_OTHER_ERROR,
                    {33, 66, 100},
                    {"UVC: Generic I2C Read Fail", "[UpgradeSensorFW] GetBootdataHeaderV3 Fail!"}},
        LateFailure{"FixedSection",
                    6,
                    KV_UPGRADE_OTHER_ERROR,
                    {33, 66, 100},
                    {"[UpgradeSensorFW] Calculate CheckSum of Fixed Section...", "UVC: Generic I2C Read Fail"}},
        LateFailure{"HeaderWithItsChecksums",
                    7,
                    KV_UPGRADE_PROGRAM_FAIL,
                    {33, 66, 100},
                    {"UVC: Generic I2C Read Fail", "[UpgradeSensorFW] The boot-data header does not hold its checksums"}}),
    [](const ::testing::TestParamInfo<LateFailure>& info) { return std::string(info.param.name); });

// A cell that does not take what is written: the write is found out by reading back, and the
// upgrade fails with the write-failure result instead of reporting success over a broken image.
struct WornCell {
    const char* name;
    uint32_t address;
    bool holdsTheImageByte;  // else it holds the image byte's complement
    std::string error;
    std::size_t headerWrites;  // two-byte writes to the header (fuse-ID pairs, checksums)
};

void PrintTo(const WornCell& c, std::ostream* os) { *os << c.name; }

class QapoUpgradeWornCell : public QapoUpgrade, public ::testing::WithParamInterface<WornCell> {};

TEST_P(QapoUpgradeWornCell, FailsTheUpgradeWithProgramFail)
{
    const WornCell& c = GetParam();
    const Bytes image = BootDataImage(300);
    const uint8_t stuck = c.holdsTheImageByte ? image[c.address] : static_cast<uint8_t>(~image[c.address]);
    eeprom->setStuckCell(c.address, stuck);
    auto camera = OpenCamera();

    EXPECT_EQ(Upgrade(*camera, image), KV_UPGRADE_PROGRAM_FAIL);

    EXPECT_THAT(Messages(), ::testing::Contains("[UpgradeSensorFW] " + c.error));
    EXPECT_THAT(Messages(), ::testing::Not(::testing::Contains("[UpgradeSensorFW] DownloadBootdata Completed.")));
    std::size_t headerWrites = 0;
    for (const auto& write : eeprom->writes())
        headerWrites += write.data.size() == 2 ? 1 : 0;
    EXPECT_EQ(headerWrites, c.headerWrites);
    // Whatever else the EEPROM holds, the worn cell does not hold what the header needs there.
    EXPECT_EQ(eeprom->memory(c.address, 1), Bytes{stuck});
}

INSTANTIATE_TEST_SUITE_P(
    Cells, QapoUpgradeWornCell,
    ::testing::Values(
        // A page of the image: nothing after the pages is written.
        WornCell{"InThePages", 200, false, "The page at 0x00080 does not hold what was written", 0},
        // On the last page, which the image fills only partly (bytes 256 to 299).
        WornCell{"OnTheLastPartialPage", 299, false, "The page at 0x00100 does not hold what was written", 0},
        // Under the fuse ID: the page verifies, the stamped ID does not land; no checksums follow.
        WornCell{"UnderTheFuseId", 6, true, "The boot-data header read back differs from the image", 8},
        // Under the fixed checksum: the header does not hold its sums.
        WornCell{"UnderTheFixedChecksum", 101, true, "The boot-data header does not hold its checksums", 10}),
    [](const ::testing::TestParamInfo<WornCell>& info) { return std::string(info.param.name); });

// A cell that loses its value after its page was read back (in the pauses before the checksums
// go in): the whole image, read back once the header is done, does not match, and the upgrade
// fails as a failed check instead of reporting success over a broken image.
TEST_F(QapoUpgrade, ACellThatChangesAfterItsPageWasReadBackFailsTheFinalCompare)
{
    struct Row {
        const char* name;
        uint32_t address;
    };
    const Bytes image = BootDataImage(300);
    auto camera = OpenCamera();
    for (const Row row : {Row{"in the pages", 200}, Row{"on the last partial page", 299}}) {
        SCOPED_TRACE(row.name);
        const auto eepromModel = eeprom;
        const Bytes flipped = {static_cast<uint8_t>(~image[row.address])};
        const auto flip = [eepromModel, row, flipped] { eepromModel->fill(row.address, flipped); };
        const int result = camera->UpgradeSensorFW(scratch.write("bootdata.bin", image), [flip](int percent) {
            if (percent == 100)
                kvtest::afterSleeping(0, flip);
        });
        EXPECT_EQ(result, KV_UPGRADE_VERIFY_FAIL);
        EXPECT_THAT(Messages(), ::testing::Contains("[UpgradeSensorFW] The boot-data EEPROM does not hold what was written"));
        EXPECT_EQ(eeprom->memory(row.address, 1), flipped);
    }
    // Nothing changed: the same compare passes.
    EXPECT_EQ(Upgrade(*camera, image), KV_UPGRADE_SUCCESS);
}

// Without the sensor's ID the checksums are still fixed, over the fuse ID the image brought.
TEST_F(QapoUpgrade, WithoutAUniqueIdTheChecksumsCoverTheImagesFuseId)
{
    ap1302->refuse(0x0000, 1000, EREMOTEIO);
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(300);

    EXPECT_EQ(Upgrade(*camera, image), 0);

    const Bytes memory = eeprom->memory(0, kEeprom);
    EXPECT_EQ(Slice(memory, 5, 16), Slice(image, 5, 16));
    EXPECT_EQ(LittleEndian(memory, 101), ByteSum(memory, 101));
    EXPECT_EQ(LittleEndian(memory, 123), ByteSum(memory, 123));
    const auto messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[UpgradeSensorFW] Get Unique Sensor ID Fail!"), 1);
}

TEST_F(QapoUpgrade, AFailedFuseIdWriteWarnsAndTheOtherPairsGoOn)
{
    FailTunnelWrite(0x54, 0x0005, 1);  // pages start at multiples of 128: the first write at 5 is the stamp
    auto camera = OpenCamera();
    const Bytes image = BootDataImage(300);

    EXPECT_EQ(Upgrade(*camera, image), 0);

    const Bytes memory = eeprom->memory(0, 125);
    EXPECT_EQ(Slice(memory, 5, 2), Slice(image, 5, 2));
    EXPECT_EQ(Slice(memory, 7, 14), Slice(kUnitFuseId, 2, 14));
    EXPECT_EQ(LittleEndian(memory, 101), ByteSum(memory, 101));
    const auto messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[UpgradeSensorFW] Write Unique Sensor ID Fail!"), 1);
}

TEST_F(QapoUpgrade, AnEmptyProgressCallbackIsSkipped)
{
    auto camera = OpenCamera();
    EXPECT_EQ(camera->UpgradeSensorFW(scratch.write("image.bin", BootDataImage(300)), {}), 0);
    EXPECT_EQ(eeprom->memory(128, 128), Slice(BootDataImage(300), 128, 128));
}

TEST_F(QapoUpgrade, CleanWritesEveryPageOfBothHalves)
{
    eeprom->fill(0, Bytes(kEeprom, 0x00));
    auto camera = OpenCamera();
    KvQAPOFirmwareUpgrade upgrader(camera.get(), 0x54);

    EXPECT_EQ(upgrader.CleanSensorFW(), 0);

    const auto transactions = xu->transactions();
    ASSERT_EQ(transactions.size(), 1024u);
    EXPECT_EQ(transactions[0].address, 0x54);
    EXPECT_EQ(transactions[511].address, 0x54);
    EXPECT_EQ(transactions[511].reg, 0xFF80u);
    EXPECT_EQ(transactions[512].address, 0x55);
    EXPECT_EQ(transactions[512].reg, 0x0000u);
    EXPECT_EQ(transactions[1023].reg, 0xFF80u);
    EXPECT_TRUE(eeprom->memory(0, kEeprom) == Bytes(kEeprom, 0xFF));
    EXPECT_THAT(kvtest::recordedSleeps(), IsEmpty());
}

TEST_F(QapoUpgrade, ACameraThatIsNotOpenIsRefused)
{
    KvDRACamera camera(DraRecord());
    EXPECT_EQ(Upgrade(camera, BootDataImage(300)), -1);
    EXPECT_THAT(xu->requests(), IsEmpty());
    EXPECT_THAT(eeprom->writes(), IsEmpty());
}

TEST_F(QapoUpgrade, ThePublicFunctionHandsTheResultBack)
{
    auto camera = std::make_shared<KvDRACamera>(DraRecord());
    ASSERT_EQ(camera->Open(), 0);
    std::vector<int> reports;
    EXPECT_EQ(KvUpgradeSensorFW(camera, scratch.write("image.bin", BootDataImage(256)),
                                [&](int p) { reports.push_back(p); }),
              KV_UPGRADE_SUCCESS);
    EXPECT_THAT(reports, ElementsAre(49, 100));
    EXPECT_EQ(KvUpgradeSensorFW(camera, scratch.path("missing.bin"), {}), KV_UPGRADE_INVALID_FIRMWARE);
}

}  // namespace
