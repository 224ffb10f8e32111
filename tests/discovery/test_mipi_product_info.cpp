// The product information of MIPI records: the bus and address read from a camera's I2C client
// name, the per-board readers, and the probe that reads the boot-data header of QAPU boards.
#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "discovery/I2cClientName.h"
#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {

using T = kvtest::MediaTopology;
using mipi_discovery::I2cClientAddress;

// ---- The bus and address part of a client name ------------------------------------------------------

struct SplitCase {
    const char* name;
    bool expressionFound;
    const char* expressionBus;
    const char* expressionAddress;
    bool scanFound;
    const char* scanBus;
    const char* scanAddress;
};

class ClientNameSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ClientNameSplitTest, BothSplitsReadBusAndAddress)
{
    const SplitCase& c = GetParam();
    I2cClientAddress expression;
    ASSERT_EQ(mipi_discovery::SplitByExpression(c.name, expression), c.expressionFound);
    if (c.expressionFound) {
        EXPECT_EQ(expression.bus, c.expressionBus);
        EXPECT_EQ(expression.address, c.expressionAddress);
    }
    I2cClientAddress scan;
    ASSERT_EQ(mipi_discovery::SplitByScan(c.name, scan), c.scanFound);
    if (c.scanFound) {
        EXPECT_EQ(scan.bus, c.scanBus);
        EXPECT_EQ(scan.address, c.scanAddress);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClientNameSplitTest,
    ::testing::Values(SplitCase{"qapu 2-0048", true, "2", "48", true, "2", "48"},
                      SplitCase{"qapo-ap1302 3-003c\n", true, "3", "3c", true, "3", "3c\n"},
                      SplitCase{"qapu 10-0048 extra", true, "10", "48", true, "10", "48"},
                      // Leading zeros: the expression drops two characters, the scan all zeros.
                      SplitCase{"qapu 2-0100", true, "2", "00", true, "2", "100"},
                      SplitCase{"qapu 2-00a0", true, "2", "a0", false, "", ""},
                      SplitCase{"qapu", false, "", "", false, "", ""},
                      SplitCase{"qapu 2", false, "", "", false, "", ""}));

TEST(ClientNameSplit, AddressWordOfOneCharacterThrows)
{
    I2cClientAddress address;
    EXPECT_THROW(mipi_discovery::SplitByExpression("qapu 2-4", address), std::out_of_range);
}

struct ApplyCase {
    const char* bus;
    const char* address;
    int32_t i2cBus;
    const char* i2cNode;
    uint8_t i2cAddress;
    bool error;
};

class ApplyAddressTest : public ::testing::TestWithParam<ApplyCase> {};

// Rule under test: conversion stops at the first failing field, but fields already converted
// before the failure keep their values.
TEST_P(ApplyAddressTest, FieldsConvertedBeforeAFailureStay)
{
    const ApplyCase& c = GetParam();
    // The capture holds only the records logged while this object lives, so the message count
    // below covers this one call.
    kvtest::LogCapture log;
    cameraInfo info;
    // "Reader" is the caller tag handed in; the checks below expect it as the first bracketed tag
    // of the error message.
    mipi_discovery::ApplyI2cClientAddress({c.bus, c.address}, info, "Reader");
    EXPECT_EQ(info.i2cBus, c.i2cBus);
    EXPECT_EQ(info.i2cNode, c.i2cNode);
    EXPECT_EQ(info.i2cAddress, c.i2cAddress);
    const auto messages = log.messages();
    // A successful conversion logs nothing, and a failed one logs exactly one message.
    ASSERT_EQ(messages.size(), c.error ? 1u : 0u);
    if (c.error) {
        // rfind from position 0 is a prefix test: the message must begin with "[Reader][".
        EXPECT_EQ(messages[0].rfind("[Reader][", 0), 0u);
        EXPECT_NE(messages[0].find("] Failed to convert i2c sub address: stoi"), std::string::npos);
    }
}

// Traced rows: "2","100" gives address 0x00 with no error, because 0x100 stored in the uint8_t
// field keeps only its low byte; "2","" fills bus 2 and node "/dev/i2c-2", then fails on the
// address and leaves it 0; "x","48" still sets node "/dev/i2c-x" from the raw bus text, but the
// bus stays 0 and the address is never converted.
INSTANTIATE_TEST_SUITE_P(Texts, ApplyAddressTest,
                         ::testing::Values(ApplyCase{"2", "48", 2, "/dev/i2c-2", 0x48, false},
                                           ApplyCase{"3", "3c\n", 3, "/dev/i2c-3", 0x3c, false},
                                           ApplyCase{"2", "100", 2, "/dev/i2c-2", 0x00, false},
                                           ApplyCase{"2", "", 2, "/dev/i2c-2", 0, true},
                                           ApplyCase{"x", "48", 0, "/dev/i2c-x", 0, true}));

// ---- Readers ----------------------------------------------------------------------------------------

class ProductInfoTest : public kvtest::TestbedTest {
protected:
    // Builds a fresh enumerator with an empty ConfigMap on each call and compares its return code
    // with expected: 0 by default, -1 where a pass must fail. The cameras gathered so far are
    // returned either way.
    std::vector<cameraInfo> Enumerate(int expected = 0)
    {
        KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
        std::vector<cameraInfo> cameras;
        EXPECT_EQ(enumerator.Enumerate(cameras), expected);
        return cameras;
    }

