// The camera manager: display names, the class a record asks for, creation by position, and what
// happens to its camera list around route activations (a fake camera list stands in for discovery).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/media.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "ApiTestCameras.h"
#include "camera/KvCameraManagerLinux.h"
#include "discovery/PlatformCameraList.h"
#include "harness/FakeCommand.h"
#include "harness/LogCapture.h"
#include "harness/MediaNodeModel.h"
#include "harness/TestbedTest.h"
#include "models/CameraClassChoice.h"
#include "models/KvDRACamera.h"
#include "models/KvDROCamera.h"
#include "models/KvQAPUCamera.h"

namespace {

using apitest::Record;

// Builds a USB record with a serial, a fixed vendor id and the given product id. The product type
// defaults to QAPU and the node to /dev/video0.
cameraInfo UsbCamera(const std::string& name, const std::string& serial, uint16_t productId,
                     KV_CAMERA_PRODUCT_TYPE product = KVCAM_PRODUCT_TYPE_QAPU, const std::string& node = "/dev/video0")
{
    cameraInfo info = Record(INTERFACE_USB, product, name, node);
    info.serialNumber = serial;
    info.vendorId = 0x2b03;
    info.productId = productId;
    info.locationPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    return info;
}

// The name gains "-" and the serial's last five characters only for a plain serial of letters and
// digits at least five long. For example, "AB12345678" gives "-45678" and "12345" gives "-12345".
// A hyphen, a space, a non-ASCII byte or a serial of four characters drops the tail. So does the
// generic product type, or the product ids 0x00E1 and 0x9708.
TEST(CameraDisplayName, SerialTailOnlyForTheMakersCamerasWithAPlainSerial)
{
    struct Case {
        cameraInfo info;
        std::string expected;
    };
    const Case cases[] = {
        {UsbCamera("Cam", "AB12345678", 0x1234), "Cam-45678 (/dev/video0)"},
        {UsbCamera("Cam", "12345", 0x1234), "Cam-12345 (/dev/video0)"},
        {UsbCamera("Cam", "AB-12345678", 0x1234), "Cam (/dev/video0)"},
        {UsbCamera("Cam", "AB 12345678", 0x1234), "Cam (/dev/video0)"},
        {UsbCamera("Cam", "1234", 0x1234), "Cam (/dev/video0)"},
        {UsbCamera("Cam", "AB12345678", 0x1234, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA), "Cam (/dev/video0)"},
        {UsbCamera("Cam", "AB12345678", 0x00E1), "Cam (/dev/video0)"},
        {UsbCamera("Cam", "AB12345678", 0x9708), "Cam (/dev/video0)"},
        // Letters beyond ASCII are not plain.
        {UsbCamera("Cam", "AB12345\xc3\xa9", 0x1234), "Cam (/dev/video0)"},
        {UsbCamera("", "", 0x1234, KVCAM_PRODUCT_TYPE_QAPO, "/dev/video4"), " (/dev/video4)"},
        {Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-AR0234-C", "/dev/video3"),
         "QAPU-AR0234-C (/dev/video3)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraDisplayName(c.info), c.expected) << c.info.serialNumber;
}

TEST(CameraClassChoice, ByInterfaceAndProductType)
{
    struct Case {
        KV_CAMERA_INTERFACE_TYPE iface;
        KV_CAMERA_PRODUCT_TYPE product;
        CameraClass expected;
    };
    // On MIPI CSI-2, only QAPU and QAPE get the QAPU class and every other type is Generic.
    // Elsewhere, QAPU, QAPE and RECOVERY get DRO, QAPO gets DRA, and the rest are Generic.
    const Case cases[] = {
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_NONE_CAMERA, CameraClass::Generic},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, CameraClass::Generic},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_QAPU, CameraClass::DRO},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_QAPO, CameraClass::DRA},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_OV5640, CameraClass::Generic},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_QAPE, CameraClass::DRO},
        {INTERFACE_USB, KVCAM_PRODUCT_TYPE_RECOVERY, CameraClass::DRO},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_NONE_CAMERA, CameraClass::Generic},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, CameraClass::Generic},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, CameraClass::QAPU},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPO, CameraClass::Generic},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_OV5640, CameraClass::Generic},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPE, CameraClass::QAPU},
        {INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_RECOVERY, CameraClass::Generic},
        // Any interface but MIPI CSI-2 goes the way of USB.
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_NONE_CAMERA, CameraClass::Generic},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, CameraClass::Generic},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_QAPU, CameraClass::DRO},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_QAPO, CameraClass::DRA},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_OV5640, CameraClass::Generic},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_QAPE, CameraClass::DRO},
        {INTERFACE_ETHERNET, KVCAM_PRODUCT_TYPE_RECOVERY, CameraClass::DRO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraClassChoice::ClassOf(Record(c.iface, c.product, "cam")), c.expected)
            << "interface " << c.iface << ", product " << c.product;
    }
}

