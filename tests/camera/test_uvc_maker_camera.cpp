// The maker's USB camera base: extension unit 3 of the bridge, the I2C tunnel payloads byte for
// byte, the firmware version, headers, resets and what opening reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/KvKaveloUVCCamera.h"
#include "harness/AP1302Model.h"
#include "harness/FakeCommand.h"
#include "harness/LogCapture.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/RegisterChip.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace uvc_maker_camera {

using kvtest::Bytes;
using Request = kvtest::MakerXuModel::Request;

// The MCU and the EEPROM are the two devices SetUp plugs behind the extension unit's tunnel.
constexpr uint8_t kMcu = 0x48;
constexpr uint8_t kEeprom = 0x54;

// The video node and the card name match the node installed at index 0. A different card name is
// passed in the boot-loader test.
cameraInfo UsbRecord(const std::string& cardName = "DRO Camera")
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "DRO-AR0234";
    info.cardName = cardName;
    info.videoNode = "/dev/video0";
    info.vendorId = 0x2b03;
    info.productId = 0x1234;
    return info;
}

// This class adds nothing beyond the inherited constructors, so the tests meet only the base
// class's own behaviour.
class PlainUvcCamera : public KvKaveloUVCCamera {
public:
    using KvKaveloUVCCamera::KvKaveloUVCCamera;
};

// Reads its flip from MCU register 0x3110 through the tunnel, as a family would.
class FlipReadingCamera : public KvKaveloUVCCamera {
public:
    using KvKaveloUVCCamera::KvKaveloUVCCamera;
    // Open triggers this tunnel read of MCU register 0x3110, as the expected requests in the Open
    // test show. The value and flag are written only when the read succeeds, and the read's result
    // is returned either way.
    int GetFlip(int& value, int& flag) override
    {
        uint8_t byte = 0;
        const int result = GenericI2CRead(kMcu, 2, 0x3110, 1, &byte);
        if (result == 0) {
            value = byte;
            flag = 0;
        }
        return result;
    }
};

// "SET 06 [91 02 31 00 00 02 ...]": selector, query and the payload without its zero tail.
std::string Show(const Request& r)
{
    Bytes data = r.data;
    // Trailing zero bytes that belong to the data are trimmed as well. For example, version bytes
    // 24 7 1 0 show as "[18 07 01]".
    while (!data.empty() && data.back() == 0)
        data.pop_back();
    // The selector and size are printed in decimal and the payload in hex, with " error" added
    // when the model refused the request.
    return std::string(r.query == UVC_SET_CUR ? "SET " : "GET ") + std::to_string(r.selector) + " " +
           std::to_string(r.size) + " [" + kvtest::toHex(data) + "]" + (r.error ? " error" : "");
}

std::vector<std::string> Show(const std::vector<Request>& requests)
{
    std::vector<std::string> out;
    for (const Request& r : requests)
        out.push_back(Show(r));
    return out;
}

class UvcMakerCamera : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        // Keeping the fake udevadm command in a member keeps it in place for as long as the
        // fixture exists.
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        node = kvtest::V4L2NodeModel::install(bed, 0, "DRO Camera");
        // The extension-unit model is attached to this node and answers the tunnel requests on
        // selector 6 with the devices plugged below.
        xu = kvtest::MakerXuModel::install(*node);
        ap1302 = std::make_shared<kvtest::AP1302Model>();
        mcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
        eeprom = std::make_shared<kvtest::RegisterChip>(2);
        xu->plug(kMcu, mcu);
        xu->plug(kEeprom, eeprom);
    }

    // A DRO-like camera (MCU at 0x48, header at MCU register 0x4000), opened; the log starts empty.
    template <class Camera = PlainUvcCamera>
    std::unique_ptr<Camera> OpenCamera(const cameraInfo& info = UsbRecord())
    {
        // Besides the record, the constructor takes two device addresses and a register; the
        // header test varies the last two and sees the header read move to that device and
        // register. Open's own requests are cleared afterwards, so each test sees only its own.
        auto camera = std::make_unique<Camera>(info, kMcu, kMcu, 0x4000);
        EXPECT_EQ(camera->Open(), 0);
        xu->clearLog();
        node->log().clear();
        return camera;
    }

    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    std::shared_ptr<kvtest::AP1302Model> ap1302;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;
    std::shared_ptr<kvtest::RegisterChip> eeprom;
};

