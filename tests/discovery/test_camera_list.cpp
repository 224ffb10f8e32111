// The platform camera list: USB cameras rescanned on every request, the MIPI pass once per list
// (after the libcamera activation pass), the order of the records and the handling of errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CameraWorld.h"
#include "DiscoveryGst.h"
#include "LibcameraWorld.h"
#include "RecordCheck.h"
#include "discovery/PlatformCameraListLinux.h"
#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace kvtest {
namespace {

using ::testing::ElementsAre;

constexpr const char* kIsiBus = "platform:32e00000.isi";

class CameraList : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(kDiscoveryFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
        unsetenv("KAVELOSDK_ENABLE_LIBCAMERASRC_AUTO_LINK");
    }

    std::vector<cameraInfo> Enumerate(PlatformCameraListLinux& list)
    {
        std::vector<cameraInfo> cameras(1);  // whatever the caller had goes
        EXPECT_EQ(list.EnumPlatformCameraDevices(cameras), 0);
        return cameras;
    }

    static std::vector<KV_CAMERA_INTERFACE_TYPE> InterfacesOf(const std::vector<cameraInfo>& cameras)
    {
        std::vector<KV_CAMERA_INTERFACE_TYPE> interfaces;
        for (const cameraInfo& camera : cameras)
            interfaces.push_back(camera.interfaceType);
        return interfaces;
    }

    UvcCamera Camera(const std::string& port, int node)
    {
        UvcCamera camera;
        camera.port = port;
        camera.node = node;
        return camera;
    }

    // An i.MX 8M Plus whose image-sensing interface gives the capture node /dev/video0 (a driver
    // other than UVC, no known media device) and a UVC camera on /dev/video2 at USB port 1-2.
    void BuildBoard()
    {
        installBoard(bed, Board::Imx8mPlus);
        isi = world.addPlatformNode(0, "mxc-isi", "mxc-isi-cap", kIsiBus);
        webcam = world.addUvc(Camera("1-2", 2));
    }

    LogCapture logs;
    CameraWorld world{bed};
    std::shared_ptr<V4L2NodeModel> isi;
    std::shared_ptr<V4L2NodeModel> webcam;
};

TEST_F(CameraList, OnAPcWithUvcCamerasOnlyNeverRunsTheMipiPass)
{
    installBoard(bed, Board::PlainPc);
    auto first = world.addUvc(Camera("1-2", 0));
    auto second = world.addUvc(Camera("1-1", 2));
    world.addUvcNode(Camera("1-1", 2), 3, kMetadataCaps);

    PlatformCameraListLinux list({});
    // The USB scan opens each capture node once; a MIPI pass would list them once more.
    EXPECT_EQ(first->openCount(), 1);
    const auto cameras = Enumerate(list);
    Enumerate(list);

    EXPECT_THAT(NodesOf(cameras), ElementsAre("/dev/video2", "/dev/video0"));
    EXPECT_THAT(InterfacesOf(cameras), ElementsAre(INTERFACE_USB, INTERFACE_USB));
    EXPECT_EQ(first->openCount(), 3);
    EXPECT_EQ(second->openCount(), 3);
}

TEST_F(CameraList, HandsOutTheMipiRecordsFirstAndRescansUsb)
{
    BuildBoard();

    PlatformCameraListLinux list({});
    const auto firstCall = Enumerate(list);
    const auto secondCall = Enumerate(list);

    EXPECT_THAT(NodesOf(firstCall), ElementsAre("/dev/video0", "/dev/video2"));
    EXPECT_THAT(InterfacesOf(firstCall), ElementsAre(INTERFACE_MIPI_CSI2, INTERFACE_USB));
    ASSERT_EQ(secondCall.size(), 2u);
    ExpectSameRecord(secondCall[0], firstCall[0]);
    ExpectSameRecord(secondCall[1], firstCall[1]);
    // The MIPI node was opened by the first walk alone, whose USB scan and MIPI enumeration share
    // one look at each node; the webcam once by every walk.
    EXPECT_EQ(isi->openCount(), 1);
    EXPECT_EQ(webcam->openCount(), 3);
}