// The names users know the maker's families by, the road their board firmware takes, and what
// their boards carry: an MCU that answers for its state (a camera in recovery too), an IMU.
TEST(CameraClassChoice, FamilyNamesFirmwareRoadsAndBoards)
{
    using kvbase::FirmwareRoad;
    struct Case {
        KV_CAMERA_PRODUCT_TYPE product;
        const char* usb;
        const char* mipi;
        FirmwareRoad road;
        bool mcu;
        bool imu;
    };
    // The last two rows are values outside the enum, -1 and one past RECOVERY. They get empty
    // names, road None and no boards, so a lookup must not index past its table.
    const Case cases[] = {
        {KVCAM_PRODUCT_TYPE_NONE_CAMERA, "", "", FirmwareRoad::None, false, false},
        {KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "", "", FirmwareRoad::None, false, false},
        {KVCAM_PRODUCT_TYPE_QAPU, "DRO", "QAPU", FirmwareRoad::BoardMcu, true, false},
        {KVCAM_PRODUCT_TYPE_QAPO, "DRA", "QAPO", FirmwareRoad::BootData, false, false},
        {KVCAM_PRODUCT_TYPE_OV5640, "", "", FirmwareRoad::None, false, false},
        {KVCAM_PRODUCT_TYPE_QAPE, "DRU", "QAPE", FirmwareRoad::BoardMcu, true, true},
        {KVCAM_PRODUCT_TYPE_RECOVERY, "", "", FirmwareRoad::BridgeOnly, true, false},
        {static_cast<KV_CAMERA_PRODUCT_TYPE>(-1), "", "", FirmwareRoad::None, false, false},
        {static_cast<KV_CAMERA_PRODUCT_TYPE>(KVCAM_PRODUCT_TYPE_RECOVERY + 1), "", "", FirmwareRoad::None, false, false},
    };
    using Family = kvbase::CameraFamily;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_STREQ(Family::NameOf(c.product, true), c.usb);
        EXPECT_STREQ(Family::NameOf(c.product, false), c.mipi);
        EXPECT_EQ(Family::RoadOf(c.product), c.road);
        // Each of these three predicates stands for exactly one road, so they are checked against
        // the road column. HasMcu is checked against its own column because RECOVERY has an MCU
        // but road BridgeOnly.
        EXPECT_EQ(Family::HasMcuFirmware(c.product), c.road == FirmwareRoad::BoardMcu);
        EXPECT_EQ(Family::HasBootData(c.product), c.road == FirmwareRoad::BootData);
        EXPECT_EQ(Family::InRecovery(c.product), c.road == FirmwareRoad::BridgeOnly);
        EXPECT_EQ(Family::HasMcu(c.product), c.mcu);
        EXPECT_EQ(Family::HasImu(c.product), c.imu);
    }
}

class CameraObjects : public kvtest::TestbedTest {
protected:
    kvtest::FakeCommand udevadm{"udevadm", ""};
};