// Each byte prints as at least two decimal digits and is never cut: 9 becomes "09" and 255 stays
// "255". Each call is one 4-byte GET_CUR on selector 1.
TEST_F(UvcMakerCamera, FirmwareVersionText)
{
    struct Case {
        std::array<uint8_t, 4> bytes;
        std::string text;
    };
    auto camera = OpenCamera();
    for (const Case& c : {Case{{24, 7, 1, 0}, "24.07.01.00"}, Case{{23, 5, 0, 1}, "23.05.00.01"},
                          Case{{100, 2, 255, 9}, "100.02.255.09"}}) {
        xu->setFirmwareVersion(c.bytes);
        std::string version;
        EXPECT_EQ(camera->GetUSBFirmwareVersion(version), 0);
        EXPECT_EQ(version, c.text);
        EXPECT_TRUE(camera->UsesShortTunnelPayload());
    }
    ASSERT_EQ(xu->requests().size(), 3u);
    for (const Request& r : xu->requests()) {
        EXPECT_EQ(r.selector, 1);
        EXPECT_EQ(r.query, UVC_GET_CUR);
        EXPECT_EQ(r.size, 4);
    }
}

// A leading zero byte counts as a failed read: the string is left unchanged and one error is
// logged.
TEST_F(UvcMakerCamera, FirmwareVersionWithLeadingZeroIsAFailure)
{
    auto camera = OpenCamera();
    xu->setFirmwareVersion({0, 7, 1, 0});
    kvtest::LogCapture log;
    std::string version = "keep";
    EXPECT_EQ(camera->GetUSBFirmwareVersion(version), -1);
    EXPECT_EQ(version, "keep");
    EXPECT_TRUE(camera->UsesShortTunnelPayload());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"UVC: Get Firmware Version Fail"});

    // The failNext call below makes the next one control query fail with EIO, so the second call
    // fails even with a valid version set.
    node->failNext(1, EIO, UVCIOC_CTRL_QUERY);
    xu->setFirmwareVersion({24, 7, 1, 0});
    EXPECT_EQ(camera->GetUSBFirmwareVersion(version), -1);
    EXPECT_EQ(version, "keep");
    EXPECT_EQ(log.count("UVC: Get Firmware Version Fail"), 2u);
}

// A tunnel read is a 256-byte SET_CUR on selector 6, followed by a GET_CUR of the same size whose
// reply carries the data after the request head.
TEST_F(UvcMakerCamera, TunnelReadPayloadAndReply)
{
    mcu->set(0x3100, Bytes{0x07, 0x80});
    auto camera = OpenCamera();
    uint8_t buffer[2] = {};
    EXPECT_EQ(camera->GenericI2CRead(kMcu, 2, 0x3100, 2, buffer), 0);
    EXPECT_EQ(buffer[0], 0x07);
    EXPECT_EQ(buffer[1], 0x80);

    const auto requests = xu->requests();
    ASSERT_EQ(requests.size(), 2u);
    Bytes expected(256, 0);
    // Byte 0 is the device address shifted left one bit, with bit 0 set for a read (0x48 gives
    // 0x91). Next come the register length 2, the address 31 00 and the big-endian data length 00
    // 02.
    const Bytes head = {0x91, 0x02, 0x31, 0x00, 0x00, 0x02};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(requests[0].query, UVC_SET_CUR);
    EXPECT_EQ(requests[0].selector, 6);
    EXPECT_EQ(requests[0].data, expected);
    EXPECT_EQ(requests[1].query, UVC_GET_CUR);
    EXPECT_EQ(requests[1].selector, 6);
    EXPECT_EQ(requests[1].size, 256);
    // With a 2-byte address the reply data start at offset 6, that is 4 plus the register length.
    expected[6] = 0x07;
    expected[7] = 0x80;
    EXPECT_EQ(requests[1].data, expected);
}

// A write needs only the SET: the data follow the head at offset 6, and the device byte has bit 0
// clear (0x90).
TEST_F(UvcMakerCamera, TunnelWritePayload)
{
    auto camera = OpenCamera();
    uint8_t data[2] = {0x12, 0x34};
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 2, 0x313E, 2, data), 0);
    const auto requests = xu->requests();
    ASSERT_EQ(requests.size(), 1u);
    Bytes expected(256, 0);
    const Bytes head = {0x90, 0x02, 0x31, 0x3E, 0x00, 0x02, 0x12, 0x34};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(requests[0].data, expected);
    EXPECT_EQ(requests[0].query, UVC_SET_CUR);
    EXPECT_EQ(mcu->get(0x313E, 2), (Bytes{0x12, 0x34}));
}

