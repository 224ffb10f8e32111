// The on-sensor profile flag and the device side of the profile reads: the MIPI read-modify-write
// of MCU register 0x3178, the extension-unit write on USB, the header-version refusal, the flag
// reads of both families, the QAPU camera's firmware gate, the QAPO profile address across the two
// EEPROM banks, and cameras that are not open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OspCameras.h"
#include "harness/BoardBuilder.h"
#include "harness/LogCapture.h"
#include "harness/SleepLog.h"

namespace {

using namespace profiletest;
using modeltest::Show;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passes each captured message through WithoutLineNumbers, so the expected texts below can write
// the source location as "[#]" whatever line logged it.
std::vector<std::string> Messages(const kvtest::LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& m : log.messages())
        out.push_back(WithoutLineNumbers(m));
    return out;
}

// Adds nothing to OspBoardsTest; it only groups these tests under their own name.
class OspFlag : public OspBoardsTest {};

// Only the first byte of 0x3178 carries the flag; the second is written back as read, and the
// debug line shows what the register holds afterwards.
TEST_F(OspFlag, MipiWriteKeepsTheSecondByte)
{
    // secondByte is what the MCU holds in the second byte of 0x3178 before the write, and readback
    // is the one debug line expected from the write.
    struct Case {
        const char* name;
        KV_OSP_PROFILE_FLAG flag;
        uint8_t secondByte;
        std::string readback;
    };
    // The readback puts the flag in the high byte and the kept byte in the low one. For example,
    // ENABLED_AND_SAVE is 2, and with 0x5A kept the line reads 0x025a. The value 7 is written as
    // it is, without a range check.
    const Case cases[] = {
        {"enabled", ENABLED, 0x00, "[SetOSPProfileFlagMIPI][#] readback 0x3178:0x0100"},
        {"enabled and saved", ENABLED_AND_SAVE, 0x5A, "[SetOSPProfileFlagMIPI][#] readback 0x3178:0x025a"},
        {"a value outside the names", static_cast<KV_OSP_PROFILE_FLAG>(7), 0xFF,
         "[SetOSPProfileFlagMIPI][#] readback 0x3178:0x07ff"},
    };
    // The image content does not matter here, since only the flag register is written.
    Store(Board::QapuMipi, Bytes(80, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE first byte proves the flag byte is replaced, while the case's second byte must
        // come back untouched.
        mcu->set(kvtest::MakerMcuModel::kOspFlag, Bytes{0xEE, c.secondByte});
        auto camera = Open(Board::QapuMipi);
        // The capture starts after Open, so only the lines logged by SetOSPProfileFlag are
        // compared.
        kvtest::LogCapture log(KV_LOG_LEVEL_DEBUG);
        kvtest::clearSleeps();
        EXPECT_EQ(camera.member->SetOSPProfileFlag(c.flag), 0);
        // The expected bus traffic is built from the case. For ENABLED_AND_SAVE with 0x5A, the
        // write is "W 48 [31 78 02 5a]" and the readback is "R 48 [02 5a]".
        const uint8_t flag = static_cast<uint8_t>(c.flag);
        EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kOspFlag, 2), (Bytes{flag, c.secondByte}));
        char written[32];
        std::snprintf(written, sizeof(written), "W 48 [31 78 %02x %02x]", flag, c.secondByte);
        char before[32];
        std::snprintf(before, sizeof(before), "R 48 [ee %02x]", c.secondByte);
        char after[32];
        std::snprintf(after, sizeof(after), "R 48 [%02x %02x]", flag, c.secondByte);
        // The order is: point at 0x4000 and read the header version byte (03), point at 0x3178 and
        // read two bytes, write the address with the two new bytes, then point at 0x3178 again and
        // read back.
        EXPECT_THAT(modeltest::Show(bus->messages()),
                    ElementsAre("W 48 [40 00]", "R 48 [03]", "W 48 [31 78]", before, written, "W 48 [31 78]", after));
        EXPECT_THAT(Messages(log), ElementsAre(c.readback));
        // Each transfer is followed by the bus's 1 ms pause; 50 ms after the write, 100 ms at the end.
        EXPECT_THAT(kvtest::recordedSleeps(), ElementsAre(1000, 1000, 1000, 50000, 1000, 100000));
    }
}

