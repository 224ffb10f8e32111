// The library's writes under the write lock: while another program holds the camera's (or the
// bridges') lock, every write is refused before it reaches the board, with the documented result
// and the holder named, and the memory stays as it was; once the holder is gone the write goes.
// The section writes with progress report rising percentages up to 100 as they program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvFirmwareApi.h"
#include "KvSensorApi.h"
#include "LockHolder.h"
#include "harness/LogCapture.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/UniqueFd.h"
#include "harness/UsbDeviceTree.h"
#include "models/KvDRACamera.h"
#include "models/McuBoardCameras.h"

namespace {

using kvtest::Bytes;
using locktest::LockHolder;
using modeltest::Family;

// Control id that the subdevice listener in SetUp treats as a boot loader mode request; every
// other control id is ignored there.
constexpr uint32_t kBootLoaderControl = 0x982900;

// Deterministic bytes from a seed. The i * 7 term alone would repeat every 256 bytes, so i >> 8
// shifts each 256-byte block. For seed 0x31, byte 0 is 0x31, byte 1 is 0x38, and byte 256 is 0x32
// rather than 0x31. A byte depends only on its index and the seed, so a shorter Pattern equals the
// start of a longer one with the same seed.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Fixed intrinsics for the intrinsics writes. The progress test compares flash against
// BuildCalibrationBlock of this same value, so both uses must keep getting identical fields.
KvIntrinsics Sample()
{
    KvIntrinsics intrinsics;
    intrinsics.w = 1920;
    intrinsics.h = 1080;
    intrinsics.fx = 1400.5f;
    intrinsics.fy = 1402.25f;
    intrinsics.cx = 960.5f;
    intrinsics.cy = 540.25f;
    intrinsics.model = KV_DIST_MODEL_RADTAN;
    const float coeffs[5] = {-0.25f, 0.125f, -0.0625f, 0.001f, -0.002f};
    std::copy(coeffs, coeffs + 5, intrinsics.coeffs);
    return intrinsics;
}

class LockedWrites : public modeltest::McuBoardsTest {
protected:
    void SetUp() override
    {
        modeltest::McuBoardsTest::SetUp();
        // The base may skip the test, and then nothing below is set up; TearDown still runs, with
        // no files to remove.
        if (IsSkipped())
            return;
        kvtest::setSleepDivisor(1000000);
        usb = std::make_unique<kvtest::UsbDeviceTree>(bed);
        // One USB device at port "1-1". The *AtLocation bridge writes name that port, and the
        // bridge tests' cameras have a location path ending in usb1/1-1.
        usb->add("1-1", 0x04b4, 0x00f3, "480");
        // Boot loader mode requests on both paths, the extension unit and the subdevice control,
        // reach the MCU model, whose modeRequests() the refusal tests expect to stay empty. The
        // model is captured by copy rather than through this.
        auto board = mcu;
        xu->setBootLoaderListener([board](uint8_t mode) { board->setBootLoaderMode(mode); });
        subdev->setControlListener([board](uint32_t id, int32_t value) {
            if (id == kBootLoaderControl)
                board->setBootLoaderMode(static_cast<uint8_t>(value));
        });
    }

    void TearDown() override
    {
        // Removes each file WriteFile made, before the base tears the test bed down.
        for (const std::string& path : files)
            std::remove(path.c_str());
        modeltest::McuBoardsTest::TearDown();
    }

    void UseTi()
    {
        // TI loader with a 0x20000-byte flash of Pattern seed 0x31. The refused-write tests
        // snapshot that whole range, and SectionProgress checks that its first 0x800 bytes
        // survive.
        mcu->setMcuType(0);
        mcu->attachBootLoader(ti);
        ti->setFlash(0, Pattern(0x20000, 0x31));
    }

    void UseNxp()
    {
        // Same as UseTi for the NXP loader, whose flash is 0x40000 bytes; the erase-all test
        // expects every byte of it to become 0xFF.
        mcu->setMcuType(1);
        mcu->attachBootLoader(nxp);
        nxp->setFlash(0, Pattern(0x40000, 0x31));
    }

