// One writer at a time, across the processes of one test bed: a second program is refused at once
// and told who holds the lock; the lock goes with a holder killed by SIGKILL; takes within one
// process share the lock; locks of different things leave each other alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "KvFirmwareApi.h"
#include "LockBed.h"
#include "LockHolder.h"
#include "camera/KvGenericCamera.h"
#include "harness/ChildProcess.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace {

using locktest::LockHolder;

cameraInfo UsbCamera(const std::string& node)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "DRO-AR0234";
    info.videoNode = node;
    return info;
}

cameraInfo MipiCamera(int bus)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "QAPU-AR0234-C";
    info.i2cBus = bus;
    info.i2cNode = "/dev/i2c-" + std::to_string(bus);
    info.i2cAddress = 0x48;
    return info;
}

std::shared_ptr<void> LockCamera(const cameraInfo& info, std::string& holder)
{
    return KvLockCameraForWrite(std::make_shared<KvGenericCamera>(info), holder);
}

// One lock as the lockholder program takes it, and the same lock as this process takes it.
struct LockCase {
    const char* name;
    const char* kind;
    const char* what;
    std::function<std::shared_ptr<void>(std::string&)> take;
};

void PrintTo(const LockCase& lock, std::ostream* out)
{
    *out << lock.name;
}

const LockCase kLocks[] = {
    {"UsbCamera", "usb-camera", "/dev/video0", [](std::string& h) { return LockCamera(UsbCamera("/dev/video0"), h); }},
    {"HeadlessBoard", "i2c-board", "4", [](std::string& h) { return KvLockI2CBoardForWrite(4, "/dev/v4l-subdev0", h); }},
    // The camera found on a MIPI board and the headless upgrade of that board lock the same bus.
    {"MipiCameraAgainstHeadless", "i2c-board", "4", [](std::string& h) { return LockCamera(MipiCamera(4), h); }},
    {"Fx3Bridges", "bridges", "fx3", [](std::string& h) { return KvLockBridgesForWrite(KvBridgeKind::FX3, h); }},
    {"Fx20Bridges", "bridges", "fx20", [](std::string& h) { return KvLockBridgesForWrite(KvBridgeKind::FX20, h); }},
};

class WriteLock : public locktest::LockBed {
protected:
    void SetUp() override
    {
        locktest::LockBed::SetUp();
        if (IsSkipped())
            return;
        usb->add("1-2", 0x04b4, 0x4720, "480");
    }

    static std::string Holder(const LockHolder& holder)
    {
        return "lockholder (pid " + std::to_string(holder.pid()) + ")";
    }
};

class EachLock : public WriteLock, public testing::WithParamInterface<LockCase> {};

TEST_P(EachLock, ASecondProcessIsRefusedNamingTheFirstUntilTheFirstIsKilled)
{
    const LockCase& lock = GetParam();
    LockHolder first(lock.kind, lock.what);
    ASSERT_EQ(first.answer(), "locked");

    kvtest::LogCapture log;
    std::string holder = "stale";
    EXPECT_EQ(lock.take(holder), nullptr);
    EXPECT_EQ(holder, Holder(first));
    // The caller is handed the refusal to report: the library's record of it is no error line
    // beside the caller's own.
    EXPECT_EQ(locktest::RecordsContaining(log, KV_LOG_LEVEL_INFO, "Write refused: " + Holder(first) + " is writing "), 1u)
        << testing::PrintToString(log.messages());
    EXPECT_EQ(locktest::ErrorsContaining(log, "Write refused"), 0u);

    first.kill();
    auto taken = lock.take(holder);
    EXPECT_NE(taken, nullptr) << "the lock goes with a killed holder";
    EXPECT_EQ(holder, "");

    // And now this process holds it against the next program, which names this one.
    LockHolder next(lock.kind, lock.what);
    EXPECT_EQ(next.answer(), "refused test_writelock (pid " + std::to_string(::getpid()) + ")");
}

