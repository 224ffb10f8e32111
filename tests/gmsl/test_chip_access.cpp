// GMSL chip access: a chip's register reads and writes through a MIPI or a USB carrier, the ID
// and address tables, and the scan of an I2C bus with the log switched off.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GmslBench.h"
#include "foundation/KvLogger.h"
#include "gmsl/GmslDevice.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "io/UVCCameraControlLinux.h"

namespace {

using gmsltest::DesModel;
using gmsltest::IdChip;

// ConvertLinktoString turns link values 0 to 3 into the letters A to D. Any other value, whether
// past the end (4, 7) or negative (-1), gives an empty string rather than a letter.
TEST(GmslTables, LinkLetters)
{
    const std::map<int, std::string> letters{{0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, ""}, {7, ""}, {-1, ""}};
    for (const auto& [value, text] : letters)
        EXPECT_EQ(ConvertLinktoString(static_cast<LinkId>(value)), text) << value;
}

TEST(GmslTables, ModelNamesOfDeviceIds)
{
    // The table covers the five known device IDs plus three unknown ones (0x33, 0x00, 0xFF). The
    // unknown IDs must give an empty model name.
    const std::map<uint8_t, std::string> names{{0x94, "MAX9296A"}, {0xA2, "MAX96724"}, {0xBE, "MAX96716A"},
                                               {0xBF, "MAX96717"},  {0xC9, "MAX96714"}, {0x33, ""},
                                               {0x00, ""},          {0xFF, ""}};
    for (const auto& [id, name] : names) {
        EXPECT_EQ(GmslModelName(id), name) << int(id);
        // IsGmslDeserializerId holds for every named model except 0xBF (MAX96717), which the scan
        // treats as the serializer. Unknown IDs never count as deserializers.
        EXPECT_EQ(IsGmslDeserializerId(id), !name.empty() && id != 0xBF) << int(id);
    }
}

TEST(GmslTables, ConventionalSerializerAddresses)
{
    // Each link has two conventional serializer addresses: 0x31/0x40 for A, 0x32/0x42 for B,
    // 0x33/0x44 for C and 0x34/0x46 for D. Neighbours such as 0x30, 0x35, 0x41 and 0x48 must not
    // match.
    const std::map<uint8_t, std::string> links{{0x31, "A"}, {0x40, "A"}, {0x32, "B"}, {0x42, "B"}, {0x33, "C"},
                                               {0x44, "C"}, {0x34, "D"}, {0x46, "D"}, {0x41, ""},  {0x48, ""},
                                               {0x30, ""},  {0x35, ""}};
    for (const auto& [address, letter] : links) {
        LinkId link = LinkId::D;
        // The output link is read only when the call reports a match. A failed lookup makes no
        // promise about what is left in it.
        EXPECT_EQ(ConventionalSerializerLink(address, link), !letter.empty()) << int(address);
        if (!letter.empty()) {
            EXPECT_EQ(ConvertLinktoString(link), letter) << int(address);
        }
    }
}

// ---- a chip behind a MIPI carrier ----

class MipiChip : public kvtest::TestbedTest {};

TEST_F(MipiChip, ReadsAndWritesOneByteAtA16BitRegister)
{
    // The bus model is installed on the testbed as bus 12, the same bus number the camera record
    // names. The device's register accesses land on this model.
    auto bus = kvtest::I2cBusModel::install(bed, 12);
    auto des = std::make_shared<kvtest::GmslDeserializerModel>(DesModel::MAX96724);
    bus->plug(0x27, des);
    // The record's third argument is the platform type. It is 2 here, as in the NVIDIA fixture of
    // the discovery tests.
    const cameraInfo record = gmsltest::MipiRecord(12, 0x27, 2);
    // The capture is created before the device is built, so any log from construction would be
    // caught as well.
    kvtest::LogCapture log;
    const GmslDevice device(0x27, record);
    ASSERT_TRUE(device.HasCarrier());

    uint8_t id = 0;
    EXPECT_EQ(device.ReadReg(kGmslDeviceIdRegister, id), 0);
    EXPECT_EQ(id, 0xA2);
    EXPECT_EQ(device.WriteReg(0x14C8, 0x6D), 0);
    // Render writes each bus message as direction, device address and register, then the value. So
    // "R27 000D=A2" is a read of register 0x000D at 0x27 that returned 0xA2.
    EXPECT_EQ(gmsltest::Render(bus->messages()), (std::vector<std::string>{"R27 000D=A2", "W27 14C8=6D"}));
    EXPECT_EQ(des->get(0x14C8), 0x6D);
    // Each access logs one trace line giving the 2-byte register length and the 1-byte data
    // length. The closing parenthesis is part of the format.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "ReadReg: devAddr: 0x27, regLen: 2, regAddr: 0x000D, dataLen: 1, data: 0xA2)",
                  "WriteReg: devAddr: 0x27, regLen: 2, regAddr: 0x14C8, dataLen: 1, data: 0x6D)"}));
}

