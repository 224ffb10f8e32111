// The V4L2 device listing (capture nodes under /dev grouped by device) and the UVC camera records
// that the USB scan of the camera list makes from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraWorld.h"
#include "DiscoveryGst.h"
#include "RecordCheck.h"
#include "discovery/PlatformCameraListLinux.h"
#include "discovery/v4l2_devices.h"
#include "harness/BoardFixtures.h"
#include "harness/IoctlCall.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace kvtest {
namespace {

using ::testing::ElementsAre;
using v4l2::devices::DEVICE_INFO;

// ---- Natural order ----

TEST(NaturalCompare, OrdersDigitRunsByValue)
{
    struct Case {
        std::string a;
        std::string b;
        bool before;
    };
    // naturalCompare acts as a strict less-than: equal texts give false both ways, which std::sort
    // needs from a comparator.
    const std::vector<Case> cases = {
        {"/dev/video2", "/dev/video10", true},
        {"/dev/video10", "/dev/video2", false},
        {"/dev/video3", "/dev/video3", false},
        // Same value with leading zeros: the shorter text first.
        {"/dev/video1", "/dev/video01", true},
        {"/dev/video01", "/dev/video1", false},
        // A prefix orders first.
        {"/dev/video", "/dev/video0", true},
        {"/dev/video0", "/dev/video", false},
        // Digits against letters, and the number decides before the text after it.
        {"/dev/video9", "/dev/videoa", true},
        {"/dev/video2b", "/dev/video10a", true},
        {"/dev/video2-1", "/dev/video2-10", true},
        // Bytes from 0x80 on order before ASCII.
        {"cam\xc3\xa9", "cama", true},
        {"cama", "cam\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        // Both texts are printed with a failure.
        EXPECT_EQ(v4l2::devices::naturalCompare(c.a, c.b), c.before) << c.a << " vs " << c.b;
    }
}

TEST(NaturalCompare, SortsNodePathsLikeAPersonWould)
{
    std::vector<std::string> nodes = {"/dev/video10", "/dev/video2", "/dev/video0", "/dev/video1"};
    // Passed directly as the std::sort comparator.
    std::sort(nodes.begin(), nodes.end(), v4l2::devices::naturalCompare);
    EXPECT_THAT(nodes, ElementsAre("/dev/video0", "/dev/video1", "/dev/video2", "/dev/video10"));
}

TEST(NaturalCompare, ADigitRunBeyond64BitsThrows)
{
    // A digit run too large for 64 bits throws std::out_of_range instead of being compared as
    // text.
    EXPECT_THROW(v4l2::devices::naturalCompare("video99999999999999999999", "video1"), std::out_of_range);
}

// ---- The listing ----

class V4L2Listing : public TestbedTest {
protected:
    std::vector<DEVICE_INFO> List(const std::set<std::string>& excluded = {})
    {
        std::vector<DEVICE_INFO> devices;
        // The excluded set holds full node paths such as "/dev/video0".
        v4l2::devices::list(devices, excluded);
        return devices;
    }

    // A node with a name of the test's choice that answers as a capture node.
    std::shared_ptr<V4L2NodeModel> AddOddlyNamedNode(const std::string& devnode, unsigned minor)
    {
        DeviceSpec spec;
        // Path and minor both derive from the minor number, so each oddly named node is a distinct
        // device. Its capture capability means only its devnode name can keep it out.
        spec.sysfsPath = "/devices/platform/odd." + std::to_string(minor);
        spec.subsystem = "video4linux";
        spec.devnode = devnode;
        spec.major = V4L2NodeModel::kV4l2Major;
        spec.minor = minor;
        bed.addDevice(spec);
        auto model = std::make_shared<V4L2NodeModel>(static_cast<int>(minor));
        model->setCapability("vivid", "Odd", "platform:odd." + std::to_string(minor),
                             kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);
        // Opens and ioctls on devnode reach this model from now on.
        bed.attach(devnode, model);
        return model;
    }

    // Adds UVC cameras and platform nodes to the same testbed.
    CameraWorld world{bed};
};

TEST_F(V4L2Listing, GroupsTheCaptureNodesOfADeviceInNaturalOrder)
{
    // The camera's main node is /dev/video2. Node 3, with metadata only, and node 10, a capture
    // node, are added to the same camera.
    UvcCamera camera;
    camera.node = 2;
    world.addUvc(camera);
    world.addUvcNode(camera, 3, kMetadataCaps);
    auto second = world.addUvcNode(camera, 10, kCaptureCaps);
    // Only the first node in natural order gives the device its card.
    second->setCapability("uvcvideo", "Second stream", CameraWorld::busInfo(camera.port),
                          kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);

    const auto devices = List();

    ASSERT_EQ(devices.size(), 1u);
    // The card comes from node 2 even though node 10 reports "Second stream".
    EXPECT_EQ(devices[0].card, "HD Webcam");
    EXPECT_EQ(devices[0].busInfo, "usb-0000:00:14.0-1");
    EXPECT_EQ(devices[0].driver, "uvcvideo");
    // Node 3 is missing because it has no capture capability, and 2 precedes 10 by value, not by
    // bytes.
    EXPECT_THAT(devices[0].nodes, ElementsAre("/dev/video2", "/dev/video10"));
}

TEST_F(V4L2Listing, OrdersDevicesByTheBytesOfTheirBusInfo)
{
    UvcCamera two;
    // Ports "1-2" and "1-10" give bus info ending in "-2" and "-10".
    two.port = "1-2";
    two.node = 0;
    world.addUvc(two);
    UvcCamera ten;
    ten.port = "1-10";
    ten.node = 4;
    world.addUvc(ten);
    world.addPlatformNode(6, "mxc-isi", "mxc-isi-cap", "platform:32e00000.isi");

    const auto devices = List();

    // Byte order puts "platform:" before "usb-" and "-10" before "-2", unlike the natural order
    // used for nodes inside one device.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].busInfo, "platform:32e00000.isi");
    EXPECT_EQ(devices[1].busInfo, "usb-0000:00:14.0-10");
    EXPECT_EQ(devices[2].busInfo, "usb-0000:00:14.0-2");
}

TEST_F(V4L2Listing, TakesNodesWhoseEffectiveCapabilitiesIncludeVideoCapture)
{
    struct Case {
        const char* what;
        std::uint32_t capabilities;
        std::uint32_t deviceCaps;
        bool listed;
    };
    // The what texts double as card names: at most 31 characters.
    const std::vector<Case> cases = {
        {"device caps: capture", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE, V4L2_CAP_VIDEO_CAPTURE, true},
        {"device caps: mplane capture", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE_MPLANE,
         true},
        {"device caps: metadata only", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_META_CAPTURE, false},
        {"capabilities: capture", V4L2_CAP_VIDEO_CAPTURE, 0, true},
        {"capabilities: output", V4L2_CAP_VIDEO_OUTPUT, V4L2_CAP_VIDEO_CAPTURE, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto node = V4L2NodeModel::install(bed, static_cast<int>(i), cases[i].what);
        // The bus info differs for each i, so every case is a device of its own.
        node->setCapability("vivid", cases[i].what, "platform:vivid-00" + std::to_string(i), cases[i].capabilities,
                            cases[i].deviceCaps);
    }

    const auto devices = List();

    std::set<std::string> listed;
    // Cases are looked up by card, since devices come out in bus-info order.
    for (const auto& device : devices)
        listed.insert(device.card);
    for (const Case& c : cases)
        EXPECT_EQ(listed.count(c.what) == 1, c.listed) << c.what;
}

TEST_F(V4L2Listing, LeavesOutNodesWithoutCardOrBusInfo)
{
    // An empty card in one and an empty bus info in the other each keep a node out.
    world.addPlatformNode(0, "vivid", "", "platform:vivid-000");
    world.addPlatformNode(1, "vivid", "No bus", "");
    world.addPlatformNode(2, "vivid", "Complete", "platform:vivid-002");

    const auto devices = List();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].card, "Complete");
}

TEST_F(V4L2Listing, NeverOpensExcludedNodes)
{
    auto excluded = world.addPlatformNode(0, "mxc-isi", "mxc-isi-cap", "platform:32e00000.isi");
    auto kept = world.addPlatformNode(1, "mxc-isi", "mxc-isi-cap", "platform:32e00000.isi");

    // Both nodes share bus info and would group into one device; excluding /dev/video0 leaves only
    // video1.
    const auto devices = List({"/dev/video0"});

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_THAT(devices[0].nodes, ElementsAre("/dev/video1"));
    // An open count of zero shows that exclusion happens before the node is opened.
    EXPECT_EQ(excluded->openCount(), 0);
    // Every other candidate is opened once: its one capability answer says all.
    EXPECT_EQ(kept->openCount(), 1);
}

TEST_F(V4L2Listing, TakesOnlyEntriesNamedVideoAndANumber)
{
    std::vector<std::shared_ptr<V4L2NodeModel>> odd;
    unsigned minor = 200;
    // Each name breaks the rule "video" followed only by digits: no digits, a dash, a letter, a
    // letter after the digits, or text before "video".
    for (const char* name : {"/dev/video", "/dev/video-1", "/dev/videoX", "/dev/video1a", "/dev/myvideo1"})
        odd.push_back(AddOddlyNamedNode(name, minor++));
    AddOddlyNamedNode("/dev/video7", 7);

    const auto devices = List();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_THAT(devices[0].nodes, ElementsAre("/dev/video7"));
    for (const auto& model : odd)
        EXPECT_EQ(model->openCount(), 0);
}

TEST_F(V4L2Listing, LogsANodeThatCannotBeOpenedAndGoesOn)
{
    LogCapture logs;
    world.addPlatformNode(1, "vivid", "Working", "platform:vivid-001");
    // A symlink to a missing target lists /dev/video5 but makes its open fail with "No such file
    // or directory".
    bed.makeSymlink("/dev/video5", "gone/video5");

    const auto devices = List();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].card, "Working");
    // All captured messages are printed if the check fails.
    EXPECT_TRUE(logs.contains("Failed to open /dev/video5: No such file or directory")) << ::testing::PrintToString(
        logs.messages());
}