TEST_F(CameraList, ListsUsbCamerasPluggedInLaterAfterTheMipiRecords)
{
    BuildBoard();
    PlatformCameraListLinux list({});
    Enumerate(list);

    world.addUvc(Camera("1-10", 5));
    const auto cameras = Enumerate(list);

    // The USB records by bus info, byte-wise: "usb-0000:00:14.0-10" before "usb-0000:00:14.0-2".
    EXPECT_THAT(NodesOf(cameras), ElementsAre("/dev/video0", "/dev/video5", "/dev/video2"));
}

TEST_F(CameraList, ForgetsAUsbCameraThatWasUnplugged)
{
    BuildBoard();
    world.addUvc(Camera("1-3", 4));
    PlatformCameraListLinux list({});
    ASSERT_THAT(NodesOf(Enumerate(list)), ElementsAre("/dev/video0", "/dev/video2", "/dev/video4"));

    const std::string node = CameraWorld::interfaceDir("1-2") + "/video4linux/video2";
    umockdev_testbed_remove_device(bed.native(), node.c_str());
    const auto cameras = Enumerate(list);

    EXPECT_THAT(NodesOf(cameras), ElementsAre("/dev/video0", "/dev/video4"));
}

TEST_F(CameraList, RunsTheMipiPassWhenANonUvcNodeShowsUpLater)
{
    installBoard(bed, Board::Imx8mPlus);
    world.addUvc(Camera("1-2", 2));
    PlatformCameraListLinux list({});
    ASSERT_THAT(NodesOf(Enumerate(list)), ElementsAre("/dev/video2"));

    world.addPlatformNode(0, "mxc-isi", "mxc-isi-cap", kIsiBus);
    const auto passCall = Enumerate(list);
    const auto nextCall = Enumerate(list);

    // The call that runs the pass appends the MIPI records after this scan's USB records.
    EXPECT_THAT(NodesOf(passCall), ElementsAre("/dev/video2", "/dev/video0"));
    EXPECT_THAT(InterfacesOf(passCall), ElementsAre(INTERFACE_USB, INTERFACE_MIPI_CSI2));
    EXPECT_THAT(NodesOf(nextCall), ElementsAre("/dev/video0", "/dev/video2"));
}

TEST_F(CameraList, EnumeratesMipiCamerasOncePerListObject)
{
    BuildBoard();
    PlatformCameraListLinux list({});
    Enumerate(list);

    auto late = world.addPlatformNode(1, "mxc-isi", "mxc-isi-cap", "platform:32e02000.isi");
    const auto first = Enumerate(list);
    const auto second = Enumerate(list);

    EXPECT_THAT(NodesOf(first), ElementsAre("/dev/video0", "/dev/video2"));
    EXPECT_THAT(NodesOf(second), ElementsAre("/dev/video0", "/dev/video2"));
    // The USB scan looked at the new node once and set it aside for good.
    EXPECT_EQ(late->openCount(), 1);

    // A new list object enumerates again.
    PlatformCameraListLinux fresh({});
    EXPECT_THAT(NodesOf(Enumerate(fresh)), ElementsAre("/dev/video0", "/dev/video1", "/dev/video2"));
}

TEST_F(CameraList, RepeatsAFirstPassThatAScanErrorInterrupted)
{
    installBoard(bed, Board::Imx8mPlus);
    isi = world.addPlatformNode(0, "mxc-isi", "mxc-isi-cap", kIsiBus);
    UvcCamera broken = Camera("1-2", 2);
    broken.idVendor = "";
    world.addUvc(broken);

    PlatformCameraListLinux list({});
    EXPECT_EQ(logs.count("GetVideoDevices error: stoi"), 1u);
    // The scan ended before the MIPI pass: only the USB scan looked at the ISI node.
    EXPECT_EQ(isi->openCount(), 1);

    bed.writeFile(CameraWorld::usbDevicePath("1-2") + "/idVendor", "046d\n");
    const auto repeatCall = Enumerate(list);
    const auto nextCall = Enumerate(list);

    EXPECT_EQ(logs.count("GetVideoDevices error: stoi"), 1u);
    EXPECT_THAT(NodesOf(repeatCall), ElementsAre("/dev/video2", "/dev/video0"));
    EXPECT_THAT(InterfacesOf(repeatCall), ElementsAre(INTERFACE_USB, INTERFACE_MIPI_CSI2));
    EXPECT_THAT(NodesOf(nextCall), ElementsAre("/dev/video0", "/dev/video2"));
    EXPECT_EQ(isi->openCount(), 2);
}