// No chip is plugged at 0x27, so the read fails and ReadReg returns -1. The caller's byte is left
// as it was, and the trace prints that byte (0x5A) as the data.
TEST_F(MipiChip, FailedReadIsPassedOnWithTheCallersByteInItsTrace)
{
    auto bus = kvtest::I2cBusModel::install(bed, 12);
    const GmslDevice device(0x27, gmsltest::MipiRecord(12, 0x27, 2));
    kvtest::LogCapture log;
    uint8_t value = 0x5A;
    EXPECT_EQ(device.ReadReg(0x0013, value), -1);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(log.contains("ReadReg: devAddr: 0x27, regLen: 2, regAddr: 0x0013, dataLen: 1, data: 0x5A)"));
}

// ---- a chip behind a USB carrier ----

class UsbChip : public kvtest::TestbedTest {
protected:
    // When the base fixture skips, SetUp returns before the USB board is built. Each test body
    // then leaves board and control unset.
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        board = std::make_unique<gmsltest::UsbBoard>(bed);
        control = std::make_shared<UVCCameraControlLinux>(gmsltest::UsbRecord());
    }
    std::unique_ptr<gmsltest::UsbBoard> board;
    std::shared_ptr<CameraControl> control;
};

// Only the first request is a GET_CUR on selector 1. The single register read that follows takes
// the two remaining requests, both on selector 6 and each 256 bytes long.
TEST_F(UsbChip, CarrierReadsTheFirmwareVersionOnceAndTunnelsIn256ByteRecords)
{
    // The serializer model sits on a fresh link of its own and answers the ID read with 0xBF.
    board->xu->plug(0x40, std::make_shared<kvtest::Max96717Model>(std::make_shared<kvtest::GmslLink>()));
    const GmslDevice device(0x40, gmsltest::UsbRecord(), control);
    uint8_t id = 0;
    EXPECT_EQ(device.ReadReg(kGmslDeviceIdRegister, id), 0);
    EXPECT_EQ(id, 0xBF);
    const auto requests = board->xu->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].selector, 1);
    EXPECT_EQ(requests[0].query, UVC_GET_CUR);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].selector, 6);
        EXPECT_EQ(requests[i].size, 256);
    }
}

// With a null control channel, construction logs exactly one error and the device has no carrier.
// Later reads and writes then return -1 without logging anything and without sending a single
// extension-unit request.
TEST_F(UsbChip, MissingControlChannelLeavesADeviceWithoutCarrier)
{
    kvtest::LogCapture log;
    const GmslDevice device(0x40, gmsltest::UsbRecord(), nullptr);
    EXPECT_FALSE(device.HasCarrier());
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
    // The first 13 characters are the "[GmslDevice][" part of the "[function][line] " prefix.
    EXPECT_EQ(log.messages()[0].substr(0, 13), "[GmslDevice][");
    EXPECT_NE(log.messages()[0].find("] Failed to create UVC camera control."), std::string::npos);

    log.clear();
    uint8_t value = 0;
    EXPECT_EQ(device.ReadReg(kGmslDeviceIdRegister, value), -1);
    EXPECT_EQ(device.WriteReg(0x14C8, 0x10), -1);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(board->xu->requests().empty());
}

// ---- the scan ----

// Remembers the log level at every probe and then raises it, as another thread might.
class LevelWatchingCamera : public gmsltest::UsbCamera {
public:
    using gmsltest::UsbCamera::UsbCamera;
    // The override records the log level that each probe sees and then raises it to INFO. This
    // shows whether the scan silences the log again before the next probe.
    int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* buffer) override
    {
        levels.push_back(KvLogger::GetLogLevel());
        KvLogger::SetLogLevel(KV_LOG_LEVEL_INFO);
        if (device == throwAt)
            throw std::runtime_error("bridge gone");
        return gmsltest::UsbCamera::GenericI2CRead(device, registerLength, reg, length, buffer);
    }
    std::vector<KV_LOG_LEVEL> levels;
    // The default of 0 never throws, because the scan probes only 0x03 to 0x77.
    uint8_t throwAt = 0;
};

class ChipScan : public UsbChip {
protected:
    // OpenCamera opens the camera and then clears the extension-unit log. The traffic of the open
    // itself is kept out of the transactions the scan tests inspect.
    template <class Camera = gmsltest::UsbCamera>
    std::shared_ptr<Camera> OpenCamera()
    {
        auto camera = std::make_shared<Camera>(gmsltest::UsbRecord());
        EXPECT_EQ(camera->Open(), 0);
        board->xu->clearLog();
        return camera;
    }
};

