// The camera family classes: what each construction gives its bases, that building one touches
// no device, and where each family finds the current sensor format and its boot-data header.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ModelBoards.h"
#include "camera/KvCameraManager.h"
#include "harness/BoardBuilder.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;

class FamilyClasses : public BoardsTest {};

TEST_F(FamilyClasses, ConstructionGivesTheBasesTheirAddresses)
{
    struct Case {
        const char* name;
        std::shared_ptr<KvCamera> camera;
        uint8_t sensorFormatDevice;
        uint8_t bootDataDevice;
        uint16_t width, height, format;
    };
    // DRA reads its sensor format from device 0x3D and its boot data from 0x54, with registers
    // from 0x2000; the other two use a single device, 0x48 for the USB DRO and the 0x3C given in
    // the QAPU's record, with registers from 0x3100.
    const Case cases[] = {
        {"DRA", MakeCameraObject(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)), 0x3D, 0x54, 0x2000, 0x2002, 0x2012},
        {"DRO", MakeCameraObject(UsbRecord(KVCAM_PRODUCT_TYPE_RECOVERY)), 0x48, 0x48, 0x3100, 0x3102, 0x3104},
        {"QAPU", MakeCameraObject(MipiRecord(0x3C, KVCAM_PRODUCT_TYPE_QAPE)), 0x3C, 0x3C, 0x3100, 0x3102, 0x3104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A camera that is not a KvKaveloCamera casts to null, and the ASSERT then ends the test.
        auto maker = std::dynamic_pointer_cast<KvKaveloCamera>(c.camera);
        ASSERT_NE(maker, nullptr);
        EXPECT_EQ(maker->GetSensorFormatDeviceAddr(), c.sensorFormatDevice);
        EXPECT_EQ(maker->GetBootDataDeviceAddress(), c.bootDataDevice);
        EXPECT_EQ(maker->GetWidthRegisterAddr(), c.width);
        EXPECT_EQ(maker->GetHeightRegisterAddr(), c.height);
        EXPECT_EQ(maker->GetFormatRegisterAddr(), c.format);
        EXPECT_EQ(maker->GetDefaultFlip(), 0);
    }
    // No request reached the XU, the bus or the node, so construction and these getters work
    // without the device.
    EXPECT_TRUE(xu->requests().empty());
    EXPECT_TRUE(bus->messages().empty());
    EXPECT_TRUE(node->log().requests().empty());
}

// Which ISP properties each family has, and the throughput and frame-rate ranges: answered from
// the class and the camera's identity, without a request.
TEST_F(FamilyClasses, EachFamilyNamesTheIspPropertiesItHasAndItsRanges)
{
    // Copies a record and replaces only its product id and name, which is all that separates the
    // AR0821 and eHDR-id rows from their plain families.
    const auto record = [](cameraInfo info, uint16_t productId, const char* name) {
        info.productId = productId;
        info.productName = name;
        return info;
    };
    struct Case {
        const char* name;
        std::shared_ptr<KvCamera> camera;
        bool trigger, flash, ehdrMode, ehdrRatio;
        uint16_t throughputMaximum;
    };
    // In these rows eHDR mode comes with an AR0821 product name, while the DRA with id 0x55ed has
    // the eHDR ratio properties without the mode. Trigger belongs to DRO and QAPU, flash only to
    // the QAPU board types, and DRA throughput tops out at 1023 rather than 65535.
    const Case cases[] = {
        {"DRA", MakeCameraObject(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)), false, false, false, false, 1023},
        {"DRA AR0821", MakeCameraObject(record(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO), 0x0821, "DRA-AR0821")), false,
         false, true, true, 1023},
        {"DRA eHDR id", MakeCameraObject(record(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO), 0x55ed, "DRA-X")), false, false,
         false, true, 1023},
        {"DRO", MakeCameraObject(UsbRecord(KVCAM_PRODUCT_TYPE_RECOVERY)), true, false, false, false, 65535},
        {"DRO of a QAPU board", MakeCameraObject(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU)), true, true, false, false, 65535},
        {"QAPU", MakeCameraObject(MipiRecord()), true, true, false, false, 65535},
        {"QAPU AR0821", MakeCameraObject(record(MipiRecord(), 0, "QAPU-AR0821-C")), true, true, true, true, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto maker = std::dynamic_pointer_cast<KvKaveloCamera>(c.camera);
        ASSERT_NE(maker, nullptr);
        EXPECT_TRUE(maker->HasISPProperty(ISP_IMAGE_BRIGHTNESS));
        EXPECT_TRUE(maker->HasISPProperty(ISP_IMAGE_FLIP_MODE));
        EXPECT_FALSE(maker->HasISPProperty(ISP_IMAGE_IMU_MODE));
        EXPECT_EQ(maker->HasISPProperty(ISP_IMAGE_TRIGGER_MODE), c.trigger);
        EXPECT_EQ(maker->HasISPProperty(ISP_IMAGE_FLASH_MODE), c.flash);
        EXPECT_EQ(maker->HasISPProperty(ISP_IMAGE_EHDR_MODE), c.ehdrMode);
        // The exposure-count property follows the eHDR-mode column, and the ATM maximum follows
        // the ratio column.
        EXPECT_EQ(maker->HasISPProperty(ISP_EHDR_EXPOSURE_MAX_NUMBER), c.ehdrMode);
        EXPECT_EQ(maker->HasISPProperty(ISP_EHDR_RATIO_MIN), c.ehdrRatio);
        EXPECT_EQ(maker->HasISPProperty(ISP_EHDR_ATM_MAX), c.ehdrRatio);
        // Starting with low above high means the checks pass only if the call writes both ends.
        uint16_t low = 1, high = 0;
        EXPECT_EQ(maker->GetThroughPutRange(low, high), 0);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, c.throughputMaximum);
        uint8_t slowest = 1, fastest = 0;
        EXPECT_EQ(maker->GetMaxFPSRange(slowest, fastest), 0);
        EXPECT_EQ(slowest, 0);
        EXPECT_EQ(fastest, 255);
    }
    EXPECT_TRUE(xu->requests().empty());
    EXPECT_TRUE(bus->messages().empty());
}