// Each listing opens every node again: a node that cannot be opened is an error once, and only a
// debug record on every later listing of the process.
TEST_F(V4L2Listing, NamesANodeThatCannotBeOpenedOnceAsAnError)
{
    LogCapture logs;
    world.addPlatformNode(1, "vivid", "Working", "platform:vivid-001");
    bed.makeSymlink("/dev/video5", "gone/video5");
    bed.makeSymlink("/dev/video6", "gone/video6");

    // Three listings in one process.
    for (int listing = 0; listing < 3; ++listing)
        ASSERT_EQ(List().size(), 1u);

    for (const std::string node : {"/dev/video5", "/dev/video6"}) {
        size_t errors = 0;
        size_t debug = 0;
        for (const auto& record : logs.records()) {
            if (record.message != "Failed to open " + node + ": No such file or directory")
                continue;
            // A bool adds as 0 or 1, counting each level separately.
            errors += record.level == KV_LOG_LEVEL_ERROR;
            debug += record.level == KV_LOG_LEVEL_DEBUG;
        }
        // Per path, three listings give one error and two debug records, so the once-only rule is
        // kept for each node on its own.
        EXPECT_EQ(errors, 1u) << node;
        EXPECT_EQ(debug, 2u) << node;
    }
}

// A camera that goes away after the first listing: its next capability query fails.
class VanishingNode : public V4L2NodeModel {
public:
    using V4L2NodeModel::V4L2NodeModel;

protected:
    void handleIoctl(IoctlCall& call) override
    {
        // The first VIDIOC_QUERYCAP reaches the base model. Each later one fails with ENODEV, and
        // every other ioctl always passes through.
        if (call.request() == VIDIOC_QUERYCAP && ++queries_ > 1)
            return call.fail(ENODEV);
        V4L2NodeModel::handleIoctl(call);
    }

private:
    int queries_ = 0;
};