TEST_F(UvcMakerCamera, ShortRegisterAddressLayouts)
{
    eeprom->set(0x0000, Bytes{0xA0, 0xA1, 0xA2, 0xA3});
    auto small = std::make_shared<kvtest::RegisterChip>(1);
    small->set(0x42, Bytes{0x5A, 0x5B});
    xu->plug(0x30, small);
    auto camera = OpenCamera();

    uint8_t two[2] = {};
    // With a one-byte register only 0x42 of 0x1242 travels, and the reply data start at offset 5.
    EXPECT_EQ(camera->GenericI2CRead(0x30, 1, 0x1242, 2, two), 0);
    EXPECT_EQ(two[0], 0x5A);
    EXPECT_EQ(two[1], 0x5B);
    // Without a register address: the low register byte travels at offset 2, the length at 3..4,
    // and the reply data start at offset 4.
    uint8_t four[4] = {};
    EXPECT_EQ(camera->GenericI2CRead(kEeprom, 0, 0x77, 4, four), 0);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
    uint8_t one = 0x66;
    // The one-byte write sends 60 01 43 00 01 66: device byte, length, register, data length and
    // then the data.
    EXPECT_EQ(camera->GenericI2CWrite(0x30, 1, 0x43, 1, &one), 0);
    EXPECT_EQ(small->get(0x43), 0x66);

    EXPECT_EQ(Show(xu->requests()),
              (std::vector<std::string>{"SET 6 256 [61 01 42 00 02]", "GET 6 256 [61 01 42 00 02 5a 5b]",
                                        "SET 6 256 [a9 00 77 00 04]", "GET 6 256 [a9 00 77 00 a0 a1 a2 a3]",
                                        "SET 6 256 [60 01 43 00 01 66]"}));
}

// Each case is tried as both a read and a write. A refusal must come before any request reaches
// the bridge.
TEST_F(UvcMakerCamera, InvalidTunnelParametersFailBeforeAnyRequest)
{
    auto camera = OpenCamera();
    std::vector<uint8_t> buffer(512);
    struct Case {
        uint8_t registerLength;
        uint16_t length;
        bool nullBuffer;
        int result;
    };
    const Case cases[] = {
        // Device byte, register length, address and data length take 4 + n bytes of 256.
        {2, 250, false, 0},   {2, 251, false, -1}, {1, 251, false, 0}, {0, 252, false, 0}, {1, 252, false, -1},
        {3, 2, false, -1},    {4, 2, false, -1},  {2, 2, true, -1},
    };
    for (const Case& c : cases) {
        xu->clearLog();
        // A null buffer fails even when the sizes would fit.
        uint8_t* target = c.nullBuffer ? nullptr : buffer.data();
        EXPECT_EQ(camera->GenericI2CRead(kMcu, c.registerLength, 0x3100, c.length, target), c.result)
            << int(c.registerLength) << "/" << c.length;
        EXPECT_EQ(camera->GenericI2CWrite(kMcu, c.registerLength, 0x3100, c.length, target), c.result)
            << int(c.registerLength) << "/" << c.length;
        // No request is sent exactly when a call fails.
        EXPECT_EQ(xu->requests().empty(), c.result != 0);
    }
    // The trace gives two limits. With the flag false the bound is 512 bytes (6 + 506 fits, 6 +
    // 507 does not); with it true the bound is 256 (6 + 251 fails).
    EXPECT_EQ(camera->ValidateI2CParams(2, 250, false), 0);
    EXPECT_EQ(camera->ValidateI2CParams(2, 506, false), 0);
    EXPECT_EQ(camera->ValidateI2CParams(2, 507, false), -1);
    EXPECT_EQ(camera->ValidateI2CParams(2, 251, true), -1);
}

