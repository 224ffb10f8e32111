// kavelo list names each of the maker's cameras by the family users know it by: a USB camera by
// its series (DRO, DRU, DRA), a MIPI board by its own family; the JSON keeps the product type
// beside it under its old key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "Names.h"
#include "demo/SimulatedFirmwareMachine.h"

namespace {
namespace kavelo_list_families {

using ::testing::HasSubstr;
using Machine = kvtest::SimulatedFirmwareMachine;

class ListFamilies : public kavelotest::FirmwareMachineTestbed {
protected:
    ListFamilies() : FirmwareMachineTestbed("kavelo-families") {}
};

TEST_F(ListFamilies, EachMakerCameraIsShownByItsFamily)
{
    struct Row {
        const char* name;
        const char* productType;
        const char* family;
    };
    // The machine's settings file names the series of each USB camera.
    const Row rows[] = {
        {Machine::kTiName, "qapu", "dro"},
        {Machine::kNxpName, "qape", "dru"},
        {Machine::kQapoName, "qapo", "dra"},
    };
    const auto json = runOnMachine({"--json", "list"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_TRUE(document.IsObject()) << json.out;
    const auto text = runOnMachine({"list"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = kavelotest::Lines(text.out);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool listed = false;
        for (const auto& camera : document["cameras"].GetArray()) {
            if (std::string(camera["name"].GetString()) != row.name)
                continue;
            listed = true;
            EXPECT_STREQ(camera["interface"].GetString(), "usb");
            EXPECT_STREQ(camera["product_type"].GetString(), row.productType);
            EXPECT_STREQ(camera["family"].GetString(), row.family);
        }
        EXPECT_TRUE(listed) << json.out;
        bool shown = false;
        for (const std::string& line : lines) {
            if (line.find(row.name) == std::string::npos)
                continue;
            shown = true;
            EXPECT_THAT(line, HasSubstr("  USB        " + std::string(row.family) + " ")) << text.out;
        }
        EXPECT_TRUE(shown) << text.out;
    }
    // A board on MIPI is named by its own family, which is its product type.
    for (const auto& camera : document["cameras"].GetArray()) {
        if (std::string(camera["interface"].GetString()) == "mipi")
            EXPECT_STREQ(camera["family"].GetString(), camera["product_type"].GetString());
    }
}

// The family name of every product type on every interface: the maker's cameras behind a USB
// bridge by their series, every other camera (a board on MIPI or Ethernet, a camera in recovery,
// one of no family) by its product type.
TEST(FamilyNames, EveryProductTypeOnEveryInterface)
{
    struct Row {
        KV_CAMERA_PRODUCT_TYPE type;
        const char* usb;
        const char* other;
    };
    const Row rows[] = {
        {KVCAM_PRODUCT_TYPE_NONE_CAMERA, "none", "none"},
        {KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "generic", "generic"},
        {KVCAM_PRODUCT_TYPE_QAPU, "dro", "qapu"},
        {KVCAM_PRODUCT_TYPE_QAPO, "dra", "qapo"},
        {KVCAM_PRODUCT_TYPE_OV5640, "ov5640", "ov5640"},
        {KVCAM_PRODUCT_TYPE_QAPE, "dru", "qape"},
        {KVCAM_PRODUCT_TYPE_RECOVERY, "recovery", "recovery"},
        {static_cast<KV_CAMERA_PRODUCT_TYPE>(KVCAM_PRODUCT_TYPE_RECOVERY + 1), "unknown", "unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(kavelo::Names::Family(row.type, INTERFACE_USB), row.usb);
        EXPECT_EQ(kavelo::Names::Family(row.type, INTERFACE_MIPI_CSI2), row.other);
        EXPECT_EQ(kavelo::Names::Family(row.type, INTERFACE_ETHERNET), row.other);
    }
}

}  // namespace kavelo_list_families
}  // namespace