    // An MCU image with product and calibration records at the sections of its MCU.
    std::string SectionImage(bool forNxp)
    {
        kvtest::QapuImageBuilder image = forNxp ? kvtest::QapuImageBuilder::nxp() : kvtest::QapuImageBuilder();
        // Calibration record address for each MCU; the product record sits 0x400 above it, at
        // 0x1FC00 on TI, the address the refused-write test reads back. The two 0x400-byte records
        // end exactly at the flash size UseTi or UseNxp sets: 0x1F800 + 0x800 = 0x20000, and
        // 0x3F800 + 0x800 = 0x40000.
        const uint32_t calibration = forNxp ? 0x3F800 : 0x1F800;
        // The product and calibration records get different seeds (0x44 and 0x55), and both differ
        // from the 0x31 firmware seed, so a test can tell which record landed at which address.
        image.product = kvtest::QapuImageBuilder::Record{calibration + 0x400, Pattern(0x400, 0x44), std::nullopt};
        image.calibration = kvtest::QapuImageBuilder::Record{calibration, Pattern(0x400, 0x55), std::nullopt};
        return WriteFile(image.build(), forNxp ? "nxp.bin" : "ti.bin");
    }

    std::string WriteFile(const Bytes& bytes, const std::string& name)
    {
        // The process id keeps separate test processes from sharing a file, and the name keeps one
        // test's files apart.
        const std::string path = ::testing::TempDir() + "writelock-" + std::to_string(::getpid()) + "-" + name;
        // Recorded before the file is opened, so TearDown removes it even if writing fails.
        files.push_back(path);
        FILE* file = std::fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; the path is returned either way.
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::shared_ptr<KvCamera> Open(Family family) { return OpenCamera(family); }

    // The holder text the refusal message is expected to contain: the helper program's name and
    // its pid, e.g. "lockholder (pid 4242)".
    static std::string Holder(const LockHolder& holder)
    {
        return "lockholder (pid " + std::to_string(holder.pid()) + ")";
    }

    std::unique_ptr<kvtest::UsbDeviceTree> usb;
    std::shared_ptr<kvtest::TiBootLoaderModel> ti = std::make_shared<kvtest::TiBootLoaderModel>();
    std::shared_ptr<kvtest::NxpBootLoaderModel> nxp = std::make_shared<kvtest::NxpBootLoaderModel>();
    std::vector<std::string> files;
};

// One write of the public interface on a camera, and what it gives when it is refused.
struct CameraWrite {
    const char* name;
    // What the call returns when refused: KV_UPGRADE_WRITE_LOCKED for the firmware upgrade, and -1
    // for every other write.
    int refused;
    // Takes the camera, the image path and a progress callback. Each lambda ignores the arguments
    // its function has no use for, so the empty-progress check only tests the writes that take a
    // callback.
    std::function<int(std::shared_ptr<KvCamera>, const std::string& image, std::function<void(int)>)> call;
};

// The camera writes of the public interface, with and without progress where both exist; the MCU
// tests run every row against one held lock.
const CameraWrite kCameraWrites[] = {
    {"KvUpgradeSensorFW", KV_UPGRADE_WRITE_LOCKED,
     [](auto camera, const auto& image, auto progress) { return KvUpgradeSensorFW(camera, image, progress); }},
    {"KvFlashProductInfo", -1, [](auto camera, const auto& image, auto) { return KvFlashProductInfo(camera, image); }},
    {"KvFlashProductInfoWithProgress", -1,
     [](auto camera, const auto& image, auto progress) {
         return KvFlashProductInfoWithProgress(camera, image, progress);
     }},
    {"KvFlashEraseAllUnsecure", -1, [](auto camera, const auto&, auto) { return KvFlashEraseAllUnsecure(camera); }},
    {"KvFlashEraseAllUnsecureWithProgress", -1,
     [](auto camera, const auto&, auto progress) { return KvFlashEraseAllUnsecureWithProgress(camera, progress); }},
    {"KvWriteIntrinsics", -1, [](auto camera, const auto&, auto) { return KvWriteIntrinsics(camera, Sample()); }},
    {"KvWriteIntrinsicsWithProgress", -1,
     [](auto camera, const auto&, auto progress) { return KvWriteIntrinsicsWithProgress(camera, Sample(), progress); }},
    {"KvWriteIntrinsicsFromBinary", -1,
     [](auto camera, const auto& image, auto) { return KvWriteIntrinsicsFromBinary(camera, image); }},
    {"KvWriteIntrinsicsFromBinaryWithProgress", -1,
     [](auto camera, const auto& image, auto progress) {
         return KvWriteIntrinsicsFromBinaryWithProgress(camera, image, progress);
     }},
};

// DRO is the USB board, reached through /dev/video0; QAPU is the I2C board, whose holder locks
// "4".
class McuWrites : public LockedWrites, public testing::WithParamInterface<Family> {};

TEST_P(McuWrites, AreRefusedWhileAnotherProgramHoldsTheCameraAndGoOnceItIsKilled)
{
    UseTi();
    const bool usbBoard = GetParam() == Family::DRO;
    // Closed before the other program comes: an open camera would hold that program's write off.
    auto camera = Open(GetParam());
    camera->Close();
    // The other program takes the lock that fits the board. answer() returning "locked" means it
    // holds it, and the ASSERT stops the test otherwise, since every later check assumes the lock
    // is held.
    LockHolder other(usbBoard ? "usb-camera" : "i2c-board", usbBoard ? "/dev/video0" : "4");
    ASSERT_EQ(other.answer(), "locked");
    const std::string image = SectionImage(false);
    // Snapshot of the whole TI flash, compared after all the refused writes.
    const Bytes before = ti->flash(0, 0x20000);
    kvtest::LogCapture log;

    for (const CameraWrite& write : kCameraWrites) {
        SCOPED_TRACE(write.name);
        std::vector<int> progress;
        // Cleared for each row, so each count below covers one call only.
        log.clear();
        EXPECT_EQ(write.call(camera, image, [&progress](int value) { progress.push_back(value); }), write.refused);
        // Exactly one error is tagged with the function's name in brackets and exactly one names
        // the holder; logging the refusal twice fails the count.
        EXPECT_EQ(locktest::ErrorsContaining(log, std::string("[") + write.name + "]"), 1u)
            << testing::PrintToString(log.messages());
        EXPECT_EQ(locktest::ErrorsContaining(log, "Write refused: " + Holder(other) + " is writing the camera"), 1u);
        // The refusal comes before any progress report, not even a 0.
        EXPECT_TRUE(progress.empty());
    }
    // Only the I2C board has a headless upgrade addressed by bus and MCU address; it must be
    // refused by the same held lock.
    if (!usbBoard) {
        // The headless upgrade of the same board locks the same bus.
        log.clear();
        EXPECT_EQ(KvUpgradeSensorFWByI2C(modeltest::kBus, "", image, nullptr, "", modeltest::kMcu),
                  KV_UPGRADE_WRITE_LOCKED);
        EXPECT_EQ(locktest::ErrorsContaining(log, "[KvUpgradeSensorFWByI2C]"), 1u);
    }
    EXPECT_EQ(ti->flash(0, 0x20000), before);
    EXPECT_TRUE(mcu->modeRequests().empty()) << "the board never entered its boot loader";

    // Once the holder is killed, the same camera reopens and the product record lands at 0x1F800 +
    // 0x400 = 0x1FC00.
    other.kill();
    ASSERT_EQ(camera->Open(), 0);
    ASSERT_EQ(KvFlashProductInfo(camera, image), 0);
    EXPECT_EQ(ti->flash(0x1FC00, 0x400), Pattern(0x400, 0x44));
}

TEST_P(McuWrites, AreRefusedWhileAnotherProgramUsesTheCamera)
{
    UseTi();
    const bool usbBoard = GetParam() == Family::DRO;
    auto camera = Open(GetParam());
    camera->Close();
    // A use lock rather than a write lock, held under the program name "pykaveloctl". The refusal
    // then reads " is in use by pykaveloctl (pid N)" instead of "Write refused".
    LockHolder user(usbBoard ? "use-camera" : "use-mipi-camera", usbBoard ? "/dev/video0" : "4", "pykaveloctl");
    ASSERT_EQ(user.answer(), "locked");
    const std::string image = SectionImage(false);
    const Bytes before = ti->flash(0, 0x20000);
    const std::string named = "pykaveloctl (pid " + std::to_string(user.pid()) + ")";
    kvtest::LogCapture log;

    for (const CameraWrite& write : kCameraWrites) {
        SCOPED_TRACE(write.name);
        log.clear();
        // Here the rows run with a null progress callback.
        EXPECT_EQ(write.call(camera, image, nullptr), write.refused);
        EXPECT_EQ(locktest::ErrorsContaining(log, " is in use by " + named), 1u)
            << testing::PrintToString(log.messages());
    }
    EXPECT_EQ(ti->flash(0, 0x20000), before);
    EXPECT_TRUE(mcu->modeRequests().empty()) << "the board never entered its boot loader";
}

// FamilyName gives the instances readable names.
INSTANTIATE_TEST_SUITE_P(Families, McuWrites, testing::Values(Family::DRO, Family::QAPU), modeltest::FamilyName);

TEST_F(LockedWrites, TheBootDataUpgradeIsRefusedWhileAnotherProgramHoldsTheCamera)
{
    ap1302->addSensor(0x20, 0x0A56);
    // The EEPROM starts as a known pattern, so any write that gets through shows in the comparison
    // after the refusal.
    eeprom->fill(0, Pattern(0x20000, 0x21));
    auto dra = std::make_shared<KvDRACamera>(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234"));
    ASSERT_EQ(dra->Open(), 0);
    Bytes bootData = Pattern(300, 0x60);
    bootData[0] = 2;  // a version-2 header: no unique ID to stamp
    const std::string image = WriteFile(bootData, "bootdata.bin");
    // Closed before the holder starts, as in McuWrites.
    dra->Close();

    // The DRA camera is refused by the USB camera lock on /dev/video0.
    LockHolder other("usb-camera", "/dev/video0");
    ASSERT_EQ(other.answer(), "locked");
    std::vector<int> progress;
    EXPECT_EQ(KvUpgradeSensorFW(dra, image, [&progress](int value) { progress.push_back(value); }),
              KV_UPGRADE_WRITE_LOCKED);
    EXPECT_EQ(eeprom->memory(0, 0x20000), Pattern(0x20000, 0x21));
    // Beyond the unchanged bytes, this checks that no write transaction reached the EEPROM model
    // at all.
    EXPECT_TRUE(eeprom->writes().empty());
    EXPECT_TRUE(progress.empty());

    other.kill();
    ASSERT_EQ(dra->Open(), 0);
    // After the holder dies the same image goes through. Only the image's 300 bytes are compared,
    // and progress must end at 100.
    EXPECT_EQ(KvUpgradeSensorFW(dra, image, [&progress](int value) { progress.push_back(value); }),
              KV_UPGRADE_SUCCESS);
    EXPECT_EQ(eeprom->memory(0, 300), bootData);
    EXPECT_EQ(progress.back(), 100);
}

// One bridge upgrade of the public interface, and the bridge kind whose lock refuses it.
struct BridgeWrite {
    const char* name;
    // The lock kind the other program holds, "fx3" or "fx20"; it also picks FX3 or FX20 in the
    // expected refusal text.
    const char* kind;
    Bytes head;  // the image file's first bytes
    // Takes the image path and the camera; only the program-mode upgrade uses the camera.
    std::function<int(const std::string& image, std::shared_ptr<KvCamera> camera)> call;
};

// Lets gtest print a row as its function name rather than a dump of its fields.
void PrintTo(const BridgeWrite& write, std::ostream* out)
{
    *out << write.name;
}

// KvUpgradeUSBFirmware appears once with an fx3 head and twice with different fx20 heads, and each
// row expects the lock of that kind to refuse it. The generic entry point therefore has to tell
// the bridge kind from the image's first bytes before it locks.
const BridgeWrite kBridgeWrites[] = {
    {"KvUpgradeFX3FW", "fx3", {'C', 'Y', 0x1C, 0xB0},
     [](const std::string& image, auto) { return KvUpgradeFX3FW(FW_TARGET_RAM, image, nullptr); }},
    {"KvUpgradeFX3FWByIndex", "fx3", {'C', 'Y', 0x1C, 0xB0},
     [](const std::string& image, auto) { return KvUpgradeFX3FWByIndex(0, FW_TARGET_RAM, image, nullptr); }},
    {"KvUpgradeUSBFirmware", "fx3", {'C', 'Y', 0x1C, 0xB0},
     [](const std::string& image, auto) { return KvUpgradeUSBFirmware(FW_TARGET_SPI, image, nullptr); }},
    {"KvUpgradeUSBFirmwareWithProgramMode", "fx3", {'C', 'Y', 0x1C, 0xB0},
     [](const std::string& image, auto camera) {
         return KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_SPI, image, nullptr);
     }},
    {"KvUpgradeFX20FW", "fx20", {0x30, 0x32, 0x58, 0x46},
     [](const std::string& image, auto) { return KvUpgradeFX20FW(image, nullptr); }},
    {"KvUpgradeUSBFirmware", "fx20", {0x30, 0x32, 0x58, 0x46},
     [](const std::string& image, auto) { return KvUpgradeUSBFirmware(FW_TARGET_RAM, image, nullptr); }},
    {"KvUpgradeUSBFirmware", "fx20", {':', '1', '0', '0'},
     [](const std::string& image, auto) { return KvUpgradeUSBFirmware(FW_TARGET_RAM, image, nullptr); }},
    {"KvUpgradeFX3FWAtLocation", "fx3", {'C', 'Y', 0x1C, 0xB0},
     [](const std::string& image, auto) { return KvUpgradeFX3FWAtLocation("1-1", FW_TARGET_RAM, image, nullptr); }},
    {"KvUpgradeFX20FWAtLocation", "fx20", {0x30, 0x32, 0x58, 0x46},
     [](const std::string& image, auto) { return KvUpgradeFX20FWAtLocation("1-1", image, nullptr); }},
};

class BridgeWrites : public LockedWrites, public testing::WithParamInterface<BridgeWrite> {};

TEST_P(BridgeWrites, AreRefusedWhileAnotherProgramHoldsTheBridges)
{
    const BridgeWrite& write = GetParam();
    cameraInfo info = modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, "DRO-AR0821");
    // Places the camera at USB port 1-1, the device SetUp added.
    info.locationPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    auto camera = std::make_shared<KvDROCamera>(info);
    ASSERT_EQ(camera->Open(), 0);
    // Cleared after Open, so xu->requests() below holds only what the write sent.
    xu->clearLog();
    Bytes bytes = write.head;
    // The head is padded with zeros to a 64-byte image.
    bytes.resize(64, 0);
    const std::string image = WriteFile(bytes, "bridge.img");
    camera->Close();