// Each record gets the class of its row (the family classes, else a generic camera), holding a
// copy of the record of its own.
TEST_F(CameraObjects, EveryPairGivesTheClassOfItsRowWithItsOwnRecord)
{
    // Generic leaves the switch and falls through to KvGenericCamera.
    auto classOf = [](CameraClass row) -> const std::type_info& {
        switch (row) {
        case CameraClass::QAPU: return typeid(KvQAPUCamera);
        case CameraClass::DRO: return typeid(KvDROCamera);
        case CameraClass::DRA: return typeid(KvDRACamera);
        case CameraClass::Generic: break;
        }
        return typeid(KvGenericCamera);
    };
    for (KV_CAMERA_INTERFACE_TYPE iface : {INTERFACE_USB, INTERFACE_MIPI_CSI2}) {
        for (int product = KVCAM_PRODUCT_TYPE_NONE_CAMERA; product <= KVCAM_PRODUCT_TYPE_RECOVERY; ++product) {
            cameraInfo info = Record(iface, static_cast<KV_CAMERA_PRODUCT_TYPE>(product), "cam", "/dev/video7");
            std::shared_ptr<KvCamera> camera = MakeCameraObject(info);
            ASSERT_NE(camera, nullptr);
            EXPECT_EQ(typeid(*camera), classOf(CameraClassChoice::ClassOf(info))) << iface << "/" << product;
            // Changing the caller's record after creation leaves the camera's node at /dev/video7,
            // which shows the camera holds a copy.
            info.videoNode = "/dev/video8";
            EXPECT_EQ(camera->GetCameraInfo().videoNode, "/dev/video7");
            // A use count of 1 shows that MakeCameraObject keeps no other owner of the object it
            // returns.
            EXPECT_EQ(camera.use_count(), 1);
        }
    }
}

// A camera list whose records the test sets; counts its scans.
class FakeCameraList : public PlatformCameraList {
public:
    explicit FakeCameraList(std::vector<cameraInfo> records) : m_records(std::move(records)) {}
    // Every call counts as a scan and returns all the records with result 0.
    int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) override
    {
        ++scans;
        cameras = m_records;
        return 0;
    }
    // As the platform's list: the scan its construction ran, handed out once when offered.
    bool TakeFirstScan(std::vector<cameraInfo>& cameras) override
    {
        // Returns false unless the first scan is offered and has not been taken yet, so at most
        // one call ever gets the records this way.
        if (!offersFirstScan || firstScanTaken > 0)
            return false;
        ++firstScanTaken;
        cameras = m_records;
        return true;
    }
    int scans = 0;
    bool offersFirstScan = false;
    int firstScanTaken = 0;

private:
    std::vector<cameraInfo> m_records;
};

// Hands out camera lists whose records name the list's generation ("gen1 cam", ...); can be told to
// fail the next builds.
struct ListFactory {
    // Counts successful builds only. A build that failNext makes throw does not raise it, so the
    // next successful build takes the following generation number.
    int built = 0;
    int failNext = 0;
    std::shared_ptr<FakeCameraList> last;

    KvCameraManagerLinux::CameraListFactory Get()
    {
        // The lambda captures this, so the ListFactory must outlive the manager. The fixture
        // ensures that by declaring factory before manager, which destroys the manager first.
        return [this](const ConfigMap&) -> std::shared_ptr<PlatformCameraList> {
            if (failNext > 0) {
                --failNext;
                throw std::runtime_error("scan failed");
            }
            ++built;
            const std::string gen = "gen" + std::to_string(built);
            // The MIPI record at /dev/video3 comes first, so list order differs from node order.
            last = std::make_shared<FakeCameraList>(std::vector<cameraInfo>{
                Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, gen + " mipi", "/dev/video3"),
                Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, gen + " cam", "/dev/video0")});
            return last;
        };
    }
};

// True when `message` is "[function][<digits>] text".
bool IsReport(const std::string& message, const std::string& function, const std::string& text)
{
    // The function name goes into the pattern unescaped, so it must hold no regex special
    // characters. An example that matches is "[InitialCameraDevice][42] Device index out of range:
    // 2, size: 2".
    const std::regex pattern("\\[" + function + "\\]\\[[0-9]+\\] (.*)");
    std::smatch match;
    return std::regex_match(message, match, pattern) && match[1] == text;
}

