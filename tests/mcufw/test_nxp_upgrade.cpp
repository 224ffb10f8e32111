// MCU firmware upgrades through the NXP boot loader over every path: the protected gap, the
// literal frames, progress and waits, the packet size against what the camera carries, and the
// loader answering at its own address.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Upgrades.h"
#include "harness/LogCapture.h"

using namespace mcutest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// Length of every test image's control section; the protected gap at 0x400..0x7FF lies inside it,
// and the tests compare the first 0x1000 bytes of flash against the image's control to show the
// section was written whole.
constexpr uint32_t kControlLength = 0x1000;

// SetUp attaches the NXP loader and fills the flash with distinct patterns, so each test can tell
// which regions an upgrade erased, rewrote or left alone.
class NxpUpgrade : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        // When the base SetUp has skipped the test, nothing below runs, so the NXP model is
        // neither attached nor filled.
        if (IsSkipped())
            return;
        UseNxp();
        // Everything below the calibration is 0x5A; the refusal tests read Bytes(16, 0x5A) at 0 to
        // show that nothing was erased.
        nxp->setFlash(0, Bytes(0x3F800, 0x5A));
        // The lens calibration at 0x3F800..0x3FBFF and the product section above it get their own
        // patterns, which KeepsTheMarkedGapAndLeavesTheImageInFlash expects to survive the
        // upgrade.
        nxp->setFlash(0x3F800, Pattern(0x400, 0x77));
        nxp->setFlash(0x3FC00, Pattern(0x400, 0x99));
    }

    // An NXP image whose control section carries `gap` at 0x400..0x7FF.
    kvtest::QapuImageBuilder Image(const Bytes& gap)
    {
        kvtest::QapuImageBuilder image;
        image.controlAddress = 0;
        image.control = Pattern(kControlLength, 0x21);
        // Gap is 0x400 bytes long, so copied at 0x400 it fills the control up to exactly 0x800.
        std::copy(gap.begin(), gap.end(), image.control.begin() + 0x400);
        image.bootDataAddress = 0x10000;
        // The image's product record carries 0x44, yet the device's 0x99 at 0x3FC00 is expected to
        // remain after a full upgrade.
        image.product = kvtest::QapuImageBuilder::Record{0x3FC00, Pattern(0x400, 0x44), std::nullopt};
        return image;
    }

    // Placed at 0x400, the two marker bytes land at 0x40C and 0x40D, the address and length that
    // the marker read asks for ({0x40C, 2, 0}).
    static Bytes Gap(uint8_t first, uint8_t second)
    {
        Bytes gap = Pattern(0x400, 0x66);
        gap[0x0C] = first;
        gap[0x0D] = second;
        return gap;
    }
};

TEST_P(NxpUpgrade, KeepsTheMarkedGapAndLeavesTheImageInFlash)
{
    const Bytes gap = Gap(0xFE, 0x3D);
    // The marker is judged from the device's flash, so the device must hold FE 3D itself and not
    // only the image.
    nxp->setFlash(0x400, gap);
    const kvtest::QapuImageBuilder image = Image(gap);

    const Outcome run = Upgrade(GetParam(), WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
    EXPECT_EQ(nxp->flash(0x10000, image.bootDataSection().size()), image.bootDataSection());
    EXPECT_EQ(nxp->flash(0x3F800, 0x400), Pattern(0x400, 0x77)) << "the lens calibration stays";
    EXPECT_EQ(nxp->flash(0x3FC00, 0x400), Pattern(0x400, 0x99)) << "the product section stays";
    // The first kilobyte and the firmware from 0x800 up to the calibration; never the gap.
    EXPECT_THAT(nxp->erases(), ElementsAre(Pair(0x0u, 0x400u), Pair(0x800u, 0x3F000u)));
    EXPECT_EQ(nxp->protocolErrors(), 0);
    // A finished upgrade leaves the MCU out of loader mode.
    EXPECT_EQ(mcu->bootLoaderMode(), 0);

    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), 0);
    EXPECT_EQ(run.progress.back(), 100);
    // Progress may repeat a value but must never go backwards.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    for (int mark : {30, 50, 80, 99})
        EXPECT_THAT(run.progress, Contains(mark));
}

