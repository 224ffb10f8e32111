// Listing of the Cypress devices in a boot or programming state, and their classification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BridgeRig.h"
#include "KvDeviceApi.h"
#include "KvFirmwareApi.h"
#include "harness/Sd3BootLoaderModel.h"
#include "harness/TestbedTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// One classification input and the type expected from it.
struct ClassifyCase {
    const char* name;
    uint16_t productId;
    const char* product;
    const char* manufacturer;
    // None: not classified.
    KvCypressDeviceType type;  // None: not classified
    friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
};

class CypressClassification : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(CypressClassification, DecidesByStringsThenProductId)
{
    const ClassifyCase& c = GetParam();
    // Preset to a non-None value, so a None expectation proves the function writes the type even
    // when it returns false.
    KvCypressDeviceType type = KvCypressDeviceType::FX3Programmer;
    // True exactly when a type other than None is found.
    EXPECT_EQ(KvClassifyCypressDevice(c.productId, c.product, c.manufacturer, type), c.type != KvCypressDeviceType::None);
    EXPECT_EQ(type, c.type);
}

// The rows fix the precedence: SD3 strings first, then the 0x00E1 id, then FX3 strings or ids.
// Matching ignores case, and terms may be split between product and manufacturer. 0x0053 alone is
// not enough; it needs the WestBridge manufacturer.
INSTANTIATE_TEST_SUITE_P(
    Devices, CypressClassification,
    ::testing::Values(
        ClassifyCase{"BootLoaderByIdAlone", 0x00F3, "", "", KvCypressDeviceType::FX3BootLoader},
        ClassifyCase{"ProgrammerByIdAlone", 0x4720, "", "", KvCypressDeviceType::FX3Programmer},
        ClassifyCase{"Sd3IdAloneIsNotEnough", 0x0053, "Mass Storage", "Cypress", KvCypressDeviceType::None},
        ClassifyCase{"Sd3IdWithWestBridge", 0x0053, "", "Cypress WestBridge", KvCypressDeviceType::SD3Boot},
        ClassifyCase{"WestBridgeNeedsTheSd3Id", 0x1234, "", "Cypress WestBridge", KvCypressDeviceType::None},
        ClassifyCase{"Sd3BootStringsOnAnyId", 0x9999, "SD3 Boot", "", KvCypressDeviceType::SD3Boot},
        ClassifyCase{"Sd3BootWinsOverFx3", 0x00F3, "FX3 SD3 BOOT", "", KvCypressDeviceType::SD3Boot},
        ClassifyCase{"BootLoaderStringsIgnoreCase", 0x1111, "FX3 BootLoader", "", KvCypressDeviceType::FX3BootLoader},
        ClassifyCase{"ProgrammerStrings", 0x1111, "fx3", "Flash PROGRAMMER", KvCypressDeviceType::FX3Programmer},
        ClassifyCase{"TermsMaySpanProductAndManufacturer", 0x1111, "FX3", "BootLoader Inc",
                     KvCypressDeviceType::FX3BootLoader},
        ClassifyCase{"UnrelatedDevice", 0x1111, "Camera", "Maker", KvCypressDeviceType::None},
        ClassifyCase{"Fx20ByIdAlone", 0x00E1, "", "", KvCypressDeviceType::FX20Programmer},
        ClassifyCase{"Fx20IdBeforeFx3Strings", 0x00E1, "FX3 BootLoader", "", KvCypressDeviceType::FX20Programmer},
        ClassifyCase{"Sd3StringsBeforeFx20Id", 0x00E1, "SD3 Boot", "", KvCypressDeviceType::SD3Boot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CypressNames, TypeTextsAndNameChoice)
{
    EXPECT_EQ(KvGetCypressDeviceTypeName(KvCypressDeviceType::None), "Unknown Cypress Device");
    EXPECT_EQ(KvGetCypressDeviceTypeName(KvCypressDeviceType::SD3Boot), "SD3 Boot");
    EXPECT_EQ(KvGetCypressDeviceTypeName(KvCypressDeviceType::FX3BootLoader), "FX3 BootLoader");
    EXPECT_EQ(KvGetCypressDeviceTypeName(KvCypressDeviceType::FX3Programmer), "FX3 Programmer");
    EXPECT_EQ(KvGetCypressDeviceTypeName(KvCypressDeviceType::FX20Programmer), "FX20 Programmer");
    // A value outside the enumerators falls back to the unknown name.
    EXPECT_EQ(KvGetCypressDeviceTypeName(static_cast<KvCypressDeviceType>(7)), "Unknown Cypress Device");

    // Product name first, then manufacturer, then the type's name.
    EXPECT_EQ(KvSelectCypressDeviceName("Prod", "Maker", KvCypressDeviceType::SD3Boot), "Prod");
    EXPECT_EQ(KvSelectCypressDeviceName("", "Maker", KvCypressDeviceType::SD3Boot), "Maker");
    EXPECT_EQ(KvSelectCypressDeviceName("", "", KvCypressDeviceType::SD3Boot), "SD3 Boot");
}

// A Cypress device with strings of the test's choosing and no request of its own.
class StringsOnlyDevice : public kvtest::Fx3BootLoaderModel {
public:
    // Only the strings are chosen; everything else comes from the boot loader model.
    StringsOnlyDevice(std::string manufacturer, std::string product)
        : Fx3BootLoaderModel(std::move(manufacturer), std::move(product))
    {
    }
};

class CypressListing : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // A skipped testbed leaves rig unset; gtest then skips the test body, so no test uses a
        // null rig.
        if (IsSkipped())
            return;
        rig = std::make_unique<bridgetest::BridgeRig>(bed);
    }

    // Adds the device to the USB table at speed "480", then attaches the model to its node.
    void Plug(const std::string& port, uint16_t vendor, uint16_t product, std::shared_ptr<kvtest::DeviceModel> model)
    {
        rig->usb().add(port, vendor, product, "480");
        rig->attach(rig->usb().node(port), std::move(model));
    }

    static std::string Location(const std::string& port)
    {
        return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    }

    std::unique_ptr<bridgetest::BridgeRig> rig;
};