// Nothing is plugged at 0x21, so the model refuses the SET. The read then stops without a GET, and
// each call logs its own failure.
TEST_F(UvcMakerCamera, StalledTunnelIsLogged)
{
    auto camera = OpenCamera();
    kvtest::LogCapture log;
    uint8_t buffer[2] = {};
    EXPECT_EQ(camera->GenericI2CRead(0x21, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(camera->GenericI2CWrite(0x21, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"UVC: Generic I2C Read Fail", "UVC: Generic I2C Write Fail"}));
    // The read stopped after its refused SET.
    EXPECT_EQ(xu->requests().size(), 2u);
}

TEST_F(UvcMakerCamera, HeadersFromTheBootDataDeviceOfEachFamilyShape)
{
    // Bytes 1 to 143 hold their own index, so any offset slip in the copied struct shows up in the
    // memcmp.
    Bytes header(144, 0);
    header[0] = 3;
    for (size_t i = 1; i < header.size(); ++i)
        header[i] = static_cast<uint8_t>(i);
    mcu->set(0x4000, header);
    eeprom->set(0x0000, header);
    struct Case {
        uint8_t device;
        uint16_t reg;
        std::string head;
    };
    // Both the MCU at 0x4000 and the EEPROM at 0x0000 use a 2-byte register address; only the
    // device byte and the address differ.
    for (const Case& c : {Case{kMcu, 0x4000, "91 02 40 00"}, Case{kEeprom, 0x0000, "a9 02 00 00"}}) {
        auto camera = std::make_unique<PlainUvcCamera>(UsbRecord(), kMcu, c.device, c.reg);
        ASSERT_EQ(camera->Open(), 0);
        xu->clearLog();
        uint8_t version = 0;
        EXPECT_EQ(camera->GetHeaderVersion(version), 0);
        EXPECT_EQ(version, 3);
        std::unique_ptr<KvHeaderV3> v3;
        EXPECT_EQ(camera->GetBootdataHeaderV3(v3), 0);
        ASSERT_NE(v3, nullptr);
        EXPECT_EQ(std::memcmp(v3.get(), header.data(), sizeof(KvHeaderV3)), 0);
        std::unique_ptr<KvHeaderV2> v2;
        EXPECT_EQ(camera->GetBootdataHeaderV2(v2), 0);
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(std::memcmp(v2.get(), header.data(), sizeof(KvHeaderV2)), 0);
        const auto requests = Show(xu->requests());
        ASSERT_EQ(requests.size(), 6u);
        // The SETs ask for 1, 0x7d = 125 and 0x90 = 144 bytes: the version, the V3 header and the
        // V2 header. Each is followed by its GET, giving 6 requests.
        EXPECT_EQ(requests[0], "SET 6 256 [" + c.head + " 00 01]");
        EXPECT_EQ(requests[2], "SET 6 256 [" + c.head + " 00 7d]");
        EXPECT_EQ(requests[4], "SET 6 256 [" + c.head + " 00 90]");
    }
}

// With the EEPROM unplugged, reading the header fails, yet a zeroed header is still handed to the
// caller.
TEST_F(UvcMakerCamera, FailedHeaderReadStillHandsOutAZeroedHeader)
{
    xu->unplug(kEeprom);
    auto camera = std::make_unique<PlainUvcCamera>(UsbRecord(), 0x3D, kEeprom, 0x0000);
    ASSERT_EQ(camera->Open(), 0);
    std::unique_ptr<KvHeaderV3> v3;
    EXPECT_EQ(camera->GetBootdataHeaderV3(v3), -1);
    ASSERT_NE(v3, nullptr);
    const uint16_t fixChecksum = v3->fixChecksum;
    EXPECT_EQ(v3->headerVersion, 0);
    EXPECT_EQ(fixChecksum, 0);
}

TEST_F(UvcMakerCamera, ResetsAndBootLoaderSwitch)
{
    auto camera = OpenCamera();
    // The expected list below gives each command as a 1-byte SET: ResetUVC on selector 3, the
    // boot-loader switch on selector 2, and the ISP reset on selector 9 with 00 or 01 from its
    // argument.
    EXPECT_EQ(camera->ResetUVC(), 0);
    EXPECT_EQ(camera->EnterBootloaderMode(), 0);
    EXPECT_EQ(camera->ResetISP(false), 0);
    EXPECT_EQ(camera->ResetISP(true), 0);
    std::vector<std::string> shown;
    for (const Request& r : xu->requests())
        shown.push_back(std::to_string(r.selector) + (r.query == UVC_SET_CUR ? " SET " : " GET ") +
                        std::to_string(r.size) + " " + kvtest::toHex(r.data));
    EXPECT_EQ(shown, (std::vector<std::string>{"3 SET 1 01", "2 SET 1 01", "9 SET 1 00", "9 SET 1 01"}));

    kvtest::LogCapture log;
    // The next three control queries fail with EPIPE, one for each call, and each call logs its
    // own message.
    node->failNext(3, EPIPE, UVCIOC_CTRL_QUERY);
    EXPECT_EQ(camera->ResetUVC(), -1);
    EXPECT_EQ(camera->EnterBootloaderMode(), -1);
    EXPECT_EQ(camera->ResetISP(true), -1);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"UVC: Reset UVC Fail", "UVC: Enter Bootloader Mode Fail",
                                                         "UVC: Reset ISP Fail"}));
}