// Operations the families do not provide keep the base result, without a request.
TEST_F(FamilyClasses, OtherOperationsKeepTheBaseResult)
{
    // Both JPEG quality calls return -1 on an open QAPU camera and send nothing to the XU or the
    // bus.
    KvQAPUCamera qapu(MipiRecord());
    OpenQuietly(qapu);
    int value = 0, flag = 0;
    EXPECT_EQ(qapu.GetJPEGQuality(value, flag), -1);
    EXPECT_EQ(qapu.SetJPEGQuality(50), -1);
    EXPECT_TRUE(xu->requests().empty());
    EXPECT_TRUE(bus->messages().empty());
}

TEST_F(FamilyClasses, DraReadsTheSensorFormatFromTheIspAt0x3D)
{
    // The AP1302 model holds 1920 × 1080 with format code 0x0050, which the camera reports as
    // "UYVY".
    ap1302->setRegister(0x2000, 1920);
    ap1302->setRegister(0x2002, 1080);
    ap1302->setRegister(0x2012, 0x0050);
    KvDRACamera camera(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO));
    OpenQuietly(camera);
    int width = 0, height = 0;
    std::string format;
    ASSERT_EQ(camera.GetCurrentSensorFormat(width, height, format), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(format, "UYVY");
    // Exactly three XU transactions: the first is addressed to 0x3D, and the third goes to the
    // format register 0x2012.
    ASSERT_EQ(xu->transactions().size(), 3u);
    EXPECT_EQ(xu->transactions()[0].address, 0x3D);
    EXPECT_EQ(xu->transactions()[2].reg, 0x2012u);
}

TEST_F(FamilyClasses, McuFamiliesReadTheSensorFormatFromTheMcu)
{
    // One MCU model serves both cameras, so the same 1280 × 800 with format code 0x01, reported as
    // "MJPG", comes back from each.
    mcu->setSensorFormat(1280, 800, 0x01);
    KvDROCamera dro(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU));
    KvQAPUCamera qapu(MipiRecord());
    OpenQuietly(dro);
    OpenQuietly(qapu);
    for (KvKaveloCamera* camera : {static_cast<KvKaveloCamera*>(&dro), static_cast<KvKaveloCamera*>(&qapu)}) {
        int width = 0, height = 0;
        std::string format;
        ASSERT_EQ(camera->GetCurrentSensorFormat(width, height, format), 0);
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 800);
        EXPECT_EQ(format, "MJPG");
    }
}

// DRA keeps its header at offset 0 of the EEPROM at 0x54; the MCU families at MCU register 0x4000.
TEST_F(FamilyClasses, BootDataHeadersComeFromTheFamilysDevice)
{
    // Different product names on the EEPROM and on the MCU show which device each family reads its
    // header from.
    eeprom->fill(0, kvtest::bootDataHeaderV3("QAPO-AR0234", 'C'));
    mcu->setBootDataHeader(kvtest::bootDataHeaderV3("QAPU-AR0821", 'M'));
    struct Case {
        std::unique_ptr<KvKaveloCamera> camera;
        const char* productName;
    };
    Case cases[] = {
        {std::make_unique<KvDRACamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPO)), "QAPO-AR0234"},
        {std::make_unique<KvDROCamera>(UsbRecord(KVCAM_PRODUCT_TYPE_QAPU)), "QAPU-AR0821"},
        {std::make_unique<KvQAPUCamera>(MipiRecord()), "QAPU-AR0821"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.productName);
        OpenQuietly(*c.camera);
        uint8_t version = 0;
        ASSERT_EQ(c.camera->GetHeaderVersion(version), 0);
        EXPECT_EQ(version, 3);
        std::unique_ptr<KvHeaderV3> header;
        ASSERT_EQ(c.camera->GetBootdataHeaderV3(header), 0);
        EXPECT_STREQ(header->productName, c.productName);
    }
    // A blank EEPROM reads 0xFF as its version.
    eeprom->fill(0, Bytes(125, 0xFF));
    uint8_t version = 0;
    ASSERT_EQ(cases[0].camera->GetHeaderVersion(version), 0);
    EXPECT_EQ(version, 0xFF);
}

}  // namespace