// The device keeps SetUp's 0x5A fill at 0x40C, so no marker is found and the gap gets its own
// erase between the first kilobyte and the rest.
TEST_P(NxpUpgrade, WithoutTheMarkerErasesAndWritesTheWholeControlSection)
{
    const Bytes gap = Gap(0xFE, 0x3E);
    const kvtest::QapuImageBuilder image = Image(gap);

    const Outcome run = Upgrade(GetParam(), WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
    EXPECT_THAT(nxp->erases(), ElementsAre(Pair(0x0u, 0x400u), Pair(0x400u, 0x400u), Pair(0x800u, 0x3F000u)));
}

TEST_P(NxpUpgrade, SendsTheLiteralFramesWithTheirWaits)
{
    // Gap(0, 0) carries no marker, so this run makes three region erases, which the three 2 s
    // waits below count.
    const Outcome run = Upgrade(GetParam(), WriteImage(Image(Gap(0, 0)).build()));
    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);

    const auto commands = nxp->commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(kvtest::toHex(commands[0].raw), "5a a4 08 00 60 b9 07 00 00 01 10 00 00 00");
    EXPECT_EQ(kvtest::toHex(commands[1].raw), "5a a4 08 00 73 d4 07 00 00 01 01 00 00 00");
    EXPECT_EQ(kvtest::toHex(commands[2].raw), "5a a4 08 00 d8 bc 07 00 00 01 0b 00 00 00");
    // The fourth command is the read of the two marker bytes at 0x40C.
    EXPECT_EQ(commands[3].tag, 0x03) << "the gap-marker read";
    EXPECT_EQ(commands[3].parameters, (std::vector<uint32_t>{0x40C, 2, 0}));
    EXPECT_EQ(kvtest::toHex(commands.back().raw),
              "5a a4 10 00 e8 dc 09 00 00 03 00 08 00 00 00 00 00 00 00 e0 ff 1f");
    // The loader is pinged only once per upgrade.
    EXPECT_EQ(nxp->pings(), 1);

    // 2 s before the device's ACK of each of the three region erases, 200 ms before the one
    // data packet of the marker read, nothing else that long.
    const auto waits = Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 2000000u), 3);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 200000u), 1);
    // Four waits in all: three erases plus one marker read, and no other wait of that length.
    EXPECT_EQ(waits.size(), 4u);
}

TEST_P(NxpUpgrade, FindsTheLoaderAtItsOwnAddress)
{
    // Detaching the loader from the MCU's address leaves 0x48 unanswered, so the library has to
    // find the loader at 0x10.
    mcu->attachBootLoader(nullptr);
    UseNxp(0x10);
    const kvtest::QapuImageBuilder image = Image(Gap(0, 0));

    const Outcome run = Upgrade(GetParam(), WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
    // The ping at 0x48 goes unanswered three times, 200 ms apart, then 0x10 answers.
    const auto waits = Waits(100000);
    // Three unanswered pings leave two 200 ms waits between them; only those first two waits are
    // checked.
    EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 2), (std::vector<uint32_t>{200000, 200000}));
}

INSTANTIATE_TEST_SUITE_P(Paths, NxpUpgrade, MCU_ALL_PATHS);

// The packet size the loader reports against what one transfer of the camera carries.
class NxpPacketSize : public NxpUpgrade {};

TEST_F(NxpPacketSize, HostPacketsAreCutToWhatTheBusWriteCarries)
{
    // The loader reports 1024, more than one Mipi write carries, so the host has to cut its data
    // packets shorter.
    nxp->setMaxPacketSize(1024);
    const kvtest::QapuImageBuilder image = Image(Gap(0, 0));

    const Outcome run = Upgrade(Path::Mipi, WriteImage(image.build()));

    ASSERT_EQ(run.result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
    const auto sizes = nxp->dataPacketSizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 507u) << "513-byte frames: 0x5A and 512 data bytes";
}