// Before Open the default flip is 0 and nothing has been sent. Open reads the firmware version
// (0x18 = 24) and then the flip through the tunnel.
TEST_F(UvcMakerCamera, OpenReadsTheVersionAndTheFlipDefault)
{
    mcu->set(0x3110, 2);
    auto camera = std::make_unique<FlipReadingCamera>(UsbRecord(), kMcu, kMcu, 0x4000);
    EXPECT_EQ(camera->GetDefaultFlip(), 0);
    EXPECT_TRUE(xu->requests().empty());
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(Show(xu->requests()),
              (std::vector<std::string>{"GET 1 4 [18 07 01]", "SET 6 256 [91 02 31 10 00 01]",
                                        "GET 6 256 [91 02 31 10 00 01 02]"}));
    EXPECT_EQ(camera->GetDefaultFlip(), 2);
    int min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(camera->GetISPImageProcessingRange(ISP_IMAGE_FLIP_MODE, min, max, step, def), 0);
    // The flip range runs from 0 to 3 in steps of 1, and its default is the value read at Open,
    // here 2.
    EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({0, 3, 1, 2}));

    // A later open reads it again.
    mcu->set(0x3110, 1);
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(camera->GetDefaultFlip(), 1);
}

TEST_F(UvcMakerCamera, BridgeInItsBootLoaderOpensWithoutTheFlip)
{
    mcu->set(0x3110, 2);
    // With this card name, Open reads the firmware version but skips the flip read, so the default
    // flip stays 0.
    auto camera = std::make_unique<FlipReadingCamera>(UsbRecord("Cypress UnknownBoot"), kMcu, kMcu, 0x4000);
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(Show(xu->requests()), std::vector<std::string>{"GET 1 4 [18 07 01]"});
    EXPECT_EQ(camera->GetDefaultFlip(), 0);
}

// Open still succeeds when the version read fails and the MCU is absent. The flip default stays 0
// and both failures are logged at error level.
TEST_F(UvcMakerCamera, FailedVersionOrFlipReadStillOpens)
{
    mcu->set(0x3110, 2);
    xu->setFirmwareVersion({0, 0, 0, 0});
    xu->unplug(kMcu);
    auto camera = std::make_unique<FlipReadingCamera>(UsbRecord(), kMcu, kMcu, 0x4000);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(camera->Open(), 0);
    EXPECT_EQ(camera->GetDefaultFlip(), 0);
    // Without a version the tunnel still speaks in 256-byte payloads.
    EXPECT_TRUE(camera->UsesShortTunnelPayload());
    const auto requests = xu->requests();
    // The second request is the refused 256-byte tunnel SET for the flip; its GET never follows.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].selector, 6);
    EXPECT_EQ(requests[1].size, 256);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"UVC: Get Firmware Version Fail", "UVC: Generic I2C Read Fail"}));
}

// The camera is never opened, so every call fails, the node is never opened and no ioctl reaches
// it.
TEST_F(UvcMakerCamera, ClosedCameraSendsNothing)
{
    auto camera = std::make_unique<PlainUvcCamera>(UsbRecord(), kMcu, kMcu, 0x4000);
    kvtest::LogCapture log;
    uint8_t buffer[2] = {};
    std::string version = "keep";
    EXPECT_EQ(camera->GetUSBFirmwareVersion(version), -1);
    EXPECT_EQ(camera->GenericI2CRead(kMcu, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(camera->ResetUVC(), -1);
    EXPECT_EQ(version, "keep");
    EXPECT_EQ(node->log().size(), 0u);
    EXPECT_EQ(node->openCount(), 0);
}

TEST_F(UvcMakerCamera, SensorFormatAndExposureDefaultThroughTheTunnel)
{
    // The width 0x0500 = 1280 and height 0x02D0 = 720 match the single 1280x720 row of the file
    // written below.
    mcu->set(0x3100, Bytes{0x05, 0x00, 0x02, 0xD0, 0x00, 0x01});
    char folder[] = "/tmp/kv-uvc-exposure-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The path is set before OpenCamera, so it is in place for everything the camera reads after
    // it is built.
    setenv("KAVELOSDK_CONFIG_PATH", folder, 1);
    std::ofstream(std::string(folder) + "/KvExposure.yaml")
        << "DRO:\n  sensors:\n    AR0234:\n      formats:\n        MJPG:\n          ranges:\n"
           "            - {width: 1280, height: 720, min: 40, max: 4000}\n";
    auto camera = OpenCamera();
    int min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(camera->GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_MAX_TIME, min, max, step, def), 0);
    EXPECT_EQ(def, 4000);
    EXPECT_EQ(camera->GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_MIN_TIME, min, max, step, def), 0);
    EXPECT_EQ(def, 40);
    // These cleanup lines still run when an EXPECT above fails, since EXPECT does not leave the
    // test.
    unsetenv("KAVELOSDK_CONFIG_PATH");
    std::filesystem::remove_all(folder);
}

}  // namespace uvc_maker_camera
}  // namespace