TEST_F(CypressListing, ListsBootDevicesAndProgrammersOnly)
{
    rig->addBootLoader("1-1");
    auto programmer = rig->addProgrammer("1-2");
    programmer->setStringsFail(true);
    Plug("1-3", 0x04B4, 0x0053, std::make_shared<kvtest::Sd3BootLoaderModel>());
    Plug("1-4", 0x04B4, 0x0053, std::make_shared<StringsOnlyDevice>("Cypress", "Mass Storage"));
    Plug("1-5", 0x2B03, 0x00F3, std::make_shared<StringsOnlyDevice>("Maker", "FX3 BootLoader"));
    Plug("1-1.4", 0x04B4, 0x00F3, std::make_shared<StringsOnlyDevice>("", ""));

    // Starts with three entries, so the count of four proves the vector is replaced, not appended
    // to.
    std::vector<cameraInfo> devices(3);
    // Four listed: 1-1, 1-2, 1-3 and the hub child 1-1.4. 1-4 has the SD3 id but no WestBridge
    // manufacturer; 1-5 has FX3 strings under another vendor.
    ASSERT_EQ(KvEnumerateCypressDevices(devices), 4);
    ASSERT_EQ(devices.size(), 4u);

    std::map<std::string, cameraInfo> byLocation;
    for (size_t i = 0; i < devices.size(); ++i) {
        // Indices follow the vector order.
        EXPECT_EQ(devices[i].index, static_cast<int>(i));
        byLocation[devices[i].locationPath] = devices[i];
    }
    const cameraInfo& boot = byLocation[Location("1-1")];
    EXPECT_EQ(boot.cardName, "FX3 BootLoader");
    EXPECT_EQ(boot.productName, "FX3 BootLoader");
    EXPECT_EQ(boot.serialNumber, "0000000004BE");
    EXPECT_EQ(boot.vendorId, 0x04B4);
    EXPECT_EQ(boot.productId, 0x00F3);
    EXPECT_EQ(boot.videoNode, rig->usb().node("1-1"));
    EXPECT_EQ(boot.interfaceType, INTERFACE_USB);
    EXPECT_EQ(boot.productType, KVCAM_PRODUCT_TYPE_NONE_CAMERA);
    EXPECT_TRUE(boot.mediaDevicePath.empty());
    EXPECT_EQ(boot.i2cAddress, 0);

    // Strings that cannot be read leave the type's name and no serial number.
    const cameraInfo& prog = byLocation[Location("1-2")];
    EXPECT_EQ(prog.cardName, "FX3 Programmer");
    EXPECT_TRUE(prog.serialNumber.empty());

    EXPECT_EQ(byLocation[Location("1-3")].cardName, "SD3 Boot");
    // A device behind a hub is located under its parent port.
    EXPECT_EQ(byLocation[Location("1-1/1-1.4")].cardName, "FX3 BootLoader");
    EXPECT_EQ(byLocation.count(Location("1-4")), 0u);
    EXPECT_EQ(byLocation.count(Location("1-5")), 0u);
}

TEST_F(CypressListing, NodePathHasThreeDigitsForBusAndAddress)
{
    // Ten unrelated devices come first, so the boot loader's node is expected at address 012 on
    // bus 001, both zero-padded to three digits.
    for (int i = 2; i < 12; ++i)
        rig->usb().add("1-" + std::to_string(i), 0x2B03, 0x1000, "480");
    rig->addBootLoader("1-12");

    std::vector<cameraInfo> devices;
    ASSERT_EQ(KvEnumerateCypressDevices(devices), 1);
    EXPECT_EQ(devices[0].videoNode, "/dev/bus/usb/001/012");
}

TEST_F(CypressListing, DiscoveryPairsNameAndLocation)
{
    rig->addBootLoader("1-1");
    Plug("1-3", 0x04B4, 0x0053, std::make_shared<kvtest::Sd3BootLoaderModel>());

    // The stale pair must be cleared; the result is sorted because discovery order is not fixed.
    std::vector<std::pair<std::string, std::string>> pairs{{"stale", "entry"}};
    ASSERT_EQ(KvDiscoverFX3Devices(pairs), 2);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_THAT(pairs, ElementsAre(Pair("FX3 BootLoader", Location("1-1")), Pair("SD3 Boot", Location("1-3"))));
}

TEST_F(CypressListing, NothingAttachedListsNothing)
{
    std::vector<std::pair<std::string, std::string>> pairs{{"stale", "entry"}};
    // With nothing attached, the count is 0 and the stale entry is still cleared.
    EXPECT_EQ(KvDiscoverFX3Devices(pairs), 0);
    EXPECT_TRUE(pairs.empty());
}

}  // namespace