TEST_F(NxpPacketSize, ALoaderSizeTheTunnelCannotReadIsRefusedBeforeAnyErase)
{
    kvtest::LogCapture log;
    // On Usb256 one transfer reads 252 bytes; 247 is one more than the largest size that works
    // there (246, below).
    nxp->setMaxPacketSize(247);

    const Outcome run = Upgrade(Path::Usb256, WriteImage(Image(Gap(0, 0)).build()));

    EXPECT_EQ(run.result, KV_UPGRADE_INIT_FAIL);
    // The refusal comes before any erase, so the flash keeps SetUp's fill.
    EXPECT_TRUE(nxp->erases().empty());
    EXPECT_EQ(nxp->flash(0, 16), Bytes(16, 0x5A));
    bool refused = false;
    // The refusal may appear inside a longer log line, so each message is searched for it as a
    // substring.
    for (const std::string& message : log.messages())
        refused |= message.find("Max packet size 247 exceeds what the camera reads in one transfer (252 bytes).") !=
                   std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(NxpPacketSize, TheLargestSizeTheTunnelReadsWorks)
{
    nxp->setMaxPacketSize(246);
    const kvtest::QapuImageBuilder image = Image(Gap(0, 0));

    EXPECT_EQ(Upgrade(Path::Usb256, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
}

// The largest packet size each tunnel carries goes; one byte more is refused before any erase.
TEST_F(NxpPacketSize, TheLimitFollowsTheTunnelPayload)
{
    struct Case {
        Path path;
        uint32_t largest;
    };
    for (const Case& c : {Case{Path::Usb256, 246}, Case{Path::Usb512, 502}}) {
        for (uint32_t size : {c.largest, c.largest + 1}) {
            SCOPED_TRACE(std::string(PathName(c.path)) + " " + std::to_string(size));
            // A fresh model for every run, so erases recorded by the previous run don't count
            // against this one.
            nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
            UseNxp();
            nxp->setMaxPacketSize(size);
            const kvtest::QapuImageBuilder image = Image(Gap(0, 0));

            const int result = Upgrade(c.path, WriteImage(image.build())).result;
            // For example, on Usb512 a size of 502 succeeds and 503 fails with
            // KV_UPGRADE_INIT_FAIL without erasing anything.
            EXPECT_EQ(result, size == c.largest ? KV_UPGRADE_SUCCESS : KV_UPGRADE_INIT_FAIL);
            if (size == c.largest)
                EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
            else
                EXPECT_TRUE(nxp->erases().empty());
        }
    }
}

TEST_F(NxpPacketSize, ZeroIsRefusedBeforeAnyErase)
{
    kvtest::LogCapture log;
    nxp->setMaxPacketSize(0);

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(Image(Gap(0, 0)).build())).result, KV_UPGRADE_INIT_FAIL);
    EXPECT_TRUE(nxp->erases().empty());
    // A zero size is refused with its own message, not with the transfer-size one.
    EXPECT_TRUE(Logged(log, "Invalid max packet size: 0"));
}

// The gap is kept on the device's marker bytes FE 3D alone, whatever the image's copy of them says.
TEST_F(NxpPacketSize, TheGapIsKeptOnTheDevicesMarkerOnly)
{
    struct Case {
        const char* name;
        Bytes device;  // marker bytes in flash at 0x40C
        Bytes image;   // the image's bytes at the same place
        bool kept;
    };
    const Case cases[] = {
        {"FE 3D", {0xFE, 0x3D}, {0xFE, 0x3D}, true},
        {"FE 3E", {0xFE, 0x3E}, {0xFE, 0x3D}, false},
        {"FF 3D", {0xFF, 0x3D}, {0xFE, 0x3D}, false},
        {"swapped", {0x3D, 0xFE}, {0xFE, 0x3D}, false},
        {"marker only in the image", {0x00, 0x00}, {0xFE, 0x3D}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
        UseNxp();
        // Only the device's copy of the marker decides: "swapped" has 3D FE at 0x40C, so the gap
        // is erased even though the image holds FE 3D.
        Bytes deviceGap = Gap(c.device[0], c.device[1]);
        // The fresh model starts without SetUp's fill, so the flash below the calibration is
        // filled again here.
        nxp->setFlash(0, Bytes(0x3F800, 0x5A));
        nxp->setFlash(0x400, deviceGap);
        // When the gap is kept, the image must carry the device's own gap bytes, or comparing the
        // flash with image.control would fail.
        const kvtest::QapuImageBuilder image = Image(c.kept ? deviceGap : Gap(c.image[0], c.image[1]));

        ASSERT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
        EXPECT_EQ(nxp->flash(0, kControlLength), image.control);
        if (c.kept)
            EXPECT_THAT(nxp->erases(), ElementsAre(Pair(0x0u, 0x400u), Pair(0x800u, 0x3F000u)));
        else
            EXPECT_THAT(nxp->erases(), ElementsAre(Pair(0x0u, 0x400u), Pair(0x400u, 0x400u), Pair(0x800u, 0x3F000u)));
    }
}

// The shortest control section the loader can start: one byte past the gap, at the entry point.
TEST_F(NxpPacketSize, AControlSectionOneBytePastTheGapWritesTheFirstKilobyteAndTheEntryPoint)
{
    const Bytes gap = Gap(0xFE, 0x3D);
    nxp->setFlash(0x400, gap);
    kvtest::QapuImageBuilder image = Image(gap);
    // 0x801 bytes end one byte past the gap, so the write after the kept gap is a single byte at
    // 0x800.
    image.control.resize(0x801);

    ASSERT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_SUCCESS);
    EXPECT_EQ(nxp->flash(0, 0x801), image.control);
    // The bytes past the section read 0xFF: they were erased but never written.
    EXPECT_EQ(nxp->flash(0x801, 0x10), Bytes(0x10, 0xFF)) << "nothing written past the section";
    std::vector<std::vector<uint32_t>> writes;
    for (const auto& command : nxp->commands())
        if (command.tag == 0x04)
            writes.push_back(command.parameters);
    // Three writes (tag 0x04): the first kilobyte, the single byte at 0x800, then the boot data at
    // 0x10000; the gap is never written.
    EXPECT_THAT(writes, ElementsAre(ElementsAre(0x0u, 0x400u, 0u), ElementsAre(0x800u, 1u, 0u),
                                    ElementsAre(0x10000u, static_cast<uint32_t>(image.bootDataSection().size()), 0u)));
    EXPECT_EQ(nxp->erasedStarts(), 0);
}

// Each region erase is read back over its first 256 bytes at most, and not at all when empty.
TEST_F(NxpPacketSize, AnEraseReadsBackItsFirst256Bytes)
{
    nxp->setFlash(0x1000, Bytes(0x1000, 0x12));
    auto camera = MakeCamera(Path::Mipi);
    std::vector<uint8_t> image;
    FirmwareHeader header{};
    // The client takes these by reference; zero values are enough because only init and erase are
    // called.
    uint32_t productAddress = 0, productLength = 0, calibrationAddress = 0, calibrationLength = 0;
    KV_MCU_TYPE type = KV_MCU_NXP;
    KvQAPUNXPFirmwareUpgrade client(camera.get(), kMcu, image, header, productAddress, productLength,
                                    calibrationAddress, calibrationLength, type);
    // The loader has to be initialised before any erase command is accepted.
    ASSERT_EQ(client.InitBSLModeRevB(), 0);
    const size_t before = nxp->commands().size();

    // Erasing 0x1000 bytes sends an erase (tag 0x02), then a read-back (tag 0x03) of min(0x1000,
    // 256) = 256 bytes.
    EXPECT_EQ(client.EraseFlashRegionRevB(0x1000, 0x1000), 0);
    // A zero-length erase still sends its erase command but no read-back, which makes three
    // commands in all.
    EXPECT_EQ(client.EraseFlashRegionRevB(0x3000, 0), 0);

    const auto commands = nxp->commands();
    ASSERT_EQ(commands.size(), before + 3);
    EXPECT_EQ(commands[before].tag, 0x02);
    EXPECT_EQ(commands[before + 1].tag, 0x03);
    EXPECT_EQ(commands[before + 1].parameters, (std::vector<uint32_t>{0x1000, 256, 0}));
    EXPECT_EQ(commands[before + 2].tag, 0x02) << "an empty region is not read back";
    EXPECT_EQ(nxp->flash(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(nxp->protocolErrors(), 0);
}

// A data packet the loader does not acknowledge ends the programming there.
TEST_F(NxpPacketSize, ADataPacketTheLoaderRefusesEndsTheUpgrade)
{
    // The loader refuses the second data packet.
    nxp->nakDataPacket(2);
    const kvtest::QapuImageBuilder image = Image(Gap(0, 0));
    kvtest::LogCapture log;

    EXPECT_EQ(Upgrade(Path::Mipi, WriteImage(image.build())).result, KV_UPGRADE_PROGRAM_FAIL);
    EXPECT_TRUE(Logged(log, "Check ack failed response[1] = 0xa2"));
    // Only the first 32 bytes, those of the accepted packet, reach flash.
    EXPECT_EQ(nxp->flash(0, 32), Bytes(image.control.begin(), image.control.begin() + 32));
    EXPECT_EQ(nxp->flash(32, kControlLength - 32), Bytes(kControlLength - 32, 0xFF)) << "nothing after the refusal";
    // The refused packet is the last one sent.
    EXPECT_EQ(nxp->dataPacketSizes().size(), 2u) << "no packet after the refused one";
}

}  // namespace
