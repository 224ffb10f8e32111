// The simulated hardware of the MCU firmware tests: one board MCU reachable at once over the I2C
// bus of a MIPI board (/dev/i2c-4, address 0x48, sensor sub-device /dev/v4l-subdev0 named
// "qapu 4-0048") and behind the I2C tunnel of a USB bridge (/dev/video0, extension unit 3). The
// MCU hands the bus to a TI or an NXP boot loader model while it is in boot-loader mode, which
// selector 12 of the bridge, control 0x982900 of the sub-device or lines appended to the switch
// file /dev/kvtest-bsl (by hook commands) turn on and off.
//
// The boards are test-local subclasses of the maker bases that switch the boot loader the way the
// camera families do, so the upgrader runs here without an opened camera; the families' own
// forwarding is tested with the families.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvTypes.h"
#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "harness/BootModeSwitchFile.h"
#include "harness/Bytes.h"
#include "harness/DeviceSpec.h"
#include "harness/FakeCommand.h"
#include "harness/I2cBusModel.h"
#include "harness/MakerMcuModel.h"
#include "harness/MakerXuModel.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/QapuImageBuilder.h"
#include "harness/RegisterChip.h"
#include "harness/SleepLog.h"
#include "harness/TestbedTest.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/V4L2NodeModel.h"
#include "io/MIPICameraControl.h"

namespace mcutest {

using kvtest::Bytes;

constexpr uint8_t kMcu = 0x48;
constexpr int kBus = 4;
constexpr uint32_t kBslControl = 0x982900;
constexpr const char* kSubdev = "/dev/v4l-subdev0";
constexpr const char* kSwitchNode = "/dev/kvtest-bsl";

// The ways to the board every upgrade test runs over.
enum class Path { Usb256, Usb512, Mipi, Headless };

inline const char* PathName(Path path)
{
    switch (path) {
    case Path::Usb256: return "Usb256";
    case Path::Usb512: return "Usb512";
    case Path::Mipi: return "Mipi";
    default: return "Headless";
    }
}

// A USB board (DRO): the MCU behind the bridge's tunnel, boot-loader mode on selector 12.
class UsbBoard : public KvKaveloUVCCamera {
public:
    explicit UsbBoard(bool longPayload) : KvKaveloUVCCamera(Record(), kMcu, kMcu), longPayload(longPayload) {}

    static cameraInfo Record()
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_USB;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "DRO-AR0234";
        info.cardName = "Maker Camera";
        info.videoNode = "/dev/video0";
        info.vendorId = 0x2b03;
        info.productId = 0x1234;
        return info;
    }

    int Open() override
    {
        const int result = KvKaveloUVCCamera::Open();
        if (longPayload)
            shortTunnelPayload = false;
        return result;
    }
    int GetBSLMode(uint8_t& mode) override { return GetExtensionUnit(12, 1, &mode); }
    int SetBSLMode(uint8_t mode) override { return SetUnitByte(12, mode, "UVC: Set BSL Mode Fail"); }

private:
    bool longPayload;
};

// A MIPI board (QAPU): the MCU on the board's bus, boot-loader mode on the sensor sub-device.
class MipiBoard : public KvKaveloMIPICamera {
public:
    MipiBoard() : KvKaveloMIPICamera(Record(), kMcu, kMcu) { SetControl(std::make_shared<MIPICameraControl>(m_info)); }

    static cameraInfo Record()
    {
        cameraInfo info;
        info.interfaceType = INTERFACE_MIPI_CSI2;
        info.productType = KVCAM_PRODUCT_TYPE_QAPU;
        info.productName = "QAPU-AR0234-C";
        info.i2cBus = kBus;
        info.i2cNode = "/dev/i2c-" + std::to_string(kBus);
        info.i2cAddress = kMcu;
        info.subdevNode = kSubdev;
        return info;
    }

    int GetBSLMode(uint8_t& mode) override
    {
        v4l2_control control{kBslControl, 0};
        if (!m_control || m_control->GetV4L2Control(&control) != 0)
            return -1;
        mode = static_cast<uint8_t>(control.value);
        return 0;
    }
    int SetBSLMode(uint8_t mode) override
    {
        v4l2_control control{kBslControl, mode};
        return m_control && m_control->SetV4L2Control(&control) == 0 ? 0 : -1;
    }
};