INSTANTIATE_TEST_SUITE_P(Locks, EachLock, testing::ValuesIn(kLocks),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST_F(WriteLock, TakesInOneProcessShareTheLockUntilTheLastHolderGoes)
{
    std::string holder;
    auto outer = LockCamera(UsbCamera("/dev/video0"), holder);
    ASSERT_NE(outer, nullptr);
    auto inner = LockCamera(UsbCamera("/dev/video0"), holder);
    ASSERT_NE(inner, nullptr) << "a library write under the program's own lock goes through";
    EXPECT_EQ(inner, outer);

    outer.reset();
    {
        LockHolder other("usb-camera", "/dev/video0");
        EXPECT_EQ(other.answer().rfind("refused test_writelock", 0), 0u) << "the inner holder still locks";
    }
    inner.reset();
    LockHolder other("usb-camera", "/dev/video0");
    EXPECT_EQ(other.answer(), "locked");
}

TEST_F(WriteLock, AForkedChildDoesNotShareItsParentsLock)
{
    std::string holder;
    auto parents = KvLockBridgesForWrite(KvBridgeKind::FX3, holder);
    ASSERT_NE(parents, nullptr);
    const std::string parent = "test_writelock (pid " + std::to_string(::getpid()) + ")";
    const int child = kvtest::ChildProcess::runForked(
        [&parent] {
            std::string childHolder;
            return KvLockBridgesForWrite(KvBridgeKind::FX3, childHolder) == nullptr && childHolder == parent;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(child, 0) << "the child is refused and names its parent";
    auto again = KvLockBridgesForWrite(KvBridgeKind::FX3, holder);
    EXPECT_EQ(again, parents) << "the parent still holds it";
    parents.reset();
    LockHolder other("bridges", "fx3");
    EXPECT_EQ(other.answer(), "refused test_writelock (pid " + std::to_string(::getpid()) + ")")
        << "the second take above still holds it";
}

TEST_F(WriteLock, LocksOfDifferentThingsLeaveEachOtherAlone)
{
    LockHolder cameraA("usb-camera", "/dev/video0");
    LockHolder fx3("bridges", "fx3");
    LockHolder busA("i2c-board", "4");
    ASSERT_EQ(cameraA.answer(), "locked");
    ASSERT_EQ(fx3.answer(), "locked");
    ASSERT_EQ(busA.answer(), "locked");

    std::string holder;
    EXPECT_NE(LockCamera(UsbCamera("/dev/video1"), holder), nullptr) << "camera B";
    EXPECT_NE(KvLockBridgesForWrite(KvBridgeKind::FX20, holder), nullptr) << "FX20 beside FX3";
    EXPECT_NE(KvLockI2CBoardForWrite(5, "", holder), nullptr) << "a board on another bus";
    EXPECT_NE(LockCamera(MipiCamera(5), holder), nullptr);
}

TEST_F(WriteLock, TheHoldersNameIsShownWithoutItsControlCharacters)
{
    LockHolder first("bridges", "fx20", "x\x1b[2Jy\tz");
    ASSERT_EQ(first.answer(), "locked");
    std::string holder;
    EXPECT_EQ(KvLockBridgesForWrite(KvBridgeKind::FX20, holder), nullptr);
    EXPECT_EQ(holder, "x?[2Jy?z (pid " + std::to_string(first.pid()) + ")");
}

TEST_F(WriteLock, NothingToLockIsNoRefusal)
{
    // No such node or bus in this world: there is nothing another writer could reach either.
    std::string holder;
    EXPECT_NE(LockCamera(UsbCamera("/dev/video7"), holder), nullptr);
    EXPECT_NE(KvLockI2CBoardForWrite(9, "", holder), nullptr);
}

TEST_F(WriteLock, ANullCameraIsRefused)
{
    kvtest::LogCapture log;
    std::string holder = "stale";
    EXPECT_EQ(KvLockCameraForWrite(nullptr, holder), nullptr);
    EXPECT_EQ(holder, "");
    EXPECT_TRUE(log.contains("KvLockCameraForWrite: Invalid Camera Pointer"));
}

}  // namespace