    // The other program holds the bridges lock of this row's kind, not the camera's lock.
    LockHolder other("bridges", write.kind);
    ASSERT_EQ(other.answer(), "locked");
    kvtest::LogCapture log;
    EXPECT_EQ(write.call(image, camera), KV_UPGRADE_WRITE_LOCKED);
    EXPECT_EQ(locktest::ErrorsContaining(log, "Write refused: " + Holder(other) + " is writing the " +
                                                  (std::string(write.kind) == "fx3" ? "FX3" : "FX20") + " bridges"),
              1u)
        << testing::PrintToString(log.messages());
    // No extension unit request at all means the camera was never switched to program mode before
    // the refusal.
    EXPECT_TRUE(xu->requests().empty()) << "the camera was not switched to program mode";
}

INSTANTIATE_TEST_SUITE_P(Bridges, BridgeWrites, testing::ValuesIn(kBridgeWrites),
                         [](const testing::TestParamInfo<BridgeWrite>& info) {
                             return std::string(info.param.name) + "_" + info.param.kind + "_" +
                                    std::to_string(info.index);
                         });

TEST_F(LockedWrites, TheProgramModeUpgradeHoldsTheCameraToo)
{
    cameraInfo info = modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPU, "DRO-AR0821");
    info.locationPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    auto camera = std::make_shared<KvDROCamera>(info);
    ASSERT_EQ(camera->Open(), 0);
    xu->clearLog();
    const std::string image = WriteFile(Bytes(64, 0), "fx3.img");
    camera->Close();