TEST_F(V4L2Listing, ListsANodeOnOneQueryAndDropsItWhenTheQueryFails)
{
    // Adds the device records of a plain node 4, then attaches the vanishing model to its devnode
    // in place of a plain one.
    bed.addFromString(V4L2NodeModel(4).records());
    auto vanishing = std::make_shared<VanishingNode>(4);
    vanishing->setCapability("uvcvideo", "Gone", "usb-0000:00:14.0-4", kCaptureCaps | V4L2_CAP_DEVICE_CAPS,
                             kCaptureCaps);
    bed.attach("/dev/video4", vanishing);
    world.addPlatformNode(1, "vivid", "Working", "platform:vivid-001");

    const auto before = List();
    const auto after = List();

    ASSERT_EQ(before.size(), 2u);
    // "platform:vivid-001" sorts before the USB bus info, so "Working" comes first.
    EXPECT_EQ(before[0].card, "Working");
    EXPECT_EQ(before[1].card, "Gone");
    EXPECT_THAT(before[1].nodes, ElementsAre("/dev/video4"));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].card, "Working");
    // Two queries and two opens: one per listing, with no retry after the failure.
    EXPECT_EQ(vanishing->log().count(VIDIOC_QUERYCAP), 2u);
    EXPECT_EQ(vanishing->openCount(), 2);
}