class McuBoardTest : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        kvtest::setSleepDivisor(1000000);
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        mcu = std::make_shared<kvtest::MakerMcuModel>();
        mcu->setFirmwareVersion({24, 7, 1, 0});
        bus = kvtest::I2cBusModel::install(bed, kBus);
        bus->plug(kMcu, mcu);
        node = kvtest::V4L2NodeModel::install(bed, 0, "Maker Camera");
        xu = kvtest::MakerXuModel::install(*node);
        xu->plug(kMcu, mcu);
        auto board = mcu;
        xu->setBootLoaderListener([board](uint8_t mode) { board->setBootLoaderMode(mode); });
        InstallSubdev();
        switchFile = kvtest::BootModeSwitchFile::install(bed, "kvtest-bsl");
        mcu->followSwitch(switchFile);
    }

    void TearDown() override
    {
        if (!IsSkipped())
            ExpectOrderlyLoaders();
        for (const std::string& path : writtenImages)
            std::remove(path.c_str());
        kvtest::TestbedTest::TearDown();
    }

    // Whatever the test did, the loaders saw no frame out of order, and every USB read of a TI
    // answer named the frame it answers. Tests that replace the models check each in turn.
    void ExpectOrderlyLoaders()
    {
        if (!tiFramesReachNxp) {
            EXPECT_EQ(nxp->protocolErrors(), 0);
        }
        EXPECT_EQ(ti->headMismatches(), 0);
    }

    void InstallSubdev()
    {
        kvtest::DeviceSpec spec;
        spec.sysfsPath = bus->adapterPath() + "/4-0048/video4linux/v4l-subdev0";
        spec.subsystem = "video4linux";
        spec.devnode = kSubdev;
        spec.major = kvtest::V4L2NodeModel::kV4l2Major;
        spec.minor = 128;
        spec.attributes = {{"name", "qapu 4-0048\n"}};
        bed.addDevice(spec);
        subdev = std::make_shared<kvtest::V4L2NodeModel>(128);
        kvtest::V4L2NodeModel::Control control;
        control.id = kBslControl;
        control.max = 1;
        control.name = "Boot Loader Mode";
        subdev->addControl(control);
        auto board = mcu;
        subdev->setControlListener([board](uint32_t id, int32_t value) {
            if (id == kBslControl)
                board->setBootLoaderMode(static_cast<uint8_t>(value));
        });
        bed.attach(kSubdev, subdev);
    }

    void UseTi()
    {
        mcu->setMcuType(0);
        mcu->attachBootLoader(ti);
    }
    // The NXP loader at the MCU's address, or at an address of its own on both paths.
    void UseNxp(uint8_t address = kMcu)
    {
        mcu->setMcuType(1);
        mcu->attachBootLoader(nxp, address == kMcu);
        if (address != kMcu) {
            bus->plug(address, nxp);
            xu->plug(address, nxp);
        }
    }

    // A board camera for the path (the headless path has none: it builds its own).
    std::unique_ptr<KvKaveloCamera> MakeCamera(Path path)
    {
        if (path == Path::Mipi)
            return std::make_unique<MipiBoard>();
        if (path == Path::Headless)
            return nullptr;
        auto camera = std::make_unique<UsbBoard>(path == Path::Usb512);
        EXPECT_EQ(camera->Open(), 0);
        xu->setTunnelSize(path == Path::Usb512 ? 512 : 256);
        return camera;
    }

    std::string WriteImage(const Bytes& bytes, const std::string& name = "image.bin")
    {
        // Test cases run in parallel processes: each writes files of its own.
        const std::string path = ::testing::TempDir() + "mcufw-" + std::to_string(::getpid()) + "-" + name;
        writtenImages.push_back(path);
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    // Waits of at least `minimum` microseconds (the I2C pacing of the MIPI path left out).
    static std::vector<uint32_t> Waits(uint32_t minimum = 2000)
    {
        std::vector<uint32_t> out;
        for (uint32_t wait : kvtest::recordedSleeps())
            if (wait >= minimum)
                out.push_back(wait);
        return out;
    }

    std::vector<std::string> writtenImages;  // removed when the test ends
    std::unique_ptr<kvtest::FakeCommand> udevadm;
    std::shared_ptr<kvtest::MakerMcuModel> mcu;
    std::shared_ptr<kvtest::I2cBusModel> bus;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
    std::shared_ptr<kvtest::MakerXuModel> xu;
    std::shared_ptr<kvtest::V4L2NodeModel> subdev;
    std::shared_ptr<kvtest::BootModeSwitchFile> switchFile;
    std::shared_ptr<kvtest::TiBootLoaderModel> ti = std::make_shared<kvtest::TiBootLoaderModel>();
    std::shared_ptr<kvtest::NxpBootLoaderModel> nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
    // Set by a test whose TI client talks to an NXP loader (recovery): those frames are foreign to it.
    bool tiFramesReachNxp = false;
};

}  // namespace mcutest