    // Writes devices into the same testbed `bed` that TestbedTest provides.
    kvtest::BoardBuilder board{bed};
};

// The i.MX 6 reader takes the first qualifying sub-device name in byte-wise order of the
// sub-device entries (as a shell's "v4l-subdev*" lists them).
TEST_F(ProductInfoTest, Imx6ReaderTakesTheFirstQualifyingSubdevName)
{
    kvtest::installBoard(bed, kvtest::Board::Imx6);
    board.video("/dev/video0", 0, {"mx6s-csi", "i.MX6S_CSI", "platform:21c4000.csi"});
    board.subdev(0, "mxc_mipi-csi.1");
    board.subdev(1, "qapu");                // qualifies, but names no bus
    board.subdev(10, "qapo-ap1302 5-003c");  // v4l-subdev10 comes before v4l-subdev2
    board.subdev(2, "qapu 4-0048");

    kvtest::LogCapture log;
    // Three sub-devices have a name that qualifies, yet only one record comes out: the reader
    // takes one name for the capture node.
    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    // The first qualifying entry is v4l-subdev10 with "qapo-ap1302 5-003c". So the type is QAPO,
    // and bus 5 and address 0x3c come from it, not from "qapu 4-0048" on v4l-subdev2.
    EXPECT_EQ(cameras[0].productType, KVCAM_PRODUCT_TYPE_QAPO);
    EXPECT_EQ(cameras[0].i2cBus, 5);
    EXPECT_EQ(cameras[0].i2cNode, "/dev/i2c-5");
    EXPECT_EQ(cameras[0].i2cAddress, 0x3c);
    // The node is v4l-subdev0 even though the name came from v4l-subdev10; the next test shows it
    // stays empty when that entry is absent.
    EXPECT_EQ(cameras[0].subdevNode, "/dev/v4l-subdev0");

    // Keeps only trace records carrying the reader's tag and cuts everything up to and including
    // the first "] ".
    std::vector<std::string> traces;
    for (const auto& record : log.records()) {
        if (record.level == KV_LOG_LEVEL_TRACE && record.message.rfind("[GetIMX6SMIPIProductInfo][", 0) == 0)
            traces.push_back(record.message.substr(record.message.find("] ") + 2));
    }
    // The name keeps its line end, and so does the address read up to the end of the line.
    ASSERT_EQ(traces.size(), 3u);
    // The blank after the kept line end is part of the traced text.
    EXPECT_EQ(traces[0], "qapo-ap1302 5-003c\n ");
    // The bus text "5" is traced without a line end.
    EXPECT_EQ(traces[1], "i2c_addr = 5");
    // Only a prefix is compared because the address trace carries the line end kept after "3c".
    EXPECT_EQ(traces[2].rfind("i2c_subaddr = 3c", 0), 0u);
}

TEST_F(ProductInfoTest, Imx6ReaderWithoutFirstSubdevNodeLeavesTheSubdevEmpty)
{
    kvtest::installBoard(bed, kvtest::Board::Imx6);
    board.video("/dev/video0", 0, {"mx6s-csi", "i.MX6S_CSI", "platform:21c4000.csi"});
    // The only sub-device is number 1. It still yields the QAPU type and address 0x48, but no node
    // is reported for it.
    board.subdev(1, "qapu 4-0048");

    kvtest::LogCapture log;
    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].productType, KVCAM_PRODUCT_TYPE_QAPU);
    EXPECT_EQ(cameras[0].i2cAddress, 0x48);
    EXPECT_EQ(cameras[0].subdevNode, "");
    // The missing entry is reported as a debug record with the reader's tag, not as an error, and
    // Enumerate still returns 0.
    bool failed = false;
    for (const auto& record : log.records())
        failed = failed || (record.level == KV_LOG_LEVEL_DEBUG &&
                            record.message.rfind("[GetIMX6SMIPIProductInfo][", 0) == 0 &&
                            record.message.find("] Failed to get subdev name") != std::string::npos);
    EXPECT_TRUE(failed);
}

