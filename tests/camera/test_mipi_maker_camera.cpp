// The maker's MIPI camera base: I2C message shapes on the board's bus, the boot-data header at MCU
// register 0x4000 and the refusals that happen before any transfer.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/KvKaveloMIPICamera.h"
#include "harness/AP1302Model.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/MakerMcuModel.h"
#include "harness/RegisterChip.h"
#include "harness/TestbedTest.h"

namespace {
namespace mipi_maker_camera {

using kvtest::Bytes;
using Message = kvtest::I2cBusModel::Message;

constexpr int kBus = 3;
constexpr uint8_t kMcu = 0x48;

cameraInfo BoardRecord(uint8_t address = kMcu)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "QAPU-AR0234";
    info.i2cBus = kBus;
    info.i2cNode = "/dev/i2c-" + std::to_string(kBus);
    info.i2cAddress = address;
    return info;
}

std::vector<std::string> Describe(const std::vector<Message>& messages)
{
    std::vector<std::string> out;
    for (const Message& m : messages) {
        char head[32];
        std::snprintf(head, sizeof(head), "%02x %s [", m.address, (m.flags & I2C_M_RD) ? "R" : "W");
        out.push_back(head + kvtest::toHex(m.bytes) + "]" + (m.acked ? "" : " NAK"));
    }
    return out;
}

class MipiMakerCamera : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        bus = kvtest::I2cBusModel::install(bed, kBus);
        ap1302 = std::make_shared<kvtest::AP1302Model>();
        mcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
        bus->plug(kMcu, mcu);
        camera = std::make_unique<KvKaveloMIPICamera>(BoardRecord(), kMcu, kMcu);
        ASSERT_EQ(camera->Open(), 0);
    }

    // One I2C_RDWR request per library call.
    size_t Transfers() const { return bus->log().count(I2C_RDWR); }

    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::AP1302Model> ap1302;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;
    std::unique_ptr<KvKaveloMIPICamera> camera;
};

// A register read goes out as one I2C_RDWR request that holds two messages: a write of the
// register address, then a read of the data.
TEST_F(MipiMakerCamera, RegisterReadIsOneCombinedTransfer)
{
    // The MCU model holds 0x07 0x80 at register 0x3100, which the read below must return in that
    // order.
    mcu->set(0x3100, Bytes{0x07, 0x80});
    uint8_t buffer[2] = {};
    // The arguments are the device, a register address length of 2, the register, a data length of
    // 2 and the buffer.
    EXPECT_EQ(camera->GenericI2CRead(kMcu, 2, 0x3100, 2, buffer), 0);
    EXPECT_EQ(Describe(bus->messages()), (std::vector<std::string>{"48 W [31 00]", "48 R [07 80]"}));
    EXPECT_EQ(Transfers(), 1u);
    EXPECT_EQ(buffer[0], 0x07);
    EXPECT_EQ(buffer[1], 0x80);
}

// The register length picks how many low-order bytes of the 32-bit address go out: 4 sends all of
// them, and 1 sends only the lowest.
TEST_F(MipiMakerCamera, RegisterAddressesGoMostSignificantByteFirst)
{
    // The MCU model is built over ap1302, so 0xF0001234 read through the MCU reaches this AP1302
    // register.
    ap1302->setRegister(0x1234, 0xBEEF);
    // This second chip at 0x30 lets a one-byte register length be checked on a device other than
    // the MCU.
    auto smallChip = std::make_shared<kvtest::RegisterChip>(1);
    smallChip->set(0x42, 0x5A);
    bus->plug(0x30, smallChip);
    uint8_t word[2] = {};
    uint8_t byte = 0;
    EXPECT_EQ(camera->GenericI2CRead(kMcu, 4, 0xF0001234, 2, word), 0);
    // 0x12345642 with register length 1 sends just 0x42, so the upper three bytes are dropped
    // without an error.
    EXPECT_EQ(camera->GenericI2CRead(0x30, 1, 0x12345642, 1, &byte), 0);
    EXPECT_EQ(Describe(bus->messages()), (std::vector<std::string>{"48 W [f0 00 12 34]", "48 R [be ef]",
                                                                   "30 W [42]", "30 R [5a]"}));
    // The 16-bit value 0xBEEF arrives high byte first, so word[0] is 0xBE.
    EXPECT_EQ(word[0], 0xBE);
    EXPECT_EQ(byte, 0x5A);
}