TEST_F(CameraList, HandsOutTheScanOfItsConstructionOnceInTheOrderOfARescan)
{
    BuildBoard();
    PlatformCameraListLinux list({});
    std::vector<cameraInfo> taken;
    std::vector<cameraInfo> again;

    ASSERT_TRUE(list.TakeFirstScan(taken));
    EXPECT_FALSE(list.TakeFirstScan(again));
    EXPECT_TRUE(again.empty());

    EXPECT_THAT(NodesOf(taken), ElementsAre("/dev/video0", "/dev/video2"));
    EXPECT_THAT(InterfacesOf(taken), ElementsAre(INTERFACE_MIPI_CSI2, INTERFACE_USB));
    // Taking it looked at no device: the walk opened each node once.
    EXPECT_EQ(isi->openCount(), 1);
    EXPECT_EQ(webcam->openCount(), 1);
    const auto rescan = Enumerate(list);
    ASSERT_EQ(rescan.size(), taken.size());
    for (std::size_t i = 0; i < rescan.size(); ++i)
        ExpectSameRecord(rescan[i], taken[i]);
}

TEST_F(CameraList, KeepsAnInterruptedOrOutdatedFirstScanToItself)
{
    installBoard(bed, Board::Imx8mPlus);
    isi = world.addPlatformNode(0, "mxc-isi", "mxc-isi-cap", kIsiBus);
    UvcCamera broken = Camera("1-2", 2);
    broken.idVendor = "";
    world.addUvc(broken);
    std::vector<cameraInfo> taken;

    PlatformCameraListLinux interrupted({});
    EXPECT_FALSE(interrupted.TakeFirstScan(taken));

    bed.writeFile(CameraWorld::usbDevicePath("1-2") + "/idVendor", "046d\n");
    PlatformCameraListLinux rescanned({});
    Enumerate(rescanned);
    EXPECT_FALSE(rescanned.TakeFirstScan(taken));

    PlatformCameraListLinux forgotten({});
    forgotten.ForgetVideoNode("/dev/video2");
    EXPECT_FALSE(forgotten.TakeFirstScan(taken));
    EXPECT_TRUE(taken.empty());
}

// ---- Errors inside a scan ----

// A malformed value met by the USB scan of a PC with UVC cameras on ports 1-1, 1-2 and 1-3
// (video0, video2, video4): the scan ends there, with the records made before it.
struct ScanError {
    const char* name;
    void (*spoil)(Testbed& bed, UvcCamera& middle);
    std::vector<std::string> nodes;
};

// The middle camera also has a capture node (same bus info) whose number does not fit 32 bits.
void AddNodeBeyond32Bits(Testbed& bed, UvcCamera& middle)
{
    DeviceSpec spec;
    spec.sysfsPath = "/devices/platform/kvtest-big/video4linux/video99999999999";
    spec.subsystem = "video4linux";
    spec.devnode = "/dev/video99999999999";
    spec.major = V4L2NodeModel::kV4l2Major;
    spec.minor = 99;
    bed.addDevice(spec);
    auto model = std::make_shared<V4L2NodeModel>(99);
    model->setCapability("uvcvideo", middle.card, CameraWorld::busInfo(middle.port),
                         kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);
    bed.attach(spec.devnode, model);
}

class CameraListScanErrors : public CameraList, public ::testing::WithParamInterface<ScanError> {};