TEST_F(V4L2Listing, LogsAFailureAndKeepsWhatTheCallerHad)
{
    LogCapture logs;
    // Node numbers beyond 64 bits make the number conversion throw; the message checked below
    // names stol.
    AddOddlyNamedNode("/dev/video99999999999999999999", 1);
    AddOddlyNamedNode("/dev/video99999999999999999998", 2);
    // The vector is filled beforehand to show that a failed listing leaves it as it was.
    std::vector<DEVICE_INFO> devices = {DEVICE_INFO{"Earlier", "platform:earlier", "vivid", {"/dev/video40"}}};

    // The whole listing fails, the caller's earlier entry is all that remains, and an error naming
    // stol is logged.
    v4l2::devices::list(devices, {});

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].card, "Earlier");
    EXPECT_TRUE(logs.contains("v4l2 device list error: stol")) << ::testing::PrintToString(logs.messages());
}

// ---- Codec nodes of the TI J721E ----

class CodecNodes : public V4L2Listing {
protected:
    // A capture node below a platform device whose sysfs name is `parent`.
    std::shared_ptr<V4L2NodeModel> AddBelow(int node, const std::string& parent, const std::string& card)
    {
        DeviceSpec device;
        // The codec check looks at the sysfs device the node resolves to, and `parent` names it.
        device.sysfsPath = "/devices/platform/bus@100000/" + parent;
        device.subsystem = "platform";
        bed.addDevice(device);
        // Installs the node below that platform device through its sysfs path.
        auto model = V4L2NodeModel::install(bed, node, card, device.sysfsPath);
        model->setCapability("wave5", card, "platform:" + parent, kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);
        return model;
    }

    void AddCodecsAndACamera()
    {
        // Nodes 3 and 4 sit below the decoder and encoder devices, and node 5 below the camera
        // device, which is no codec.
        decoder = AddBelow(3, "4210000.video-decoder", "decoder");
        encoder = AddBelow(4, "4220000.video-encoder", "encoder");
        AddBelow(5, "4500000.ticsi2rx", "camera");
    }

    std::set<std::string> ListedCards()
    {
        std::set<std::string> cards;
        for (const auto& device : List())
            cards.insert(device.card);
        return cards;
    }

    std::shared_ptr<V4L2NodeModel> decoder;
    std::shared_ptr<V4L2NodeModel> encoder;
};

TEST_F(CodecNodes, IsCodecDeviceLooksAtTheResolvedSysfsDevice)
{
    AddCodecsAndACamera();
    // No board is installed here, so IsCodecDevice alone does not depend on the board; it takes
    // the entry name without "/dev/".
    EXPECT_TRUE(v4l2::devices::IsCodecDevice("video3"));
    EXPECT_TRUE(v4l2::devices::IsCodecDevice("video4"));
    EXPECT_FALSE(v4l2::devices::IsCodecDevice("video5"));
}

TEST_F(CodecNodes, AreNeverOpenedOnTheJ721e)
{
    installBoard(bed, Board::TiJ721e);
    AddCodecsAndACamera();

    EXPECT_EQ(ListedCards(), (std::set<std::string>{"camera"}));
    // The codec nodes are left out before any open, not after a query.
    EXPECT_EQ(decoder->openCount(), 0);
    EXPECT_EQ(encoder->openCount(), 0);
}

TEST_F(CodecNodes, AreListedOnOtherBoards)
{
    installBoard(bed, Board::BeaglePlay);
    AddCodecsAndACamera();

    // On this board the same nodes are listed, since all three report capture.
    EXPECT_EQ(ListedCards(), (std::set<std::string>{"camera", "decoder", "encoder"}));
}

// ---- UVC camera records ----

