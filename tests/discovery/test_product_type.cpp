// Which camera series a device name belongs to, from the "products" lists of the configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/ProductType.h"

namespace {

// The configuration of a typical installation.
ConfigMap Installed()
{
    // Each section key is a series name, and its "products" entry lists name fragments. The tests
    // show DRA gives QAPO, DRO gives QAPU, DRU gives QAPE and RECOVERY gives RECOVERY.
    ConfigMap config;
    config["DRA"]["products"] = {"DRA-130", "DRA-230"};
    config["DRO"]["products"] = {"DRO"};
    config["DRU"]["products"] = {"DRU-5"};
    config["RECOVERY"]["products"] = {"FX3 Boot"};
    return config;
}

struct NameCase {
    const char* what;
    std::string name;
    KV_CAMERA_PRODUCT_TYPE expected;
};

TEST(ProductType, NamesAreMatchedByFragmentAgainstEachSeries)
{
    // A name matches when it contains a listed fragment as an exact, case-sensitive substring;
    // with no match it is GENERIC_CAMERA.
    const std::vector<NameCase> cases = {
        {"DRA fragment", "DRA-230 USB camera", KVCAM_PRODUCT_TYPE_QAPO},
        {"DRO fragment inside", "Kavelo DRO-5 cam", KVCAM_PRODUCT_TYPE_QAPU},
        {"DRU fragment at the end", "USB DRU-5", KVCAM_PRODUCT_TYPE_QAPE},
        {"RECOVERY fragment", "FX3 Boot Loader", KVCAM_PRODUCT_TYPE_RECOVERY},
        {"case matters", "dro-5", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA},
        {"fragment split by a blank", "DRU -5", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA},
        {"unknown camera", "HD Webcam C270", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA},
        {"empty name", "", KVCAM_PRODUCT_TYPE_GENERIC_CAMERA},
    };
    const ConfigMap config = Installed();
    for (const NameCase& c : cases) {
        // The what text is printed with a failure so the failing row is named.
        EXPECT_EQ(GetProductTypeByDeviceName(c.name, config), c.expected) << c.what;
    }
}

TEST(ProductType, WithoutConfigurationEveryDeviceIsGeneric)
{
    // An empty map has no section to search, so even the empty name stays generic.
    const ConfigMap empty;
    EXPECT_EQ(GetProductTypeByDeviceName("DRO-5", empty), KVCAM_PRODUCT_TYPE_GENERIC_CAMERA);
    EXPECT_EQ(GetProductTypeByDeviceName("", empty), KVCAM_PRODUCT_TYPE_GENERIC_CAMERA);
}

TEST(ProductType, OnlyTheExactProductsKeyIsRead)
{
    ConfigMap config;
    // Keys that differ by case, by a trailing blank, or by word are not read.
    config["DRO"]["Products"] = {"Cam"};
    config["DRO"]["products "] = {"Cam"};
    config["DRO"]["models"] = {"Cam"};
    EXPECT_EQ(GetProductTypeByDeviceName("Cam", config), KVCAM_PRODUCT_TYPE_GENERIC_CAMERA);

    config["DRO"]["products"] = {"Cam"};
    EXPECT_EQ(GetProductTypeByDeviceName("Cam", config), KVCAM_PRODUCT_TYPE_QAPU);
}

TEST(ProductType, SectionsThatAreNoSeriesNeverDecide)
{
    ConfigMap config;
    // Neither key is one of the four series names ("dro" differs by case), so even the empty
    // fragment under FOO decides nothing.
    config["FOO"]["products"] = {"Cam", ""};
    config["dro"]["products"] = {"Cam"};
    EXPECT_EQ(GetProductTypeByDeviceName("Cam", config), KVCAM_PRODUCT_TYPE_GENERIC_CAMERA);

    // A match in another section does not stop the search either.
    config["DRU"]["products"] = {"Cam"};
    EXPECT_EQ(GetProductTypeByDeviceName("Cam", config), KVCAM_PRODUCT_TYPE_QAPE);
}

TEST(ProductType, AnEmptyProductTextMatchesEveryName)
{
    ConfigMap config;
    // The empty text is a substring of every string, the empty name included, so one empty entry
    // makes the series match any name.
    config["RECOVERY"]["products"] = {"nothing like it", ""};
    EXPECT_EQ(GetProductTypeByDeviceName("Any camera", config), KVCAM_PRODUCT_TYPE_RECOVERY);
    EXPECT_EQ(GetProductTypeByDeviceName("", config), KVCAM_PRODUCT_TYPE_RECOVERY);
}

TEST(ProductType, ANameListedUnderTwoSeriesAlwaysGetsTheSameAnswer)
{
    ConfigMap config;
    config["DRU"]["products"] = {"Cam"};
    config["DRA"]["products"] = {"Cam"};
    // Both series match. Either answer is allowed, but it must then be the same every time.
    const KV_CAMERA_PRODUCT_TYPE first = GetProductTypeByDeviceName("Cam", config);
    EXPECT_TRUE(first == KVCAM_PRODUCT_TYPE_QAPE || first == KVCAM_PRODUCT_TYPE_QAPO);
    for (int i = 0; i < 3; ++i) {
        // Copies are rehashed to at least 64, 128 and 256 buckets, which can change the map's
        // iteration order. The answer must not follow that order.
        ConfigMap copy(config.begin(), config.end());
        copy.rehash(64 << i);
        EXPECT_EQ(GetProductTypeByDeviceName("Cam", copy), first);
    }
}

}  // namespace