// A write carries the address bytes followed directly by the data in one message, with no separate
// read message.
TEST_F(MipiMakerCamera, RegisterWriteIsOneMessageOfAddressAndData)
{
    uint8_t data[2] = {0x12, 0x34};
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 2, 0x313E, 2, data), 0);
    EXPECT_EQ(Describe(bus->messages()), std::vector<std::string>{"48 W [31 3e 12 34]"});
    EXPECT_EQ(mcu->get(0x313E, 2), (Bytes{0x12, 0x34}));

    uint8_t value[2] = {0x00, 0x80};
    // Clearing the messages makes the next check see only the second write.
    bus->clearMessages();
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 4, 0xF000601A, 2, value), 0);
    // With a 4-byte address, 4 address bytes plus 2 data bytes give a 6-byte message.
    EXPECT_EQ(Describe(bus->messages()), std::vector<std::string>{"48 W [f0 00 60 1a 00 80]"});
}

// A raw read sends no register address: it is a single read message, and the model answers with
// the bytes stored from 0x0000.
TEST_F(MipiMakerCamera, RawReadIsOneReadMessage)
{
    mcu->set(0x0000, Bytes{1, 2, 3});
    uint8_t buffer[3] = {};
    EXPECT_EQ(camera->RawI2CRead(kMcu, 3, buffer), 0);
    EXPECT_EQ(Describe(bus->messages()), std::vector<std::string>{"48 R [01 02 03]"});
}

// Register lengths 1, 2 and 4 work elsewhere in this file, while 0, 3 and 5 are refused. The
// refusal goes to standard output rather than the library log, and it happens before any transfer.
TEST_F(MipiMakerCamera, InvalidRegisterLengthsAreReportedOnStandardOutput)
{
    uint8_t buffer[4] = {};
    for (uint8_t length : {0, 3, 5}) {
        // Capturing anew in each pass checks every length's two lines on their own.
        testing::internal::CaptureStdout();
        EXPECT_EQ(camera->GenericI2CRead(kMcu, length, 0x3100, 2, buffer), -1);
        EXPECT_EQ(camera->GenericI2CWrite(kMcu, length, 0x3100, 2, buffer), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "QAPU: Generic I2C Read Fail - Invalid regLen\nQAPU: Generic I2C Write Fail - Invalid regLen\n");
    }
    // An empty bus log shows that none of the six refused calls reached the bus.
    EXPECT_EQ(bus->log().size(), 0u);
    // The address helper throws for length 3, where the public calls return -1.
    EXPECT_THROW(camera->SetRegisterAddress(buffer, 3, 0x3100), std::invalid_argument);
}

TEST_F(MipiMakerCamera, WriteLongerThanTheMessageBufferIsRefused)
{
    // One byte past kMaxWriteData; the expected message below gives this as 513 against a limit of
    // 512.
    std::vector<uint8_t> data(KvKaveloMIPICamera::kMaxWriteData + 1, 0xAB);
    kvtest::LogCapture log;
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 4, 0xF0000000, static_cast<uint16_t>(data.size()), data.data()), -1);
    EXPECT_EQ(bus->log().size(), 0u);
    // The refusal leaves exactly one record at error level and sends nothing to the bus.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
    EXPECT_NE(log.messages()[0].find("Generic I2C Write Fail - data length 513 exceeds 512 bytes"), std::string::npos);

    // The largest write fits whole.
    data.pop_back();
    // 512 data bytes behind a 2-byte address make a single 514-byte message, as checked two lines
    // down.
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 2, 0x1000, static_cast<uint16_t>(data.size()), data.data()), 0);
    const auto messages = bus->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes.size(), 514u);
    // The last data byte lands at 0x1000 + 511, so the whole payload was written.
    EXPECT_EQ(mcu->get(0x1000 + 511), 0xAB);
}

TEST_F(MipiMakerCamera, HeadersComeFromRegister4000OfTheRecordsAddress)
{
    // The version 3 header is 125 bytes long, with its version in byte 0 and the product name from
    // offset 21.
    Bytes v3(125, 0);
    v3[0] = 3;
    const std::string name = "QAPU-AR0234-C";
    std::memcpy(v3.data() + 21, name.data(), name.size());
    mcu->set(0x4000, v3);

    uint8_t version = 0;
    // Each header call makes its own address write and read at 0x4000: 1 byte for the version, 125
    // bytes for V3 and 144 bytes for V2, as the expected messages show.
    EXPECT_EQ(camera->GetHeaderVersion(version), 0);
    EXPECT_EQ(version, 3);
    std::unique_ptr<KvHeaderV3> header;
    EXPECT_EQ(camera->GetBootdataHeaderV3(header), 0);
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->productName, name.c_str());
    std::unique_ptr<KvHeaderV2> header2;
    EXPECT_EQ(camera->GetBootdataHeaderV2(header2), 0);
    ASSERT_NE(header2, nullptr);
    EXPECT_EQ(Describe(bus->messages()),
              (std::vector<std::string>{"48 W [40 00]", "48 R [03]", "48 W [40 00]",
                                        "48 R [" + kvtest::toHex(v3) + "]", "48 W [40 00]",
                                        "48 R [" + kvtest::toHex(mcu->get(0x4000, 144)) + "]"}));
}