class UvcRecords : public V4L2Listing {
protected:
    void SetUp() override
    {
        V4L2Listing::SetUp();
        // Skips the flag check when the base fixture has already skipped the test.
        if (IsSkipped())
            return;
        // The failure message names the build-folder variable the fake GStreamer setup needs.
        ASSERT_TRUE(kDiscoveryFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
    }

    std::vector<cameraInfo> Discover(const ConfigMap& config = {})
    {
        PlatformCameraListLinux list(config);
        std::vector<cameraInfo> cameras;
        // Enumeration must return 0 in every test of this fixture.
        EXPECT_EQ(list.EnumPlatformCameraDevices(cameras), 0);
        return cameras;
    }

    static cameraInfo UsbRecord(const UvcCamera& camera)
    {
        // The expected record of a plain UVC camera: the index is the node number, the location is
        // the USB device path of the port, the product name copies the card, and the serial is
        // "SN0001" unless the test changes it.
        cameraInfo record;
        record.index = camera.node;
        record.interfaceType = INTERFACE_USB;
        record.productType = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
        record.cardName = camera.card;
        record.videoNode = "/dev/video" + std::to_string(camera.node);
        record.locationPath = CameraWorld::usbDevicePath(camera.port);
        record.productName = camera.card;
        record.serialNumber = "SN0001";
        record.vendorId = camera.vendorId;
        record.productId = camera.productId;
        return record;
    }
};

TEST_F(UvcRecords, AreFilledFromTheCapabilityAndTheUsbDevice)
{
    UvcCamera camera;
    camera.port = "1-3";
    camera.node = 3;
    camera.card = "DRO-5 Camera";
    camera.vendorId = 0x04b4;
    camera.productId = 0x00f9;
    world.addUvc(camera);
    ConfigMap config;
    // "DRO-5" is a fragment of the card "DRO-5 Camera", so the type becomes QAPU; every other
    // field matches the plain record.
    config["DRO"]["products"] = {"DRO-5"};

    const auto cameras = Discover(config);

    ASSERT_EQ(cameras.size(), 1u);
    cameraInfo expected = UsbRecord(camera);
    expected.productType = KVCAM_PRODUCT_TYPE_QAPU;
    ExpectSameRecord(cameras[0], expected);
}

TEST_F(UvcRecords, MakeOneRecordPerCaptureNodeInNodeOrder)
{
    UvcCamera camera;
    camera.node = 2;
    world.addUvc(camera);
    world.addUvcNode(camera, 3, kMetadataCaps);
    world.addUvcNode(camera, 10, kCaptureCaps);

    const auto cameras = Discover();

    // Node 3 has metadata only and makes no record; node 10 makes a second record with the same
    // USB location.
    EXPECT_THAT(NodesOf(cameras), ElementsAre("/dev/video2", "/dev/video10"));
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[1].index, 10);
    EXPECT_EQ(cameras[1].locationPath, CameraWorld::usbDevicePath(camera.port));
}

TEST_F(UvcRecords, TakeTheInterfaceNameOnlyForTheTwoBridgeProducts)
{
    struct Case {
        const char* what;
        std::uint16_t vendorId;
        std::uint16_t productId;
        std::optional<std::string> interfaceName;
        std::string productName;
    };
    // Only product ids 0x00e1 and 0x9708 take the interface name, with its line end cut, whatever
    // the vendor. Any other id, an empty name or a missing name keeps the card.
    const std::vector<Case> cases = {
        {"FX20 bridge", 0x04b4, 0x00e1, std::string("DRO-5 MIPI Camera\n"), "DRO-5 MIPI Camera"},
        {"other bridge product", 0x04b4, 0x9708, std::string("DRA-230\n"), "DRA-230"},
        {"any vendor counts", 0x1234, 0x00e1, std::string("DRU-5 IMU\n"), "DRU-5 IMU"},
        {"other product keeps the card", 0x04b4, 0x00f9, std::string("DRO-5 MIPI Camera\n"), "FX20 Camera"},
        {"empty interface name", 0x04b4, 0x00e1, std::string("\n"), "FX20 Camera"},
        {"no interface name", 0x04b4, 0x9708, std::nullopt, "FX20 Camera"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        UvcCamera camera;
        camera.port = "1-" + std::to_string(i + 1);
        camera.node = static_cast<int>(i);
        camera.card = "FX20 Camera";
        camera.vendorId = cases[i].vendorId;
        camera.productId = cases[i].productId;
        camera.interfaceName = cases[i].interfaceName;
        world.addUvc(camera);
    }
    ConfigMap config;
    config["DRA"]["products"] = {"FX20"};
    config["DRO"]["products"] = {"DRO-5"};

    const auto cameras = Discover(config);

    ASSERT_EQ(cameras.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const cameraInfo& record = cameras[i];
        ASSERT_EQ(record.index, static_cast<int>(i));
        EXPECT_EQ(record.productName, cases[i].productName) << cases[i].what;
        EXPECT_EQ(record.cardName, "FX20 Camera") << cases[i].what;
        // The product type comes from the card, never from the interface name.
        EXPECT_EQ(record.productType, KVCAM_PRODUCT_TYPE_QAPO) << cases[i].what;
    }
}

TEST_F(UvcRecords, ReadTheUsbIdsAsHexadecimalText)
{
    struct Case {
        std::string text;
        std::uint16_t value;
    };
    // Read as hexadecimal: leading blanks and "0x" are accepted and trailing junk is ignored. The
    // result is cut to 16 bits, so "12345" is 0x12345 and becomes 0x2345, and "-1" becomes 0xffff.
    const std::vector<Case> cases = {
        {"04b4\n", 0x04b4}, {"0x04B4\n", 0x04b4}, {"  4b4\n", 0x04b4},
        {"04b4zz\n", 0x04b4}, {"12345\n", 0x2345}, {"-1\n", 0xffff},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        UvcCamera camera;
        camera.port = "1-" + std::to_string(i + 1);
        camera.node = static_cast<int>(i);
        camera.idVendor = cases[i].text;
        camera.idProduct = cases[i].text;
        world.addUvc(camera);
    }

    const auto cameras = Discover();

    ASSERT_EQ(cameras.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cameras[i].vendorId, cases[i].value) << cases[i].text;
        EXPECT_EQ(cameras[i].productId, cases[i].value) << cases[i].text;
    }
}