class CameraManager : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // A skipped test has no testbed, so no manager is made.
        if (IsSkipped())
            return;
        // Constructing the manager builds the first list, "gen1", so factory.built is already 1
        // when a test starts.
        manager = std::make_unique<KvCameraManagerLinux>(ConfigMap{}, factory.Get());
    }

    // A Raspberry Pi camera front end whose one link the route below enables.
    void InstallFrontEnd()
    {
        using T = kvtest::MediaTopology;
        // This builds a sensor entity with one source pad and a CSI-2 bridge with sink and source
        // pads, joined by one link from sensor pad 0 to bridge pad 0. It is installed as media
        // node 0 with model "rp1-cfe".
        T t;
        auto sensor = t.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
        auto csi = t.entity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
        linkId = t.link(sensor.pad(0), csi.pad(0));
        kvtest::MediaNodeInfo info;
        info.model = "rp1-cfe";
        media = kvtest::MediaNodeModel::install(bed, 0, t, info);
        route = std::make_shared<KvRoute>();
        route->path = "route.yaml";
        // The route's only link names that same sensor-to-bridge link by entity ids and pads on
        // /dev/media0.
        route->links.push_back(KvMediaLink{"/dev/media0", sensor.id(), 0, csi.id(), 0});
    }

    ListFactory factory;
    std::unique_ptr<KvCameraManagerLinux> manager;
    std::shared_ptr<kvtest::MediaNodeModel> media;
    std::shared_ptr<KvRoute> route;
    // Kept so a test can read back whether the activation enabled the link.
    uint32_t linkId = 0;
};

TEST_F(CameraManager, DiscoveryRescansAndNamesTheCamerasInListOrder)
{
    EXPECT_EQ(factory.built, 1);
    // Names follow list order, not node order, so /dev/video3 comes before /dev/video0.
    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::ElementsAre("gen1 mipi (/dev/video3)", "gen1 cam (/dev/video0)"));
    const auto paths = manager->DiscoverCameraDevicePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[1].first, "gen1 cam (/dev/video0)");
    // The second half is the location, which is empty for these records.
    EXPECT_EQ(paths[1].second, "");
    // This list does not offer its first scan, so each of the two discovery calls scans once, for
    // a total of 2.
    EXPECT_EQ(factory.last->scans, 2);
}

TEST_F(CameraManager, CreationTakesTheRecordAtThePositionOfTheNewScan)
{
    // Index 1 picks the second record, "gen1 cam" at /dev/video0. The single scan shows that
    // creation scans once for itself.
    std::shared_ptr<KvCamera> camera = manager->InitialCameraDevice(1);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetCameraInfo().videoNode, "/dev/video0");
    EXPECT_EQ(factory.last->scans, 1);
}

TEST_F(CameraManager, IndexOutOfRangeIsLoggedAndGivesNothing)
{
    // -1, 2 (one past the end of two records) and 1000 are each refused with exactly one error
    // record naming the index and the size 2.
    for (int32_t index : {-1, 2, 1000}) {
        kvtest::LogCapture log;
        EXPECT_EQ(manager->InitialCameraDevice(index), nullptr);
        ASSERT_EQ(log.records().size(), 1u) << index;
        EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
        EXPECT_TRUE(IsReport(log.messages()[0], "InitialCameraDevice",
                             "Device index out of range: " + std::to_string(index) + ", size: 2"))
            << log.messages()[0];
    }
}

TEST_F(CameraManager, AFailedActivationKeepsTheCameraList)
{
    InstallFrontEnd();
    // With no entity 999, the link is refused before any list is rebuilt.
    route->links[0].sinkEntity = 999;  // no such entity: the link is refused
    EXPECT_EQ(manager->ActivateYamlRouteConfig(route), -1);
    // The failed activation built no list, so discovery still shows the gen1 names.
    EXPECT_EQ(factory.built, 1);
    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::Contains("gen1 cam (/dev/video0)"));
}

TEST_F(CameraManager, ASuccessfulActivationReplacesTheCameraList)
{
    InstallFrontEnd();
    // A successful activation enables the link and then builds the gen2 list, which replaces gen1.
    EXPECT_EQ(manager->ActivateYamlRouteConfig(route), 0);
    EXPECT_EQ(media->linkFlags(linkId) & MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(factory.built, 2);
    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::Contains("gen2 cam (/dev/video0)"));
}