TEST_P(CameraListScanErrors, AreLoggedAndTheCamerasFoundSoFarReturned)
{
    installBoard(bed, Board::PlainPc);
    world.addUvc(Camera("1-1", 0));
    UvcCamera middle = Camera("1-2", 2);
    GetParam().spoil(bed, middle);
    world.addUvc(middle);
    world.addUvc(Camera("1-3", 4));

    PlatformCameraListLinux list({});
    const auto cameras = Enumerate(list);

    EXPECT_EQ(NodesOf(cameras), GetParam().nodes);
    // Once in the constructor's pass, once in this call's.
    EXPECT_EQ(logs.count("GetVideoDevices error: stoi"), 2u);
    for (const auto& record : logs.records()) {
        if (record.message == "GetVideoDevices error: stoi") {
            EXPECT_EQ(record.level, KV_LOG_LEVEL_ERROR);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, CameraListScanErrors,
    ::testing::Values(ScanError{"EmptyIdVendor", [](Testbed&, UvcCamera& c) { c.idVendor = ""; }, {"/dev/video0"}},
                      ScanError{"IdProductWithoutDigits", [](Testbed&, UvcCamera& c) { c.idProduct = "zz\n"; },
                                {"/dev/video0"}},
                      ScanError{"IndexBeyond32Bits", AddNodeBeyond32Bits, {"/dev/video0", "/dev/video2"}}),
    [](const ::testing::TestParamInfo<ScanError>& info) { return std::string(info.param.name); });

// ---- The libcamera pass inside discovery ----

// An i.MX 8M Plus whose media graph holds a qapu sensor, with one libcamera camera.
class CameraListLibcamera : public CameraList {
protected:
    void BuildQapuBoard()
    {
        installBoard(bed, Board::Imx8mPlus);
        InstallCameraGraph(bed, kNxpModel);
        isi = std::make_shared<V4L2NodeModel>(0);
        isi->setCapability("mxc-isi", "mxc-isi-cap", kIsiBus, kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);
        bed.attach("/dev/video0", isi);
        SetLibcameraDevices({LibcameraDevice("Cam A", "/base/soc/i2c@30a40000/qapu@48")});
    }
};

class AutoLinkSetting : public CameraListLibcamera,
                        public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(AutoLinkSetting, OnlyExactlyZeroSkipsTheActivation)
{
    const auto [value, activates] = GetParam();
    BuildQapuBoard();
    if (value)
        setenv("KAVELOSDK_ENABLE_LIBCAMERASRC_AUTO_LINK", value, 1);
    ActivationSpy spy;

    PlatformCameraListLinux list({});
    Enumerate(list);
    const auto cameras = Enumerate(list);

    EXPECT_EQ(spy.cameraNames().size(), activates ? 1u : 0u);
    // The V4L2 enumeration runs either way.
    EXPECT_THAT(NodesOf(cameras), ElementsAre("/dev/video0"));
    EXPECT_THAT(InterfacesOf(cameras), ElementsAre(INTERFACE_MIPI_CSI2));
}

std::string AutoLinkCaseName(const ::testing::TestParamInfo<std::pair<const char*, bool>>& info)
{
    static const char* const kNames[] = {"Unset", "Empty", "One", "DoubleZero", "ZeroBlank", "False", "Zero"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Values, AutoLinkSetting,
                         ::testing::Values(std::pair<const char*, bool>{nullptr, true},
                                           std::pair<const char*, bool>{"", true},
                                           std::pair<const char*, bool>{"1", true},
                                           std::pair<const char*, bool>{"00", true},
                                           std::pair<const char*, bool>{"0 ", true},
                                           std::pair<const char*, bool>{"false", true},
                                           std::pair<const char*, bool>{"0", false}),
                         AutoLinkCaseName);

TEST_F(CameraListLibcamera, ProbesForLibcamerasrcWhenBuilt)
{
    installBoard(bed, Board::PlainPc);

    PlatformCameraListLinux list({});

    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "CheckLibcamera", "libcamerasrc is available"));
}

class CameraListWithoutLibcamera : public CameraListLibcamera {
protected:
    void SetUp() override
    {
        HideFakeGstPlugins();
        CameraListLibcamera::SetUp();
    }
};

TEST_F(CameraListWithoutLibcamera, SkipsOnlyTheActivation)
{
    BuildBoard();

    PlatformCameraListLinux list({});
    const auto cameras = Enumerate(list);

    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "CheckLibcamera", "libcamerasrc GStreamer element not available"));
    EXPECT_THAT(InterfacesOf(cameras), ElementsAre(INTERFACE_MIPI_CSI2, INTERFACE_USB));
}

}  // namespace
}  // namespace kvtest