    // Here the other program holds the camera's USB lock rather than the bridges lock, and the
    // program-mode upgrade is still refused before any extension unit request.
    LockHolder other("usb-camera", "/dev/video0");
    ASSERT_EQ(other.answer(), "locked");
    EXPECT_EQ(KvUpgradeUSBFirmwareWithProgramMode(camera, FW_TARGET_RAM, image, nullptr), KV_UPGRADE_WRITE_LOCKED);
    EXPECT_TRUE(xu->requests().empty());
}

// A user who may not write the devices holds up no write, whatever locks it takes: a process of
// uid 65534 holds every flock and fcntl lock it can on every file and folder it can open under
// /sys, /dev, /run, /var/lock and /tmp (the test bed's folders made readable to all, as a
// machine's /sys and /dev are) while root writes the MCU over USB and over I2C, the QAPO boot
// data, and takes the locks of the headless board and of both bridge kinds.
TEST_F(LockedWrites, AUserWhoMayNotWriteTheDevicesHoldsUpNoWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    const char* root = std::getenv("UMOCKDEV_DIR");
    ASSERT_NE(root, nullptr);
    // The umockdev test bed root is made readable and searchable for uid 65534, as a machine's
    // /sys and /dev are.
    ASSERT_EQ(::chmod(root, 0755), 0);
    UseTi();
    ap1302->addSensor(0x20, 0x0A56);
    eeprom->fill(0, Pattern(0x20000, 0x21));
    const std::string image = SectionImage(false);
    Bytes bootData = Pattern(300, 0x60);
    bootData[0] = 2;  // a version-2 header: no unique ID to stamp
    const std::string bootDataImage = WriteFile(bootData, "bootdata.bin");
    const std::string fx3Image = WriteFile(Bytes{'C', 'Y', 0x1C, 0xB0}, "fx3.img");

    // The holder runs as uid 65534 and takes every lock it can. That can take long, so answer()
    // waits up to 60 seconds.
    LockHolder nobody("everything", "65534");
    const std::string answer = nobody.answer(std::chrono::seconds(60));
    // rfind at position 0 checks that the answer starts with "holding "; atoi then reads the count
    // after those 8 characters, so "holding 312" gives 312.
    ASSERT_EQ(answer.rfind("holding ", 0), 0u) << answer;
    ASSERT_GT(std::atoi(answer.c_str() + 8), 100) << "it locked what it could open";
    // What it holds includes the sysfs folders of the cameras, the bus and the bridges.
    for (const char* folder : {"/sys/class/video4linux/video0/device", "/sys/class/i2c-dev/i2c-4",
                               "/sys/bus/usb/devices", "/sys/bus/usb"}) {
        kvtest::UniqueFd fd(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0) << folder;
        // Our own non-blocking exclusive flock fails, which shows the other user does hold a lock
        // on each folder.
        EXPECT_NE(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << folder;
    }

    kvtest::LogCapture log;
    for (Family family : {Family::DRO, Family::QAPU}) {
        SCOPED_TRACE(family == Family::DRO ? "MCU over USB" : "MCU over I2C");
        // The product area is reset to 0xFF before each family, so the second pass cannot pass on
        // bytes the first pass wrote.
        ti->setFlash(0x1FC00, Bytes(0x400, 0xFF));
        auto camera = Open(family);
        EXPECT_EQ(KvFlashProductInfo(camera, image), 0);
        EXPECT_EQ(ti->flash(0x1FC00, 0x400), Pattern(0x400, 0x44));
    }
    auto dra = std::make_shared<KvDRACamera>(modeltest::UsbRecord(KVCAM_PRODUCT_TYPE_QAPO, "DRA-AR0234"));
    ASSERT_EQ(dra->Open(), 0);
    EXPECT_EQ(KvUpgradeSensorFW(dra, bootDataImage, nullptr), KV_UPGRADE_SUCCESS);
    EXPECT_EQ(eeprom->memory(0, 300), bootData);
    dra.reset();

    std::string holder;
    // Each lock call returns non-null when the lock is taken; on a refusal, holder names who holds
    // the lock and is printed.
    EXPECT_NE(KvLockI2CBoardForWrite(modeltest::kBus, "", holder), nullptr) << holder;
    EXPECT_NE(KvLockBridgesForWrite(KvBridgeKind::FX3, holder), nullptr) << holder;
    EXPECT_NE(KvLockBridgesForWrite(KvBridgeKind::FX20, holder), nullptr) << holder;
    // Only a lock refusal is ruled out here; the FX3 upgrade may still fail for other reasons.
    EXPECT_NE(KvUpgradeFX3FW(FW_TARGET_RAM, fx3Image, nullptr), KV_UPGRADE_WRITE_LOCKED);

    // That user, who may not make a lock file, is told why its own write cannot be locked: no
    // process is named as writing.
    LockHolder writer("bridges-as-user", "65534");
    // This user cannot make a lock file under /run/kavelo, so its own write is refused with a
    // problem naming that folder rather than a holder.
    const std::string refused = writer.answer(std::chrono::seconds(20));
    EXPECT_EQ(refused.rfind("refused problem: ", 0), 0u) << refused;
    EXPECT_THAT(refused, ::testing::HasSubstr("/run/kavelo")) << refused;
    writer.release();
    // Across the whole test, no refusal was logged at either error or info level.
    EXPECT_EQ(locktest::ErrorsContaining(log, "Write refused") +
                  locktest::RecordsContaining(log, KV_LOG_LEVEL_INFO, "Write refused"),
              0u)
        << testing::PrintToString(log.messages());
}

// Progress of the section writes, on each loader: rising, ending at 100, with steps between as
// the section's frames go out; the section reads back.
class SectionProgress : public LockedWrites, public testing::WithParamInterface<bool> {};

TEST_P(SectionProgress, RisesToOneHundredAsTheSectionIsWritten)
{
    const bool onNxp = GetParam();
    onNxp ? UseNxp() : UseTi();
    // Both loaders are seen through their common base, so the checks below use one flash().
    auto loader = onNxp ? std::static_pointer_cast<kvtest::BootLoaderChip>(nxp)
                        : std::static_pointer_cast<kvtest::BootLoaderChip>(ti);
    const uint32_t calibration = onNxp ? 0x3F800 : 0x1F800;
    const std::string image = SectionImage(onNxp);
    auto camera = Open(Family::DRO);

    struct Step {
        const char* name;
        std::function<int(std::function<void(int)>)> write;
        uint32_t address;
        Bytes expected;
    };
    // Product information goes 0x400 above the calibration address. Both intrinsics writes go to
    // the calibration address, the second with the block built from Sample().
    const Step steps[] = {
        {"product information", [&](auto p) { return KvFlashProductInfoWithProgress(camera, image, p); },
         calibration + 0x400, Pattern(0x400, 0x44)},
        {"intrinsics from a file", [&](auto p) { return KvWriteIntrinsicsFromBinaryWithProgress(camera, image, p); },
         calibration, Pattern(0x400, 0x55)},
        {"intrinsics", [&](auto p) { return KvWriteIntrinsicsWithProgress(camera, Sample(), p); }, calibration,
         [] {
             const auto block = KvQAPUFirmwareUpgrade::BuildCalibrationBlock(Sample());
             return Bytes(block.begin(), block.end());
         }()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<int> progress;
        // ASSERT, so a failed write skips progress checks that would only repeat the failure.
        ASSERT_EQ(step.write([&progress](int value) { progress.push_back(value); }), 0);
        EXPECT_EQ(loader->flash(step.address, 0x400), step.expected);
        // At least 0, 100 and two steps between them.
        ASSERT_GE(progress.size(), 4u) << testing::PrintToString(progress);
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
        // Sorted with no equal neighbours means strictly rising.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
        EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "no value twice";
    }
    // Pattern bytes depend only on index and seed, so this is the start of the flash UseTi or
    // UseNxp set, which the section writes must leave alone.
    const Bytes firmware = Pattern(0x800, 0x31);
    EXPECT_EQ(loader->flash(0, 0x800), firmware) << "the firmware stays";
}

INSTANTIATE_TEST_SUITE_P(Loaders, SectionProgress, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "NXP" : "TI"; });

TEST_F(LockedWrites, EraseAllReportsTheLoaderThenTheErasedFlash)
{
    UseNxp();
    auto camera = Open(Family::DRO);
    std::vector<int> progress;
    ASSERT_EQ(KvFlashEraseAllUnsecureWithProgress(camera, [&progress](int value) { progress.push_back(value); }), 0);
    EXPECT_EQ(nxp->flash(0, 0x40000), Bytes(0x40000, 0xFF));
    // Erase-all reports only its start and its end: exactly 0, then 100, with the whole NXP flash
    // reading 0xFF.
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
}

}  // namespace
