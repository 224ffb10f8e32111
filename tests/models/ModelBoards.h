// The simulated hardware of the camera-family tests: one MCU object with an AP1302 behind it,
// reachable at once over the I2C bus of a MIPI board (/dev/i2c-4, address 0x48) and behind the
// I2C tunnel of a USB bridge (/dev/video0, extension unit 3); on the same bridge the AP1302 also
// answers extension-unit selector 5 and the I2C address 0x3D, and the boot-data EEPROM sits at
// 0x54/0x55.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <linux/usb/video.h>

#include "harness/AP1302Model.h"
#include "harness/BootDataEepromModel.h"
#include "harness/FakeCommand.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"
#include "KvTypes.h"

namespace modeltest {

using kvtest::Bytes;

constexpr uint8_t kMcu = 0x48;
constexpr int kBus = 4;

inline cameraInfo UsbRecord(KV_CAMERA_PRODUCT_TYPE product, const std::string& name = "DRO-AR0234")
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = product;
    info.productName = name;
    info.cardName = "Maker Camera";
    info.videoNode = "/dev/video0";
    info.vendorId = 0x2b03;
    info.productId = 0x1234;
    return info;
}

inline cameraInfo MipiRecord(uint8_t address = kMcu, KV_CAMERA_PRODUCT_TYPE product = KVCAM_PRODUCT_TYPE_QAPU)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = product;
    info.productName = "QAPU-AR0234-C";
    info.i2cBus = kBus;
    info.i2cNode = "/dev/i2c-" + std::to_string(kBus);
    info.i2cAddress = address;
    return info;
}

// "[Function][123] text" -> "[Function] text", for messages whose source line may move.
inline std::string WithoutLine(const std::string& message)
{
    return std::regex_replace(message, std::regex(R"(^(\[[^\]]*\])\[[0-9]+\])"), "$1");
}

inline std::vector<std::string> WithoutLines(const std::vector<std::string>& messages)
{
    std::vector<std::string> out;
    for (const std::string& m : messages)
        out.push_back(WithoutLine(m));
    return out;
}

// "SET 6 256 [91 04 f0 00 12 34 00 02]": selector, size and the payload without its zero tail.
inline std::string Show(const kvtest::MakerXuModel::Request& r)
{
    Bytes data = r.data;
    while (!data.empty() && data.back() == 0)
        data.pop_back();
    return std::string(r.query == UVC_SET_CUR ? "SET " : "GET ") + std::to_string(r.selector) + " " +
           std::to_string(r.size) + " [" + kvtest::toHex(data) + "]" + (r.error ? " error" : "");
}

inline std::vector<std::string> Show(const std::vector<kvtest::MakerXuModel::Request>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests)
        out.push_back(Show(r));
    return out;
}

// "W 48 [f0 00 12 34]" / "R 48 [ab cd]": the messages on the bus.
inline std::vector<std::string> Show(const std::vector<kvtest::I2cBusModel::Message>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages) {
        char address[8];
        std::snprintf(address, sizeof(address), "%02x", m.address);
        out.push_back(std::string((m.flags & 0x0001) ? "R " : "W ") + address + " [" + kvtest::toHex(m.bytes) + "]" +
                      (m.acked ? "" : " nak"));
    }
    return out;
}

class BoardsTest : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        ap1302 = std::make_shared<kvtest::AP1302Model>();
        mcu = std::make_shared<kvtest::MakerMcuModel>(ap1302);
        bus = kvtest::I2cBusModel::install(bed, kBus);
        bus->plug(kMcu, mcu);
        node = kvtest::V4L2NodeModel::install(bed, 0, "Maker Camera");
        xu = kvtest::MakerXuModel::install(*node);
        xu->plug(kMcu, mcu);
        xu->plug(0x3D, ap1302);
        xu->plugIsp(ap1302);
        eeprom = std::make_shared<kvtest::BootDataEepromModel>();
        eeprom->plugInto(*xu);
    }

    // Opens the camera and empties every log, so a test sees only its own requests.
    template <class Camera>
    void OpenQuietly(Camera& camera)
    {
        ASSERT_EQ(camera.Open(), 0);
        ClearLogs();
    }
    void ClearLogs()
    {
        xu->clearLog();
        bus->clearMessages();
        ap1302->clearLog();
    }

    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::shared_ptr<kvtest::AP1302Model> ap1302;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;
    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    std::shared_ptr<kvtest::BootDataEepromModel> eeprom;
};

}  // namespace modeltest