// Building the list after an activation can fail; the manager then has no list, and the next
// discovery or creation builds one instead of using the missing one.
TEST_F(CameraManager, AListThatCouldNotBeRebuiltIsBuiltOnTheNextCall)
{
    InstallFrontEnd();
    // The rebuild after activation throws out of ActivateYamlRouteConfig, leaving the manager with
    // no list and built still at 1.
    factory.failNext = 1;
    EXPECT_THROW(manager->ActivateYamlRouteConfig(route), std::runtime_error);
    EXPECT_EQ(factory.built, 1);

    // The next discovery builds the missing list itself, which becomes gen2.
    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::ElementsAre("gen2 mipi (/dev/video3)", "gen2 cam (/dev/video0)"));

    // Creation rebuilds in the same way.
    factory.failNext = 1;
    EXPECT_THROW(manager->ActivateYamlRouteConfig(route), std::runtime_error);
    // Creation rebuilds in the same way; after the second failed rebuild it makes gen3 and picks
    // index 0, "gen3 mipi".
    std::shared_ptr<KvCamera> camera = manager->InitialCameraDevice(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetCameraInfo().productName, "gen3 mipi");
    EXPECT_EQ(factory.built, 3);
}

TEST_F(CameraManager, ARebuildThatFailsAgainReachesTheCallerAndTheNextCallTriesAgain)
{
    InstallFrontEnd();
    // Two failures make both the activation's rebuild and the following discovery's rebuild throw.
    // The third build succeeds.
    factory.failNext = 2;
    EXPECT_THROW(manager->ActivateYamlRouteConfig(route), std::runtime_error);
    EXPECT_THROW(manager->DiscoverCameraDevices(), std::runtime_error);
    // The mutex was released on the way out: the next call goes through.
    EXPECT_EQ(manager->DiscoverCameraDevices().size(), 2u);
}

}  // namespace

// The call that makes the manager has its list scan once, while the list is built; every later
// call scans again.
class ManagerFirstScan : public CameraManager {
protected:
    // Calls TestbedTest::SetUp directly instead of CameraManager::SetUp, so only this manager is
    // made. Every list its factory builds offers its first scan.
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        manager = std::make_unique<KvCameraManagerLinux>(ConfigMap{}, [this](const ConfigMap& config) {
            // Get()(config) sets factory.last before the flag is raised on that same list.
            auto list = factory.Get()(config);
            factory.last->offersFirstScan = true;
            return list;
        });
    }
};

TEST_F(ManagerFirstScan, TheCallThatMadeTheManagerTakesTheScanItsListJustMade)
{
    // The first call after construction takes the scan the list made while being built:
    // firstScanTaken is 1 and no scan is run.
    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::ElementsAre("gen1 mipi (/dev/video3)", "gen1 cam (/dev/video0)"));
    EXPECT_EQ(factory.last->firstScanTaken, 1);
    EXPECT_EQ(factory.last->scans, 0);

    // After BeginCall, a new call no longer takes that first scan, so creation scans once.
    manager->BeginCall();
    std::shared_ptr<KvCamera> camera = manager->InitialCameraDevice(1);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetCameraInfo().videoNode, "/dev/video0");
    EXPECT_EQ(factory.last->scans, 1);
}

TEST_F(ManagerFirstScan, ALaterCallScansAgainThoughNoCallTookTheFirstScan)
{
    // Starting a new call before any use skips the first scan entirely: it stays untaken, and the
    // call scans once.
    manager->BeginCall();
    EXPECT_EQ(manager->ListCameras().size(), 2u);
    EXPECT_EQ(factory.last->firstScanTaken, 0);
    EXPECT_EQ(factory.last->scans, 1);
}

TEST_F(ManagerFirstScan, TheListARouteActivationBuiltIsScannedAgainByTheNextCall)
{
    InstallFrontEnd();
    manager->BeginCall();
    // factory.last now points to the gen2 list the activation built.
    ASSERT_EQ(manager->ActivateYamlRouteConfig(route), 0);
    ASSERT_EQ(factory.built, 2);

    EXPECT_THAT(manager->DiscoverCameraDevices(), ::testing::ElementsAre("gen2 mipi (/dev/video3)", "gen2 cam (/dev/video0)"));
    // The next discovery scans the gen2 list instead of taking its first scan.
    EXPECT_EQ(factory.last->firstScanTaken, 0);
    EXPECT_EQ(factory.last->scans, 1);
}