// On both USB boards the flag goes out as one extension-unit SET on selector 7 with a single data
// byte. The value 7 again shows that no range check is made.
TEST_F(OspFlag, UsbWriteIsOneSelectorSevenRequest)
{
    for (Board board : {Board::DroUsb, Board::DraUsb}) {
        SCOPED_TRACE(BoardName(board));
        Store(board, Bytes(80, 0));
        auto camera = Open(board);
        kvtest::clearSleeps();
        EXPECT_EQ(camera.member->SetOSPProfileFlag(static_cast<KV_OSP_PROFILE_FLAG>(7)), 0);
        // Only the last request is checked, because the selector-7 write is the final step.
        const auto requests = xu->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(Show(requests.back()), "SET 7 1 [07]");
        EXPECT_EQ(xu->ospFlag(), 7);
        // Only the header version read goes through the tunnel besides.
        EXPECT_THAT(TunnelReads(xu->transactions()),
                    ElementsAre(board == Board::DraUsb ? "R 54 @0000 +1" : "R 48 @4000 +1"));
        // There is a single 100 ms wait and none of the 1 ms per-transfer pauses seen on the MIPI
        // bus.
        EXPECT_THAT(kvtest::recordedSleeps(), ElementsAre(100000));
    }
}

// Both a version-2 header and a header that cannot be read at all end in the same v3 refusal.
TEST_F(OspFlag, OldOrUnreadableHeadersRefuseTheWrite)
{
    struct Case {
        const char* name;
        Board board;
        bool unplugged;
    };
    const Case cases[] = {
        {"MIPI header v2", Board::QapuMipi, false}, {"MIPI without MCU", Board::QapuMipi, true},
        {"DRO header v2", Board::DroUsb, false},    {"DRO without MCU", Board::DroUsb, true},
        {"DRA header v2", Board::DraUsb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The boot data carries a version-2 header, so the version check fails.
        Store(c.board, Bytes(80, 0), kvtest::bootDataHeaderV2(""));
        // The flag register is zeroed so the check at the end can prove nothing was written.
        mcu->set(kvtest::MakerMcuModel::kOspFlag, Bytes{0x00, 0x00});
        auto camera = Open(c.board);
        // The MCU is unplugged after Open, so opening succeeds but the header version read fails.
        if (c.unplugged) {
            bus->unplug(modeltest::kMcu);
            xu->unplug(modeltest::kMcu);
        }
        kvtest::LogCapture log(KV_LOG_LEVEL_WARN);
        EXPECT_EQ(camera.member->SetOSPProfileFlag(ENABLED), -1);
        const std::vector<std::string> messages = Messages(log);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "[SetOSPProfileFlag][#] OSP profile only support header v3 or higher.");
        // A register write is four bytes on the bus: two address bytes and two data bytes. No
        // message of that size may appear.
        for (const auto& message : bus->messages())
            EXPECT_NE(message.bytes.size(), 4u) << "a write reached the bus";
        for (const auto& request : xu->requests())
            EXPECT_NE(request.selector, 7);
        EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kOspFlag, 2), (Bytes{0x00, 0x00}));
        EXPECT_EQ(xu->ospFlag(), 0);
    }
}

