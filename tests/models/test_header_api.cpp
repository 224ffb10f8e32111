// The camera header functions of the firmware family: the header version byte, the two header
// reads with their holders, and the sensor firmware version text built from the header.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KvFirmwareApi.h"
#include "ModelBoards.h"
#include "camera/KvGenericCamera.h"
#include "harness/LogCapture.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

using namespace modeltest;

// Copies the header struct's raw bytes, padding included, so the same helper can both feed a
// header to the MCU model's boot data and compare a returned holder against an all-zero buffer of
// the same size.
template <class Header>
Bytes BytesOf(const Header& header)
{
    Bytes out(sizeof(Header));
    std::memcpy(out.data(), &header, sizeof(Header));
    return out;
}

Bytes V2(uint8_t first, uint8_t second, uint8_t third)
{
    // Zero-initialised so every field but the version bytes is 0; V2(1, 2, 3) is expected to read
    // back as "01.02.03", each byte as at least two digits.
    KvHeaderV2 header{};
    header.headerVersion = 2;
    header.productVersion = first;
    header.versionMinor = second;
    header.versionPatch = third;
    return BytesOf(header);
}

Bytes V3(uint8_t zt0, uint8_t zt1, uint16_t vendor, uint16_t custom)
{
    KvHeaderV3 header{};
    header.headerVersion = 3;
    header.ztFwVersion[0] = zt0;
    header.ztFwVersion[1] = zt1;
    header.vendorFwVersion = vendor;
    header.customNumber = custom;
    return BytesOf(header);
}

class HeaderApi : public BoardsTest {};

TEST_F(HeaderApi, SensorFirmwareVersionText)
{
    struct Case {
        const char* name;
        Bytes header;
        int result;
        std::string text;
    };
    // The last two cases still return 0 but leave the caller's text untouched, so only header
    // versions 2 and 3 produce a version text; an erased header (0xFF) and version 1 are not
    // errors. Wider numbers are not cut to two digits: "100.07.1234.65535".
    const Case cases[] = {
        {"version 2", V2(1, 2, 3), 0, "01.02.03"},
        {"version 3", V3(24, 7, 1, 0), 0, "24.07.01.00"},
        {"wide numbers", V3(100, 7, 1234, 65535), 0, "100.07.1234.65535"},
        {"blank header", Bytes(144, 0xFF), 0, "unchanged"},
        {"version 1", Bytes(144, 0x01), 0, "unchanged"},
    };
    auto camera = std::make_shared<KvQAPUCamera>(MipiRecord());
    OpenQuietly(*camera);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One open camera serves every case, so each call must read the header the model holds at
        // that moment.
        mcu->setBootDataHeader(c.header);
        std::string text = "unchanged";
        EXPECT_EQ(KvGetSensorFirmwareVersion(camera, text), c.result);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(HeaderApi, SensorFirmwareVersionOverTheTunnel)
{
    mcu->setBootDataHeader(V3(24, 7, 1, 0));
    // A DRO camera over USB with a QAPU product type reaches the same MCU boot data and yields the
    // same text as the QAPU camera.
    auto camera = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(*camera);
    std::string text;
    EXPECT_EQ(KvGetSensorFirmwareVersion(camera, text), 0);
    EXPECT_EQ(text, "24.07.01.00");
}

TEST_F(HeaderApi, UnreadableHeaderVersionFailsTheSensorFirmwareVersion)
{
    kvtest::LogCapture log;
    std::string text = "unchanged";
    EXPECT_EQ(KvGetSensorFirmwareVersion(nullptr, text), -1);
    EXPECT_TRUE(log.contains("KvGetSensorFirmwareVersion: Invalid Camera Pointer"));

    // Not open: nothing to read the header through.
    auto closed = std::make_shared<KvQAPUCamera>(MipiRecord());
    EXPECT_EQ(KvGetSensorFirmwareVersion(closed, text), -1);

    auto generic = std::make_shared<KvGenericCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "Webcam"));
    log.clear();
    EXPECT_EQ(KvGetSensorFirmwareVersion(generic, text), -1);
    // The generic camera's refusal names KvGetHeaderVersion rather than
    // KvGetSensorFirmwareVersion, so the version text is refused at the header-version read,
    // before the caller's text is touched.
    EXPECT_TRUE(log.contains("Webcam: Cannot Support this Function: KvGetHeaderVersion"));
    EXPECT_EQ(text, "unchanged");
}

// The version byte as stored; a failed read is -1.
TEST_F(HeaderApi, HeaderVersion)
{
    auto camera = std::make_shared<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    // A DRA camera reads the version from byte 0 of its EEPROM: -1 before it is open, 255 from the
    // model's initial content, then 2 once that byte is written.
    EXPECT_EQ(KvGetHeaderVersion(camera), -1);
    OpenQuietly(*camera);
    EXPECT_EQ(KvGetHeaderVersion(camera), 255);
    eeprom->fill(0, Bytes{2});
    EXPECT_EQ(KvGetHeaderVersion(camera), 2);
    kvtest::LogCapture log;
    EXPECT_EQ(KvGetHeaderVersion(nullptr), -1);
    EXPECT_TRUE(log.contains("KvGetHeaderVersion: Invalid Camera Pointer"));
}

// An empty holder gets a zero-filled header whether or not the read succeeds.
TEST_F(HeaderApi, EmptyHoldersGetAHeader)
{
    auto closed = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    std::unique_ptr<KvHeaderV2> v2;
    std::unique_ptr<KvHeaderV3> v3;
    // Both reads fail on the closed camera, yet each empty holder comes back allocated and
    // zero-filled.
    EXPECT_EQ(KvGetBootdataHeaderV2(closed, v2), -1);
    EXPECT_EQ(KvGetBootdataHeaderV3(closed, v3), -1);
    ASSERT_NE(v2, nullptr);
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(BytesOf(*v2), Bytes(sizeof(KvHeaderV2), 0));
    EXPECT_EQ(BytesOf(*v3), Bytes(sizeof(KvHeaderV3), 0));

    mcu->setBootDataHeader(V3(24, 7, 1, 0));
    auto camera = std::make_shared<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    OpenQuietly(*camera);
    // A holder that already owns a header is filled in place; the test checks the pointer is the
    // same afterwards.
    KvHeaderV3* kept = v3.get();
    EXPECT_EQ(KvGetBootdataHeaderV3(camera, v3), 0);
    EXPECT_EQ(v3.get(), kept);
    EXPECT_EQ(v3->ztFwVersion[0], 24);

    std::unique_ptr<KvHeaderV3> none;
    kvtest::LogCapture log;
    // With a null camera the refusal comes first, so the empty holder stays null.
    EXPECT_EQ(KvGetBootdataHeaderV3(nullptr, none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.contains("KvGetBootdataHeaderV3: Invalid Camera Pointer"));
}

}  // namespace