// i.MX 8M Mini with kernel 6.6: the client directory is named by the whole bus-address part,
// also for a bus number of two digits.
TEST_F(ProductInfoTest, Imx8mMiniReaderFindsTheSubdevOfATwoDigitBus)
{
    kvtest::installBoard(bed, kvtest::Board::Imx8mMini);
    // A kernel release of 6.6 sets up the case the comment above describes for this board.
    kvtest::writeKernelRelease(bed, "6.6.3-lts");
    T t;
    // The client name "qapo 12-003c" has a two-digit bus, and its sub-device is number 4.
    auto sensor = t.entity("qapo 12-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(4).pads({T::SOURCE});
    auto capture = t.entity("csi capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    // An enabled, immutable link from the sensor's source pad to the capture sink pad forms the
    // active path.
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    // Media device 0 uses driver "imx-media". The capture entity answers with the three capability
    // texts given for it: driver, card and bus info.
    board.media(0, t, "imx-media", {{"csi capture", {"imx7-csi", "imx7-csi", "platform:32e20000.csi"}}});

    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    // The bus comes out as 12, so both digits of the bus are read.
    EXPECT_EQ(cameras[0].i2cBus, 12);
    EXPECT_EQ(cameras[0].i2cAddress, 0x3c);
    EXPECT_EQ(cameras[0].subdevNode, "/dev/v4l-subdev4");
    EXPECT_EQ(cameras[0].mediaDevicePath, "/dev/media0");
}

// The reader stops at the first media node that cannot be opened; without a camera client the
// sub-device lookup fails with a file-system error that ends the pass.
TEST_F(ProductInfoTest, Imx8mMiniReaderStopsAtTheFirstMissingMediaNode)
{
    kvtest::installBoard(bed, kvtest::Board::Imx8mMini);
    kvtest::writeKernelRelease(bed, "6.6.3-lts");
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto capture = t.entity("csi capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    // Only media device 1 is built, so /dev/media0 is the first node tried and cannot be opened.
    board.media(1, t, "imx-media", {{"csi capture", {"imx7-csi", "imx7-csi", "platform:32e20000.csi"}}});

    kvtest::LogCapture log;
    // The pass returns -1 and no record, although media1 holds a valid path.
    EXPECT_TRUE(Enumerate(-1).empty());
    bool reported = false;
    for (const auto& message : log.messages())
        reported = reported || message.rfind("KvMIPIEnumeratorV4L2::Enumerate error: filesystem error", 0) == 0;
    EXPECT_TRUE(reported);
}

// An active path whose sensor sub-device has no name in sysfs: no I2C data, family QAPO.
TEST_F(ProductInfoTest, ActivePathWithoutSysfsNameGivesQapoWithoutBus)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi4);
    T t;
    // The sensor gets only an interface with the sub-device major and minor base plus 7. No
    // sub-device node comes from the topology, so the node is added by hand below.
    auto sensor = t.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR)
                      .interface(MEDIA_INTF_T_V4L_SUBDEV, T::kV4l2Major, T::kSubdevMinorBase + 7)
                      .pads({T::SOURCE});
    auto image = t.entity("unicam-image", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), image.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "unicam", {{"unicam-image", {"unicam", "unicam", "platform:fe801000.csi"}}});
    // The sub-device node exists, its sysfs entry carries no name.
    kvtest::DeviceSpec node;
    // The spec sets path, subsystem, devnode and numbers but no name, so the sysfs entry has no
    // name to read.
    node.sysfsPath = "/sys/devices/platform/kvtest-sensor/video4linux/v4l-subdev7";
    node.subsystem = "video4linux";
    node.devnode = "/dev/v4l-subdev7";
    node.major = T::kV4l2Major;
    node.minor = T::kSubdevMinorBase + 7;
    bed.addDevice(node);

    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].subdevNode, "/dev/v4l-subdev7");
    // With no client name to split, the type falls back to QAPO, and all I2C fields keep their
    // empty or zero defaults.
    EXPECT_EQ(cameras[0].productType, KVCAM_PRODUCT_TYPE_QAPO);
    EXPECT_EQ(cameras[0].i2cNode, "");
    EXPECT_EQ(cameras[0].i2cBus, 0);
    EXPECT_EQ(cameras[0].i2cAddress, 0);
}

// ---- The QAPE probe ----------------------------------------------------------------------------------

struct ProbeCase {
    // Used as the test name suffix by the name generator of the instantiation.
    const char* name;
    kvtest::Bytes header;  // empty: no chip answers
    // The record expected after the probe: its product name, and its type.
    std::string productName;
    KV_CAMERA_PRODUCT_TYPE productType;
};

