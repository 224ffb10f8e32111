// The link-margin test on the camera family classes as discovery creates them: DRA and DRO over
// USB, QAPU on an NVIDIA board.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "GmslBench.h"
#include "KvGmslApi.h"
#include "harness/TestbedTest.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

using gmsltest::DesModel;

// Fixture for the family-camera runs; Degrade sets the same pair of error floors on whichever
// cable a case builds, so every family should arrive at the same two margins.
class FamilyCamera : public kvtest::TestbedTest {
protected:
    // Both directions measure with errors below 200 mV forward and 125 mV reverse.
    void Degrade(gmsltest::LinkHardware& hardware)
    {
        hardware.cable->setForwardErrorFloor(200);
        hardware.cable->setReverseErrorFloor(125);
    }
    // The result starts as {1, 2}, which matches none of the expected margins, so a field the run
    // leaves unwritten fails the comparison.
    GMSLMarginResult result{1, 2};
};

TEST_F(FamilyCamera, UsbFamiliesMeasureBehindTheirTunnel)
{
    gmsltest::UsbBoard board(bed);
    gmsltest::LinkHardware hardware(DesModel::MAX96724, 0);
    // The deserializer answers at 0x27 and the serializer at 0x40 behind the USB tunnel, where the
    // run's scan must find them.
    board.xu->plug(0x27, hardware.des);
    board.xu->plug(0x40, hardware.ser);
    Degrade(hardware);

    cameraInfo dra = gmsltest::UsbRecord();
    cameraInfo dro = gmsltest::UsbRecord();
    // The second record differs from the first in product type and name; SCOPED_TRACE prints
    // productName, so a failure shows which of the two cameras produced it.
    dro.productType = KVCAM_PRODUCT_TYPE_QAPU;
    dro.productName = "DRO-GMSL";
    const std::vector<std::shared_ptr<KvCamera>> cameras{std::make_shared<KvDRACamera>(dra),
                                                         std::make_shared<KvDROCamera>(dro)};
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera->GetCameraInfo().productName);
        ASSERT_EQ(camera->Open(), 0);
        // Reset before each camera so the second camera cannot pass on values the first one wrote.
        result = {1, 2};
        EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, {}), 0);
        // 204 is the first forward amplitude of 409 mV minus the last passing 205 mV. 120 is the
        // reverse start of 250 mV minus the last passing 130 mV.
        EXPECT_EQ(result.forwardMargin, 204);
        EXPECT_EQ(result.reverseMargin, 120);
        camera->Close();
    }
}

TEST_F(FamilyCamera, QapuOnAnNvidiaBoard)
{
    // Installs a simulated I2C bus numbered 30 on the testbed. The deserializer is plugged at 0x48
    // and the serializer at 0x40 on it, with no USB tunnel in between.
    auto bus = kvtest::I2cBusModel::install(bed, 30);
    gmsltest::LinkHardware hardware(DesModel::MAX9296A, 0);
    bus->plug(0x48, hardware.des);
    bus->plug(0x40, hardware.ser);
    // The client records and the two uevent files create sysfs paths that relate the sensor client
    // 30-0010 to the serializer 30-0040, and the serializer to channel 0 of the deserializer
    // 30-0048. The written content is only a newline.
    bed.addFromString(bus->clientRecords(0x40, "max96717"));
    bed.writeFile("/sys/bus/i2c/devices/30-0010/supplier:i2c:30-0040/uevent", "\n");
    bed.writeFile("/sys/bus/i2c/devices/30-0048/channel-0/30-0040/uevent", "\n");
    Degrade(hardware);

    // Bus 30 and address 0x10 match the 30-0010 client that the sysfs paths above hang from.
    auto camera = std::make_shared<KvQAPUCamera>(gmsltest::MipiRecord(30, 0x10, 2));
    ASSERT_EQ(camera->Open(), 0);
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, {}), 0);
    EXPECT_EQ(result.forwardMargin, 204);
    EXPECT_EQ(result.reverseMargin, 120);
}

}  // namespace
