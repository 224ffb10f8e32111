// Using a camera and writing it exclude each other across processes: while another program
// writes a camera (or its bridge kind, or the I2C bus of its board), opening it is refused at once
// naming the writer; while another program uses it, through the library or holding its device
// node open without it, a write is refused naming that program. Users never exclude each other,
// and the writing program's own use goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "KvDeviceApi.h"
#include "KvFirmwareApi.h"
#include "KvGmslApi.h"
#include "LockBed.h"
#include "LockHolder.h"
#include "camera/KvGenericCamera.h"
#include "gmsl/GmslBench.h"
#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "harness/UsbDeviceTree.h"
#include "harness/V4L2NodeModel.h"

namespace {

using locktest::LockHolder;

// Runs cross-process write-lock tests on the simulated machine: a lockholder child takes a write
// lock, or a use of a camera, node or bus, and this process then opens or writes and checks the
// result, the refusal record and the logged message naming the other program by name and pid. Two
// tables drive parameterized suites: a child's write against this process's open, and a child's
// use against this process's write, each row also naming its gtest case. In refused rows the child
// is then ended and the same step must go through. Single tests cover shared use, the writer's own
// use, a refused write keeping its shared hold, the GMSL link test and MIPI listing while a board
// is written.
enum class Camera { Fx3Usb, Fx20Usb, OtherUsb, Mipi, NotTheMakers };

// Every kind starts from the Fx3Usb record, a camera of the maker on /dev/video0, and changes only
// its own fields: Fx20Usb the product id, OtherUsb the video node, NotTheMakers the product type,
// Mipi the interface, name and bus 4.
cameraInfo Record(Camera camera)
{
    cameraInfo info;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "DRO-AR0821";
    info.interfaceType = INTERFACE_USB;
    info.videoNode = "/dev/video0";
    info.productId = 0x0821;
    switch (camera) {
    case Camera::Fx20Usb: info.productId = 0x00E1; break;
    case Camera::OtherUsb: info.videoNode = "/dev/video1"; break;
    case Camera::NotTheMakers: info.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA; break;
    case Camera::Mipi:
        info.interfaceType = INTERFACE_MIPI_CSI2;
        info.productName = "QAPU-AR0821-C";
        // Left empty, so the expected refusal message for a MIPI camera has an empty pair of
        // parentheses where the node would go.
        info.videoNode.clear();
        info.i2cBus = 4;
        info.i2cNode = "/dev/i2c-4";
        break;
    case Camera::Fx3Usb: break;
    }
    return info;
}

// Built on LockBed, so the USB bridge at 1-1, both video nodes and buses 4 and 5 exist before each
// test.
class CameraUse : public locktest::LockBed {
protected:
    // The form a refusal uses for a process, e.g. "lockholder (pid 1234)"; rows that pass a third
    // argument rename the child, so the same name must be given here.
    static std::string Named(const LockHolder& holder, const std::string& name = "lockholder")
    {
        return name + " (pid " + std::to_string(holder.pid()) + ")";
    }
};

// A write another program holds, and a camera this process then opens.
struct WriteAndUse {
    const char* name;
    const char* kind;
    const char* what;
    Camera camera;
    // True when the open must fail while the child holds its write.
    bool refused;
};

// Lets gtest print a row as its name alone.
void PrintTo(const WriteAndUse& row, std::ostream* out)
{
    *out << row.name;
}

// Refused rows hit the camera's own lock, the bridge kind matching its product id, or its board's
// bus; a different kind, node or bus, or a camera not of the maker, must open freely.
const WriteAndUse kWhileWritten[] = {
    {"TheCamerasOwnLock", "usb-camera", "/dev/video0", Camera::Fx3Usb, true},
    {"TheFx3BridgesForAnFx3Camera", "bridges", "fx3", Camera::Fx3Usb, true},
    {"TheFx20BridgesForAnFx20Camera", "bridges", "fx20", Camera::Fx20Usb, true},
    {"TheBoardOnTheBusOfAMipiCamera", "i2c-board", "4", Camera::Mipi, true},
    {"TheFx3BridgesLeaveAnFx20CameraAlone", "bridges", "fx3", Camera::Fx20Usb, false},
    {"AnotherCamerasLockLeavesItAlone", "usb-camera", "/dev/video1", Camera::Fx3Usb, false},
    {"AnotherBusLeavesAMipiCameraAlone", "i2c-board", "5", Camera::Mipi, false},
    {"ACameraNotOfTheMakerIsNeverWritten", "usb-camera", "/dev/video0", Camera::NotTheMakers, false},
};

class WhileWritten : public CameraUse, public testing::WithParamInterface<WriteAndUse> {};

TEST_P(WhileWritten, OpeningTheCameraIsRefusedAtOnceNamingTheWriter)
{
    const WriteAndUse& row = GetParam();
    LockHolder writer(row.kind, row.what);
    // The lock must be held before this process opens; answer() waits up to 20 seconds.
    ASSERT_EQ(writer.answer(), "locked");
    auto camera = std::make_shared<KvGenericCamera>(Record(row.camera));
    kvtest::LogCapture log;
    std::string named;
    if (!row.refused) {
        EXPECT_EQ(camera->Open(), 0) << testing::PrintToString(log.messages());
        // A camera opened freely reports no writer (0).
        EXPECT_EQ(KvGetCameraWriter(camera, named), 0);
        return;
    }
    EXPECT_EQ(camera->Open(), -1);
    // Record is called again for the product and node the message is built from.
    const std::string& product = Record(row.camera).productName;
    const std::string& node = Record(row.camera).videoNode;
    // Exactly one error record: the refusal is logged once, not once per lock tried.
    EXPECT_EQ(locktest::ErrorsContaining(log, "Camera " + product + " (" + node + ") is being written by " +
                                                  Named(writer) + ": try again when it ends"),
              1u)
        << testing::PrintToString(log.messages());
    // Returns 1 and fills `named` with the same name the message used.
    EXPECT_EQ(KvGetCameraWriter(camera, named), 1);
    EXPECT_EQ(named, Named(writer));
    EXPECT_EQ(KvOpen(camera), -1) << "the public function fails too";

    // kill() also reaps the child, so its lock is gone before the same camera object retries the
    // open it failed.
    writer.kill();
    EXPECT_EQ(camera->Open(), 0) << "once the writer is gone";
    EXPECT_EQ(KvGetCameraWriter(camera, named), 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, WhileWritten, testing::ValuesIn(kWhileWritten),
                         [](const testing::TestParamInfo<WriteAndUse>& info) { return std::string(info.param.name); });

// Another program using a camera, and a write this process then tries.
struct UseAndWrite {
    const char* name;
    const char* kind;
    const char* what;
    const char* program;
    // The write this process tries; it fills the refusal it is given.
    std::function<std::shared_ptr<void>(KvWriteLockRefusal&)> write;
};

void PrintTo(const UseAndWrite& row, std::ostream* out)
{
    *out << row.name;
}

// Asks for the write lock through a fresh camera object that is never opened.
std::shared_ptr<void> WriteCamera(Camera camera, KvWriteLockRefusal& refusal)
{
    return KvLockCameraForWrite(std::make_shared<KvGenericCamera>(Record(camera)), refusal);
}

// Rows of open-node have no library in the child and must be found by the node it holds; the last
// row passes the board's sub-device node so that holding it counts as use of board 4.
const UseAndWrite kWhileUsed[] = {
    {"ALibraryUserOfTheCamera", "use-camera", "/dev/video0", "pykaveloctl",
     [](KvWriteLockRefusal& r) { return WriteCamera(Camera::Fx3Usb, r); }},
    {"ALibraryUserOfAnFx3CameraHoldsTheFx3Bridges", "use-camera", "/dev/video0", "pykaveloctl",
     [](KvWriteLockRefusal& r) { return KvLockBridgesForWrite(KvBridgeKind::FX3, r); }},
    {"ALibraryUserOfTheMipiCamera", "use-mipi-camera", "4", "pykaveloctl",
     [](KvWriteLockRefusal& r) { return KvLockI2CBoardForWrite(4, "", r); }},
    {"AProgramHoldingTheVideoNodeOpen", "open-node", "/dev/video0", "v4l2-ctl",
     [](KvWriteLockRefusal& r) { return WriteCamera(Camera::Fx3Usb, r); }},
    {"AProgramHoldingTheI2CNodeOpen", "open-node", "/dev/i2c-4", "i2cget",
     [](KvWriteLockRefusal& r) { return KvLockI2CBoardForWrite(4, "", r); }},
    {"AProgramHoldingTheI2CNodeOpenForTheMipiCamera", "open-node", "/dev/i2c-4", "i2cget",
     [](KvWriteLockRefusal& r) { return WriteCamera(Camera::Mipi, r); }},
    {"AProgramHoldingTheBridgesUsbNodeOpen", "open-node", "/dev/bus/usb/001/002", "fx3-tool",
     [](KvWriteLockRefusal& r) { return KvLockBridgeForWrite(KvBridgeKind::FX3, "1-1", r); }},
    {"AProgramHoldingTheBoardsSubdeviceOpen", "open-node", "/dev/video1", "v4l2-ctl",
     [](KvWriteLockRefusal& r) { return KvLockI2CBoardForWrite(4, "/dev/video1", r); }},
};

class WhileUsed : public CameraUse, public testing::WithParamInterface<UseAndWrite> {};

TEST_P(WhileUsed, AWriteIsRefusedAtOnceNamingTheUser)
{
    const UseAndWrite& row = GetParam();
    // The third argument renames the child, so the refusal must name row.program.
    LockHolder user(row.kind, row.what, row.program);
    ASSERT_EQ(user.answer(), "locked");
    kvtest::LogCapture log;
    KvWriteLockRefusal refusal;
    // A refused write returns null and records whether the camera is in use, who holds it and, for
    // a program without the library, the node.
    EXPECT_EQ(row.write(refusal), nullptr);
    EXPECT_TRUE(refusal.inUse);
    EXPECT_EQ(refusal.holder, Named(user, row.program));
    // A program without the library is found by the node it holds, which the refusal names.
    EXPECT_EQ(refusal.node, std::string(row.kind) == "open-node" ? row.what : "");
    // Refusal by use is logged at info level, once.
    EXPECT_EQ(locktest::RecordsContaining(log, KV_LOG_LEVEL_INFO, " is in use by " + Named(user, row.program)), 1u)
        << testing::PrintToString(log.messages());

    // release() closes the child's input so it exits and its use ends; the same refusal object is
    // reused and its holder shown if the write still fails.
    user.release();
    EXPECT_NE(row.write(refusal), nullptr) << "once the user is gone: " << refusal.holder;
}

INSTANTIATE_TEST_SUITE_P(Uses, WhileUsed, testing::ValuesIn(kWhileUsed),
                         [](const testing::TestParamInfo<UseAndWrite>& info) { return std::string(info.param.name); });

// Two library users in children and two camera objects in this process all open: use is shared.
TEST_F(CameraUse, UsersNeverExcludeEachOther)
{
    LockHolder first("use-camera", "/dev/video0");
    LockHolder second("use-camera", "/dev/video0");
    ASSERT_EQ(first.answer(), "locked");
    EXPECT_EQ(second.answer(), "locked");
    auto camera = std::make_shared<KvGenericCamera>(Record(Camera::Fx3Usb));
    EXPECT_EQ(camera->Open(), 0);
    auto again = std::make_shared<KvGenericCamera>(Record(Camera::Fx3Usb));
    EXPECT_EQ(again->Open(), 0);
}

// This process uses the camera, then writes it; its own use must not block its own write, nor a
// second open in the same process.
TEST_F(CameraUse, TheWritingProgramsOwnUseGoesThroughAndHoldsOthersOff)
{
    auto camera = std::make_shared<KvGenericCamera>(Record(Camera::Fx3Usb));
    ASSERT_EQ(camera->Open(), 0) << "a user first";
    KvWriteLockRefusal refusal;
    auto writing = KvLockCameraForWrite(camera, refusal);
    ASSERT_NE(writing, nullptr) << "its own use does not hold its own write off: " << refusal.holder;
    auto second = std::make_shared<KvGenericCamera>(Record(Camera::Fx3Usb));
    EXPECT_EQ(second->Open(), 0);

    // The name refusals give for this process, whose own process name is test_writelock.
    const std::string self = "test_writelock (pid " + std::to_string(::getpid()) + ")";
    {
        LockHolder other("use-camera", "/dev/video0");
        // "refused by the library" is what the child prints when its camera fails to open.
        EXPECT_EQ(other.answer(), "refused by the library") << "another program is refused while this one writes";
    }
    // Ends the write only; `camera` stays open as a shared user.
    writing.reset();
    {
        LockHolder other("use-camera", "/dev/video0");
        EXPECT_EQ(other.answer(), "locked") << "the write is over; this process's use remains, shared";
        LockHolder writer("usb-camera", "/dev/video0");
        // The child's write is refused, and its answer must name both users.
        const std::string answer = writer.answer();
        EXPECT_THAT(answer, testing::StartsWith("refused ")) << answer;
        EXPECT_THAT(answer, testing::HasSubstr(self)) << "both users are named";
        EXPECT_THAT(answer, testing::HasSubstr(Named(other)));
    }
}

TEST_F(CameraUse, AUserWhoseWriteIsRefusedStillHoldsOtherWritersOff)
{
    // The bridges' lock: no device node of its own tells of this process's use, only the flock.
    auto camera = std::make_shared<KvGenericCamera>(Record(Camera::Fx3Usb));
    ASSERT_EQ(camera->Open(), 0);
    {
        LockHolder other("use-camera", "/dev/video0");
        ASSERT_EQ(other.answer(), "locked");
        KvWriteLockRefusal refusal;
        // Refused because the child uses the camera; this process keeps its own use.
        EXPECT_EQ(KvLockBridgesForWrite(KvBridgeKind::FX3, refusal), nullptr);
        EXPECT_TRUE(refusal.inUse);
        EXPECT_EQ(refusal.holder, Named(other));
    }
    // The kernel drops a shared flock while it tries to make it exclusive: it was taken again.
    LockHolder writer("bridges", "fx3");
    EXPECT_EQ(writer.answer(), "refused test_writelock (pid " + std::to_string(::getpid()) + ")");
}

TEST_F(CameraUse, TheLinkTestOfAClosedMipiCameraLeavesABoardBeingWrittenAlone)
{
    // It reaches the board on a channel of its own, so a closed camera is no reason to stop.
    LockHolder writer("i2c-board", "4");
    ASSERT_EQ(writer.answer(), "locked");
    auto camera = std::make_shared<gmsltest::MipiCamera>(gmsltest::MipiRecord(4, 0x10, 2));
    kvtest::LogCapture log;
    GMSLMarginResult result{1, 2};
    // Fails at once because bus 4 is being written.
    EXPECT_EQ(KvGMSLMarginAlgo(camera, result, 1, {}), -1);
    EXPECT_EQ(locktest::ErrorsContaining(log, "Camera QAPU-GMSL is being written by " + Named(writer) +
                                                  ": try again when it ends"),
              1u)
        << testing::PrintToString(log.messages());
    // The refusal comes before any transfer reaches the modeled bus.
    EXPECT_TRUE(bus4->messages().empty()) << "nothing reached the bus";
}

// A plain test bed, not LockBed: each test builds its own board.
class MipiListing : public kvtest::TestbedTest {
protected:
    std::vector<cameraInfo> Enumerate()
    {
        KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
        std::vector<cameraInfo> cameras;
        EXPECT_EQ(enumerator.Enumerate(cameras), 0);
        return cameras;
    }

    kvtest::BoardBuilder board{bed};
};

TEST_F(MipiListing, ABoardBeingWrittenIsListedWithoutBeingAsked)
{
    using T = kvtest::MediaTopology;
    // One sensor sub-device linked to an ISI capture node, with the board's microcontroller on bus
    // 1 carrying a boot header.
    kvtest::installBoard(bed, kvtest::Board::Imx8mPlus);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "FSL Capture Media Device",
                {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e00000.isi"}}});
    auto bus = board.bus(1);
    board.mcu(1, 0x48, kvtest::bootDataHeaderV3("QAPE-AR0144", 'M'));

    {
        // Locks bus 1, where the microcontroller answers.
        LockHolder writer("i2c-board", "1");
        ASSERT_EQ(writer.answer(), "locked");
        kvtest::LogCapture log;
        const auto cameras = Enumerate();
        ASSERT_EQ(cameras.size(), 1u);
        // Without asking the board, the name falls back to what the capture node reports.
        EXPECT_EQ(cameras[0].productName, "mxc-isi-cap") << "as its sub-device names it";
        EXPECT_TRUE(bus->messages().empty()) << "the board's boot loader was not asked";
        // An empty text matches every error record, so zero means no error was logged at all.
        EXPECT_EQ(locktest::ErrorsContaining(log, ""), 0u) << testing::PrintToString(log.messages());
    }
    // Once the write is over, the board's header tells it again.
    const auto cameras = Enumerate();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].productName, "QAPE-AR0144-M");
    EXPECT_EQ(cameras[0].productType, KVCAM_PRODUCT_TYPE_QAPE);
}

}  // namespace