// No device answers at 0x50, yet Open succeeds, so the failure only shows at the first transfer.
TEST_F(MipiMakerCamera, FailedHeaderReadLeavesAZeroedHeaderWithTheCaller)
{
    KvKaveloMIPICamera absent(BoardRecord(0x50), 0x50, 0x50);
    ASSERT_EQ(absent.Open(), 0);
    std::unique_ptr<KvHeaderV3> header;
    EXPECT_EQ(absent.GetBootdataHeaderV3(header), -1);
    // Even on -1 the caller receives a header object, and every field checked in it is zero.
    ASSERT_NE(header, nullptr);
    const uint16_t fixChecksum = header->fixChecksum;  // a packed field: copy before comparing
    EXPECT_EQ(header->headerVersion, 0);
    EXPECT_EQ(fixChecksum, 0);
}

// Only version 3 yields a name: version 2 returns -1 and version 4 returns 0, and both leave the
// caller's string untouched.
TEST_F(MipiMakerCamera, HeaderProductNameByVersion)
{
    struct Case {
        uint8_t version;
        std::string stored;
        int result;
        std::string expected;
    };
    const std::string full(64, 'N');
    const Case cases[] = {
        {2, "QAPU-OLD", -1, "keep"},
        {4, "QAPU-NEW", 0, "keep"},
        {3, "QAPU-AR0234", 0, "QAPU-AR0234"},
        {3, full, 0, full},
    };
    // A 64-character name fills offsets 21 to 84; the 'X' at 85 must not appear, so the copy stops
    // at the field's end.
    for (const Case& c : cases) {
        Bytes header(125, 0);
        header[0] = c.version;
        std::memcpy(header.data() + 21, c.stored.data(), c.stored.size());
        header[85] = 'X';  // the byte after the name field
        mcu->set(0x4000, header);
        std::string name = "keep";
        EXPECT_EQ(camera->GetHeaderProductName(name), c.result) << int(c.version);
        EXPECT_EQ(name, c.expected);
    }
}

// Three separate 2-byte reads at 0x3100, 0x3102 and 0x3104 give the width (0x0780 = 1920) and the
// height (0x04B0 = 1200). The format code 0x0050 is expected back as "UYVY".
TEST_F(MipiMakerCamera, SensorFormatIsReadFromTheBoardController)
{
    mcu->set(0x3100, Bytes{0x07, 0x80, 0x04, 0xB0, 0x00, 0x50});
    int width = 0, height = 0;
    std::string format;
    EXPECT_EQ(camera->GetCurrentSensorFormat(width, height, format), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1200);
    EXPECT_EQ(format, "UYVY");
    EXPECT_EQ(Describe(bus->messages()), (std::vector<std::string>{"48 W [31 00]", "48 R [07 80]", "48 W [31 02]",
                                                                   "48 R [04 b0]", "48 W [31 04]", "48 R [00 50]"}));
}

// Nothing is plugged at 0x21. The retry count is left open, so only the first message, a NAK with
// no bytes, is checked.
TEST_F(MipiMakerCamera, NakedTransferFailsAfterTheChannelsRetries)
{
    uint8_t buffer[2] = {};
    EXPECT_EQ(camera->GenericI2CRead(0x21, 2, 0x3100, 2, buffer), -1);
    ASSERT_GE(Transfers(), 1u);
    EXPECT_EQ(Describe(bus->messages()).front(), "21 W [] NAK");
}

// Close succeeds twice. After it every call fails with its outputs untouched (version stays 7 and
// fd stays -5), and the bus sees nothing.
TEST_F(MipiMakerCamera, ClosedCameraTouchesNothing)
{
    EXPECT_EQ(camera->Close(), 0);
    EXPECT_EQ(camera->Close(), 0);
    uint8_t buffer[2] = {1, 2};
    EXPECT_EQ(camera->GenericI2CRead(kMcu, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(camera->GenericI2CWrite(kMcu, 2, 0x3100, 2, buffer), -1);
    EXPECT_EQ(camera->RawI2CRead(kMcu, 2, buffer), -1);
    uint8_t version = 7;
    EXPECT_EQ(camera->GetHeaderVersion(version), -1);
    EXPECT_EQ(version, 7);
    int fd = -5;
    EXPECT_EQ(camera->GetImageFd(&fd, 10), KV_OTHER_ERROR);
    EXPECT_EQ(camera->ReleaseImageFd(3), -1);
    EXPECT_EQ(fd, -5);
    EXPECT_EQ(bus->log().size(), 0u);
}

}  // namespace mipi_maker_camera
}  // namespace