TEST_F(UvcRecords, KeepDefaultsForMissingAttributes)
{
    UvcCamera bare;
    bare.port = "1-1";
    bare.node = 0;
    // No serial file and no id files give an empty serial and ids 0.
    bare.serial.reset();
    bare.writeIdVendor = false;
    bare.writeIdProduct = false;
    world.addUvc(bare);
    UvcCamera twoLines;
    twoLines.port = "1-2";
    twoLines.node = 1;
    // Only the first line of the serial is kept, without its line end.
    twoLines.serial = "ABC123\nsecond line\n";
    world.addUvc(twoLines);

    const auto cameras = Discover();

    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].serialNumber, "");
    EXPECT_EQ(cameras[0].vendorId, 0);
    EXPECT_EQ(cameras[0].productId, 0);
    EXPECT_EQ(cameras[1].serialNumber, "ABC123");
}

// "uvc" anywhere in the driver text makes a UVC camera, not only a driver named "uvcvideo".
TEST_F(UvcRecords, ADriverWithUvcInsideItsNameGivesAUsbRecord)
{
    UvcCamera camera;
    camera.node = 1;
    // addUvc returns the camera's node model, whose capability is replaced here with driver
    // "legacy-uvcvideo".
    world.addUvc(camera)->setCapability("legacy-uvcvideo", camera.card, CameraWorld::busInfo(camera.port),
                                        kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);

    const auto cameras = Discover();

    ASSERT_EQ(cameras.size(), 1u);
    ExpectSameRecord(cameras[0], UsbRecord(camera));
}

TEST_F(UvcRecords, ANodeNamedVideo007GetsIndex7)
{
    UvcCamera camera;
    world.addUvc(camera);
    // The same camera's capture stream, reached through a second name.
    DeviceSpec spec;
    // A second devnode, video007, minor 7, below the same interface directory as the camera's node
    // 0.
    spec.sysfsPath = CameraWorld::interfaceDir(camera.port) + "/video4linux/video007";
    spec.subsystem = "video4linux";
    spec.devnode = "/dev/video007";
    spec.major = V4L2NodeModel::kV4l2Major;
    spec.minor = 7;
    bed.addDevice(spec);
    auto model = std::make_shared<V4L2NodeModel>(7);
    model->setCapability("uvcvideo", camera.card, CameraWorld::busInfo(camera.port),
                         kCaptureCaps | V4L2_CAP_DEVICE_CAPS, kCaptureCaps);
    bed.attach("/dev/video007", model);

    const auto cameras = Discover();

    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].videoNode, "/dev/video0");
    EXPECT_EQ(cameras[1].videoNode, "/dev/video007");
    // The index comes from the number's value, so leading zeros drop and 7 remains; /dev/video0
    // comes first because 0 is less than 7.
    EXPECT_EQ(cameras[1].index, 7);
}

}  // namespace
}  // namespace kvtest