// The flag is the first byte of the image, handed back unchecked; the QAPU family waits 100 ms
// after reading it, the QAPO family not at all.
TEST_F(OspFlag, FlagReadsHandBackTheStoredByte)
{
    // waits lists the pauses expected besides the per-transfer ones: 100 ms for the QAPU family
    // (MIPI and DRO), none for DRA.
    struct Case {
        Board board;
        std::vector<uint32_t> waits;
    };
    const Case cases[] = {
        {Board::QapuMipi, {100000}},
        {Board::DroUsb, {100000}},
        {Board::DraUsb, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(BoardName(c.board));
        // Byte 0 is set to 9, which is not a named flag value, to show the byte is handed back
        // without a check.
        Store(c.board, EveryRowImage().b(0, 0x09).bytes);
        auto camera = Open(c.board);
        kvtest::clearSleeps();
        // The flag starts as DISABLED so the read visibly overwrites it.
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        EXPECT_EQ(camera.member->GetOSPProfileFlag(flag), 0);
        EXPECT_EQ(static_cast<int>(flag), 9);
        EXPECT_EQ(WaitsBesideTransfers(), c.waits);
    }
}

TEST_F(OspFlag, FailedFlagReadsAreReported)
{
    Store(Board::DroUsb, Bytes(80, 0));
    Store(Board::DraUsb, Bytes(80, 0));
    // The MCU refuses the read itself; the EEPROM model has no such switch, so the DRA read is
    // refused by its camera.
    mcu->refuseReadsAt(0x4100);
    // The cameras are built directly, not through Open, so DRA can be wrapped in FailingRead.
    KvDROCamera dro(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    FailingRead<KvDRACamera> dra(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO), 0x4000);
    OpenQuietly(dro);
    OpenQuietly(dra);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    kvtest::clearSleeps();
    // The flag starts as ENABLED and must stay so after both failures.
    KV_OSP_PROFILE_FLAG flag = ENABLED;
    EXPECT_EQ(dro.OSPProfileMember().GetOSPProfileFlag(flag), -1);
    EXPECT_EQ(dra.OSPProfileMember().GetOSPProfileFlag(flag), -1);
    EXPECT_EQ(flag, ENABLED);
    // The order follows the two calls: DRO's failed I2C read and its check failure, then DRA's
    // check failure.
    EXPECT_THAT(Messages(log),
                ElementsAre("UVC: Generic I2C Read Fail", "[GetOSPProfileFlag][#] Check Profile Fail!",
                            "[GetOSPProfileFlag][#] Check Profile Fail!"));
    // No sleep is recorded, because the failed reads return before the wait that follows a
    // successful QAPU-family read.
    EXPECT_THAT(kvtest::recordedSleeps(), IsEmpty());
}

// A QAPU camera whose MCU firmware version is scripted.
class GatedQapu : public KvQAPUCamera {
public:
    // result and version are what the GetQAPUFirmwareVersion override hands back on every call.
    GatedQapu(cameraInfo info, int result, std::string version)
        : KvQAPUCamera(std::move(info)), result(result), version(std::move(version))
    {
    }
    // The text is filled in even when result reports a failure, so the gate must check result and
    // not only the text.
    int GetQAPUFirmwareVersion(std::string& text) override
    {
        text = version;
        return result;
    }
    int result;
    std::string version;
};

// The firmware check runs before GetOSPProfileConfig, GetOSPProfileFlag and SetOSPProfileFlag do
// anything.
TEST_F(OspFlag, QapuFirmwareGate)
{
    const std::string tooOld = "OSP profile only support QAPU firmware version higher than 24.07.01.00.";
    struct Case {
        const char* version;
        int result;
        std::string refusal;  // empty: passes
    };
    const Case cases[] = {
        {"24.07.01.00", 0, ""},
        {"25.01.00.00", 0, ""},
        {"24.07.00.99", 0, tooOld},
        {"00.00.00.00", 0, tooOld},
        {"24.07.02", 0, tooOld},
        {"24.07.01.00", -1, "Get QAPU firmware version failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " result " + std::to_string(c.result));
        // Each case stores the image anew: the MCU keeps a flag written into it.
        Store(Board::QapuMipi, EveryRowImage().bytes);
        GatedQapu camera(modeltest::MipiRecord(), c.result, c.version);
        OpenQuietly(camera);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        const int expected = c.refusal.empty() ? 0 : -1;
        std::string text = "unchanged";
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        // All three operations pass or fail the gate together, each returning 0 or -1.
        EXPECT_EQ(camera.GetOSPProfileConfig(text), expected);
        EXPECT_EQ(camera.GetOSPProfileFlag(flag), expected);
        EXPECT_EQ(camera.SetOSPProfileFlag(ENABLED_AND_SAVE), expected);
        if (c.refusal.empty()) {
            EXPECT_THAT(text, ::testing::StartsWith(R"({"ProfileName":"OSPProfile")"));
            // EveryRowImage stores 1 in byte 0, which reads back as ENABLED.
            EXPECT_EQ(flag, ENABLED);
            // After SetOSPProfileFlag(ENABLED_AND_SAVE), the MCU's flag register holds 2.
            EXPECT_EQ(mcu->get(kvtest::MakerMcuModel::kOspFlag), 2);
            EXPECT_THAT(Messages(log), IsEmpty());
        } else {
            EXPECT_EQ(text, "unchanged");
            EXPECT_EQ(flag, DISABLED);
            // A refusal comes before any bus transfer, since the version comes from the override
            // and not from the device.
            EXPECT_THAT(bus->messages(), IsEmpty());
            // Each operation logs the refusal under its own name, in call order.
            EXPECT_THAT(Messages(log), ElementsAre("[GetOSPProfileConfig][#] " + c.refusal,
                                                   "[GetOSPProfileFlag][#] " + c.refusal,
                                                   "[SetOSPProfileFlag][#] " + c.refusal));
        }
        // Clears the flag that the passing cases wrote, so the next case starts from 0.
        mcu->set(kvtest::MakerMcuModel::kOspFlag, 0);
    }
}

// The QAPO profile lies at contentOffset + contentLen: below 0x10000 at 0x54, above at 0x55, a
// read across the border as one transfer per bank.
TEST_F(OspFlag, QapoProfileAddressAcrossTheBanks)
{
    // address is contentOffset + contentLen. profileReads are the expected tunnel reads of the
    // 80-byte image, and flagRead is the one-byte flag read.
    struct Case {
        const char* name;
        uint16_t contentOffset;
        uint32_t contentLen;
        uint32_t address;
        std::vector<std::string> profileReads;
        std::string flagRead;
    };
    // For "crossing", 0x00D8 + 0xFF00 = 0xFFD8. That leaves 0x10000 - 0xFFD8 = 40 bytes on device
    // 0x54, and the other 40 come from 0x55 at 0. For "last place that fits", 0x1FFB0 + 80 ends
    // exactly at 0x20000.
    const Case cases[] = {
        {"lower bank", 0x0100, 0x3F00, 0x4000, {"R 54 @4000 +80"}, "R 54 @4000 +1"},
        {"upper bank", 0x0100, 0x10000, 0x10100, {"R 55 @0100 +80"}, "R 55 @0100 +1"},
        {"flag at the last lower byte", 0x00FF, 0xFF00, 0xFFFF, {"R 54 @ffff +1", "R 55 @0000 +79"}, "R 54 @ffff +1"},
        {"crossing", 0x00D8, 0xFF00, 0xFFD8, {"R 54 @ffd8 +40", "R 55 @0000 +40"}, "R 54 @ffd8 +1"},
        {"last place that fits", 0xFFB0, 0x10000, 0x1FFB0, {"R 55 @ffb0 +80"}, "R 55 @ffb0 +1"},
    };
    // Each QAPO operation first reads the header version byte and then the 125-byte header, both
    // from EEPROM address 0.
    const std::vector<std::string> headerReads = {"R 54 @0000 +1", "R 54 @0000 +125"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eeprom->fill(0, HeaderV3(c.contentOffset, c.contentLen));
        // Byte 0 is set to 2, so the flag read must return ENABLED_AND_SAVE from whichever bank
        // holds it.
        eeprom->fill(c.address, EveryRowImage().b(0, 2).bytes);
        auto camera = Open(Board::DraUsb);

        std::string text;
        EXPECT_EQ(camera.member->GetOSPProfileConfig(text), 0);
        // The whole image arrived: the text is the one of the image as stored.
        EXPECT_THAT(text, ::testing::HasSubstr(R"("eHDRExposureMinNumber":5,"eHDRExposureMaxNumber":3}})"));
        EXPECT_THAT(text, ::testing::HasSubstr(R"("Width":1920,"Height":1080)"));
        std::vector<std::string> expected = headerReads;
        expected.insert(expected.end(), c.profileReads.begin(), c.profileReads.end());
        EXPECT_EQ(TunnelReads(xu->transactions()), expected);

        // The tunnel log is cleared so the flag read's transfers are compared alone.
        xu->clearLog();
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        EXPECT_EQ(camera.member->GetOSPProfileFlag(flag), 0);
        EXPECT_EQ(flag, ENABLED_AND_SAVE);
        // The flag read repeats both header reads and then reads one byte at the profile address.
        // Even at 0xFFFF that byte comes from the lower bank alone.
        EXPECT_THAT(TunnelReads(xu->transactions()), ElementsAre(headerReads[0], headerReads[1], c.flagRead));
    }
}

TEST_F(OspFlag, QapoProfileBeyondTheEepromIsRefused)
{
    struct Case {
        uint16_t contentOffset;
        uint32_t contentLen;
        std::string address;
    };
    // 0xFFB1 + 0x10000 = 0x1FFB1 is one past the last address that fits. 0xFFFF + 0xFFFFFFFF shows
    // the sum is kept wider than 32 bits (0x10000FFFE) instead of wrapping.
    const Case cases[] = {{0xFFB1, 0x10000, "0x1FFB1"}, {0xFFFF, 0xFFFFFFFF, "0x10000FFFE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        eeprom->fill(0, HeaderV3(c.contentOffset, c.contentLen));
        auto camera = Open(Board::DraUsb);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        std::string text = "unchanged";
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        EXPECT_EQ(camera.member->GetOSPProfileConfig(text), -1);
        EXPECT_EQ(camera.member->GetOSPProfileFlag(flag), -1);
        EXPECT_EQ(text, "unchanged");
        // The refused address appears in the message in uppercase hexadecimal.
        const std::string line = " Profile address " + c.address + " lies beyond the boot-data EEPROM";
        // GetOSPProfileConfig reports the refusal under GetOSPProfilePrivate's name.
        EXPECT_THAT(Messages(log), ElementsAre("[GetOSPProfilePrivate][#]" + line, "[GetOSPProfileFlag][#]" + line));
        // Only the header was read.
        EXPECT_THAT(TunnelReads(xu->transactions()),
                    ElementsAre("R 54 @0000 +1", "R 54 @0000 +125", "R 54 @0000 +1", "R 54 @0000 +125"));
    }
}

TEST_F(OspFlag, BootDataHeaderThatCannotBeReadFailsTheQapoReads)
{
    // A valid version-3 header is stored, so only the overridden full-header read fails.
    eeprom->fill(0, HeaderV3());
    // The version byte reads as 3; the whole header does not.
    struct HeaderFails : KvDRACamera {
        using KvDRACamera::KvDRACamera;
        // Every full-header read fails, while the version byte is still read from the EEPROM.
        int GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>&) override { return -1; }
    } camera(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(camera);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    std::string text = "unchanged";
    KV_OSP_PROFILE_FLAG flag = DISABLED;
    EXPECT_EQ(camera.OSPProfileMember().GetOSPProfileConfig(text), -1);
    EXPECT_EQ(camera.OSPProfileMember().GetOSPProfileFlag(flag), -1);
    EXPECT_THAT(Messages(log), ElementsAre("[GetOSPProfilePrivate][#] Get bootdata header fail",
                                           "[GetOSPProfileFlag][#] Get bootdata header fail"));
}

// A camera that is not open has no channel to its device: every operation fails with a message
// and sends nothing.
TEST_F(OspFlag, CamerasThatAreNotOpenAreRefused)
{
    // Each board is tried in turn, and each call must log the not-open message and leave its
    // outputs alone.
    for (Board board : {Board::QapuMipi, Board::DroUsb, Board::DraUsb}) {
        SCOPED_TRACE(BoardName(board));
        Store(board, EveryRowImage().bytes);
        // The second argument leaves the camera unopened.
        auto camera = Open(board, false);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        std::string text = "unchanged";
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        // The profile pointer starts null and must still be null after the refused call.
        std::unique_ptr<KvSensorProfile> profile;
        EXPECT_EQ(camera.member->GetOSPProfileConfig(text), -1);
        EXPECT_EQ(camera.member->GetOSPProfileFlag(flag), -1);
        EXPECT_EQ(camera.member->GetOSPProfilePrivate(profile), -1);
        EXPECT_EQ(camera.member->SetOSPProfileFlag(ENABLED), -1);
        // The MIPI and UVC setters refuse too when called directly, not only through
        // SetOSPProfileFlag.
        EXPECT_EQ(camera.member->SetOSPProfileFlagMIPI(ENABLED), -1);
        EXPECT_EQ(camera.member->SetOSPProfileFlagUVC(ENABLED), -1);
        EXPECT_EQ(text, "unchanged");
        EXPECT_EQ(profile, nullptr);
        const std::string tail = "[#] OSP profile needs an open camera.";
        EXPECT_THAT(Messages(log),
                    ElementsAre("[GetOSPProfileConfig]" + tail, "[GetOSPProfileFlag]" + tail,
                                "[GetOSPProfilePrivate]" + tail, "[SetOSPProfileFlag]" + tail,
                                "[SetOSPProfileFlagMIPI]" + tail, "[SetOSPProfileFlagUVC]" + tail));
        EXPECT_THAT(bus->messages(), IsEmpty());
        EXPECT_THAT(xu->requests(), IsEmpty());
        // On the MIPI board, the format list is not asked for either.
        if (camera.qapu) {
            EXPECT_EQ(camera.qapu->listCalls, 0);
        }
    }
}

}  // namespace