// The scan keeps the lowest-addressed deserializer, even when a serializer answers at a lower
// address. It lists every 0xBF chip in ascending address order and ignores any other ID. With no
// deserializer, the address is 0 and the model is empty.
TEST_F(ChipScan, LowestDeserializerAndEverySerializer)
{
    struct Case {
        const char* what;
        std::map<uint8_t, uint8_t> ids;  // address -> device ID
        uint8_t deserializer;
        std::string model;
        std::vector<uint8_t> serializers;
    };
    const std::vector<Case> cases{
        {"others ignored", {{0x29, 0x94}, {0x40, 0xBF}, {0x42, 0xBF}, {0x50, 0x33}}, 0x29, "MAX9296A", {0x40, 0x42}},
        {"serializer answers first", {{0x40, 0xBF}, {0x48, 0xA2}}, 0x48, "MAX96724", {0x40}},
        {"second deserializer ignored", {{0x27, 0x94}, {0x29, 0xA2}}, 0x27, "MAX9296A", {}},
        {"serializers on both sides", {{0x31, 0xBF}, {0x3F, 0xBE}, {0x77, 0xBF}}, 0x3F, "MAX96716A", {0x31, 0x77}},
        {"MAX96714", {{0x03, 0xC9}}, 0x03, "MAX96714", {}},
        {"nothing", {{0x50, 0x33}}, 0, "", {}},
    };
    auto camera = OpenCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All 128 seven-bit addresses are unplugged, so chips from the previous case cannot leak
        // into this one.
        for (unsigned address = 0; address < 0x80; ++address)
            board->xu->unplug(static_cast<uint8_t>(address));
        for (const auto& [address, id] : c.ids)
            board->xu->plug(address, IdChip(id));
        const GmslScanResult found = ScanGmslChips(*camera, false);
        EXPECT_EQ(found.deserializerAddress, c.deserializer);
        EXPECT_EQ(found.deserializerModel, c.model);
        EXPECT_EQ(found.serializerAddresses, c.serializers);
    }
}

// Chips at 0x00, 0x02, 0x78 and 0x7F lie outside the probed range, so none of them is found. Each
// probe is a one-byte read of the 16-bit ID register, done once per address from 0x03 through
// 0x77.
TEST_F(ChipScan, ProbesRegister000DOfAddresses03To77Once)
{
    for (uint8_t address : {0x00, 0x02, 0x78, 0x7F})
        board->xu->plug(address, IdChip(0x94));
    auto camera = OpenCamera();
    const GmslScanResult found = ScanGmslChips(*camera, false);
    EXPECT_EQ(found.deserializerAddress, 0);
    std::vector<uint8_t> probed;
    for (const auto& t : board->xu->transactions()) {
        EXPECT_TRUE(t.read);
        EXPECT_EQ(t.registerLength, 2);
        EXPECT_EQ(t.reg, kGmslDeviceIdRegister);
        EXPECT_EQ(t.length, 1);
        probed.push_back(t.address);
    }
    std::vector<uint8_t> expected;
    for (unsigned address = 0x03; address <= 0x77; ++address)
        expected.push_back(static_cast<uint8_t>(address));
    EXPECT_EQ(probed, expected);
}

// Every probe fails because nothing is plugged. The scan still leaves no log records, and
// afterwards the level is whatever it was before, including OFF and TRACE.
TEST_F(ChipScan, FailedProbesLeaveNoRecordsAndTheLevelComesBack)
{
    auto camera = OpenCamera();
    for (KV_LOG_LEVEL level : {KV_LOG_LEVEL_DEBUG, KV_LOG_LEVEL_OFF, KV_LOG_LEVEL_TRACE}) {
        kvtest::LogCapture log(level);
        ScanGmslChips(*camera, false);
        EXPECT_EQ(KvLogger::GetLogLevel(), level);
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(ChipScan, SilencesOnceOrBeforeEveryProbe)
{
    auto camera = OpenCamera<LevelWatchingCamera>();
    KvLogger::SetLogLevel(KV_LOG_LEVEL_DEBUG);
    ScanGmslChips(*camera, true);
    // 117 is the number of probed addresses, 0x77 - 0x03 + 1. With true, the level is set to OFF
    // again before every probe.
    EXPECT_EQ(camera->levels, std::vector<KV_LOG_LEVEL>(117, KV_LOG_LEVEL_OFF));
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_DEBUG);

    camera->levels.clear();
    ScanGmslChips(*camera, false);
    ASSERT_EQ(camera->levels.size(), 117u);
    // With false, the level is silenced only once. The first probe sees OFF, and the second
    // already sees the INFO that the first probe set.
    EXPECT_EQ(camera->levels[0], KV_LOG_LEVEL_OFF);
    EXPECT_EQ(camera->levels[1], KV_LOG_LEVEL_INFO);
    // The level read at the start comes back, not the one set meanwhile.
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_DEBUG);
}

// The probe at 0x30 throws. The exception passes out of ScanGmslChips, yet the WARN level read at
// the start is still restored.
TEST_F(ChipScan, LevelComesBackWhenAProbeThrows)
{
    auto camera = OpenCamera<LevelWatchingCamera>();
    camera->throwAt = 0x30;
    KvLogger::SetLogLevel(KV_LOG_LEVEL_WARN);
    EXPECT_THROW(ScanGmslChips(*camera, false), std::runtime_error);
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_WARN);
}

}  // namespace