std::string FullName()
{
    // 5 + 59 = 64 bytes, which fills the 64-byte name field exactly, so the whole text survives.
    return "QAPU-" + std::string(59, 'X');
}

// 66 bytes: the 64-byte field keeps the first byte of the closing euro sign only.
std::string NameCutInsideACharacter()
{
    return "QAPU-" + std::string(58, 'X') + "\xe2\x82\xac";
}

// Joins the testbed fixture with parameters, so each header runs on its own new board.
class QapeProbeTest : public ProductInfoTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(QapeProbeTest, HeaderProductNameTellsQapeFromQapu)
{
    const ProbeCase& c = GetParam();
    // Every case builds the same path with client "qapu 1-0048", so only the chip's header differs
    // between cases.
    kvtest::installBoard(bed, kvtest::Board::Imx8mPlus);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "FSL Capture Media Device",
                {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e00000.isi"}}});
    // The bus model is made in every case so that its message log can be read. A chip at 0x48 is
    // added only when the case has a header.
    auto bus = board.bus(1);
    if (!c.header.empty())
        board.mcu(1, 0x48, c.header);

    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    // When the probe yields no name (version 2 or 4, or no chip), the product name falls back to
    // the card "mxc-isi-cap" and the type stays QAPU from the client name.
    EXPECT_EQ(cameras[0].productName, c.productName);
    EXPECT_EQ(cameras[0].productType, c.productType);
    EXPECT_EQ(cameras[0].cardName, "mxc-isi-cap");

    if (c.header.empty())
        return;
    // The version byte, then (for version 3) the whole header, both from register 0x4000.
    const auto messages = bus->messages();
    // header[0] is the version byte, and only version 3 leads to the second, full read.
    const bool v3 = c.header[0] == 3;
    // Each read is a two-byte register write followed by a read message. That gives two messages
    // for the version check, and four when the header follows.
    ASSERT_EQ(messages.size(), v3 ? 4u : 2u);
    EXPECT_EQ(messages[0].bytes, (kvtest::Bytes{0x40, 0x00}));
    EXPECT_EQ(messages[1].flags, I2C_M_RD);
    EXPECT_EQ(messages[1].bytes.size(), 1u);
    if (v3) {
        EXPECT_EQ(messages[2].bytes, (kvtest::Bytes{0x40, 0x00}));
        // The full header is read in one 125-byte message.
        EXPECT_EQ(messages[3].bytes.size(), 125u);
    }
    // Every message goes to 0x48, the address taken from the client name "qapu 1-0048".
    for (const auto& message : messages)
        EXPECT_EQ(message.address, 0x48);
}

kvtest::Bytes HeaderVersion4()
{
    // Starts from a valid version 3 header and changes only the version byte, so any difference
    // from the qape case comes from the version check alone.
    kvtest::Bytes header = kvtest::bootDataHeaderV3("QAPE-AR0144", 'M');
    header[0] = 4;
    return header;
}

// Expected names join the header's product name and its one-character variant with a dash:
// "QAPE-AR0144" and 'M' give "QAPE-AR0144-M", typed QAPE by the name. In the cut case the stray
// 64th byte is dropped too, leaving 63 bytes before "-C". Version 2, version 4 and silent cases
// keep the card name.
INSTANTIATE_TEST_SUITE_P(
    Headers, QapeProbeTest,
    ::testing::Values(
        ProbeCase{"qape", kvtest::bootDataHeaderV3("QAPE-AR0144", 'M'), "QAPE-AR0144-M", KVCAM_PRODUCT_TYPE_QAPE},
        ProbeCase{"qapu", kvtest::bootDataHeaderV3("QAPU-AR0234", 'C'), "QAPU-AR0234-C", KVCAM_PRODUCT_TYPE_QAPU},
        ProbeCase{"full_length_name", kvtest::bootDataHeaderV3(FullName(), 'C'), FullName() + "-C",
                  KVCAM_PRODUCT_TYPE_QAPU},
        ProbeCase{"name_cut_inside_a_character", kvtest::bootDataHeaderV3(NameCutInsideACharacter(), 'C'),
                  "QAPU-" + std::string(58, 'X') + "-C", KVCAM_PRODUCT_TYPE_QAPU},
        ProbeCase{"version2", kvtest::bootDataHeaderV2("QAPE-AR0144"), "mxc-isi-cap", KVCAM_PRODUCT_TYPE_QAPU},
        ProbeCase{"version4", HeaderVersion4(), "mxc-isi-cap", KVCAM_PRODUCT_TYPE_QAPU},
        ProbeCase{"silent", {}, "mxc-isi-cap", KVCAM_PRODUCT_TYPE_QAPU}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace
